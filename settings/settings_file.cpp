#include "settings/settings_file.h"

#include "map/map_viewport.h"
#include "settings/settings_error.h"
#include "settings/settings_keys.h"
#include "settings/value_codec.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

using SettingsKeys::Encoding;

namespace {

const QString RootName = QStringLiteral("Zarnek");
const QString TileGroup = QStringLiteral("InternetMaps");
const QString VectorGroup = QStringLiteral("VectorMaps");

QString settingsPath(const QString &directory)
{
    return QDir(directory).filePath(SettingsFileName());
}

// The text of a child element that holds text only. A missing element, an
// empty one, or one with child elements counts as absent.
std::optional<QString> textOf(const QDomElement &parent, const QString &name)
{
    const QDomElement element = parent.firstChildElement(name);
    if (element.isNull() || !element.hasChildNodes())
        return std::nullopt;
    QString text;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isText()) // CDATA sections are text nodes too
            return std::nullopt;
        text += node.toText().data();
    }
    return text;
}

QVariant decode(Encoding encoding, const QString &text, const QLocale &locale)
{
    switch (encoding) {
    case Encoding::Integer:
        return SettingsCodec::readInteger(text);
    case Encoding::Date:
        return SettingsCodec::readDate(text, locale);
    case Encoding::Time:
        return SettingsCodec::readTime(text, locale);
    case Encoding::Boolean:
        return SettingsCodec::readBoolean(text);
    case Encoding::Path:
        return text;
    }
    return {};
}

QString encode(Encoding encoding, const QVariant &value, const QLocale &locale)
{
    switch (encoding) {
    case Encoding::Integer:
        return SettingsCodec::writeInteger(value.toInt());
    case Encoding::Date:
        return SettingsCodec::writeDate(value.toDate(), locale);
    case Encoding::Time:
        return SettingsCodec::writeTime(value.toTime(), locale);
    case Encoding::Boolean:
        return SettingsCodec::writeBoolean(value.toBool());
    case Encoding::Path:
        return value.toString();
    }
    return {};
}

void setHalfWorld(int32_t zoom)
{
    int32_t width = 0;
    int32_t height = 0;
    WorldSize(zoom, width, height);
    MapViewport.DeltaXMouseGe = width / 2;
    MapViewport.DeltaYMouseGe = height / 2;
}

void readTileView(const QDomElement &root)
{
    MapViewport.TileViewRestored = true;
    const QDomElement group = root.firstChildElement(TileGroup);
    if (group.isNull()) {
        MapViewport.Zoom = 3;
        setHalfWorld(3);
        return;
    }
    const std::optional<QString> zoom = textOf(group, QStringLiteral("Zoom"));
    // The tile world exists for zooms 1 to 20 only; a stored zoom outside
    // them is brought to the nearest one, so that the view and the default
    // centre below are defined.
    MapViewport.Zoom = zoom ? std::clamp(SettingsCodec::readInteger(*zoom), MinZoom, MaxZoom) : 3;
    int32_t worldWidth = 0;
    int32_t worldHeight = 0;
    WorldSize(MapViewport.Zoom, worldWidth, worldHeight);

    const std::optional<QString> x = textOf(group, QStringLiteral("DeltaXMouseGe"));
    MapViewport.DeltaXMouseGe = x ? SettingsCodec::readInteger(*x) : worldWidth / 2;
    const std::optional<QString> y = textOf(group, QStringLiteral("DeltaYMouseGe"));
    MapViewport.DeltaYMouseGe = y ? SettingsCodec::readInteger(*y) : worldHeight / 2;
    const std::optional<QString> source = textOf(group, QStringLiteral("TempNumberMapGe"));
    MapViewport.TempNumberMapGe = source ? SettingsCodec::readInteger(*source) : 2;
}

// A value that is absent, does not convert or fails its check leaves the
// vector view unrestored (the next map opened is fitted to the view); a
// converted value is kept even when its check fails. Only "Type3D" raises.
void readVectorView(const QDomElement &root)
{
    const QDomElement group = root.firstChildElement(VectorGroup);
    if (group.isNull())
        return;
    MapViewport.VectorViewRestored = true;
    auto scanDouble = [&group](const char *name, double &state, bool positive) {
        const std::optional<QString> text = textOf(group, QLatin1String(name));
        const std::optional<double> value = text ? SettingsCodec::scanDouble(*text) : std::nullopt;
        if (value)
            state = *value;
        if (!value || (positive && !(*value > 0.0)))
            MapViewport.VectorViewRestored = false;
    };
    scanDouble("PixelNaMetr", MapViewport.PixelNaMetr, true);
    scanDouble("DeltaxMouse", MapViewport.DeltaxMouse, false);
    scanDouble("DeltayMouse", MapViewport.DeltayMouse, false);

    const std::optional<QString> levelText = textOf(group, QStringLiteral("IzmenjaemiiMp"));
    const std::optional<int32_t> level = levelText ? SettingsCodec::scanInteger(*levelText) : std::nullopt;
    if (level)
        MapViewport.IzmenjaemiiMp = *level;
    if (!level || *level < 0 || *level > 9)
        MapViewport.VectorViewRestored = false;

    const std::optional<QString> type3D = textOf(group, QStringLiteral("Type3D"));
    if (type3D)
        MapViewport.Type3D = uint8_t(SettingsCodec::readInteger(*type3D) & 0xFF);
    else
        MapViewport.VectorViewRestored = false;
}

// The file the program writes is a few kilobytes; one far larger is not its
// settings, and is not read into memory.
constexpr qint64 LargestSettingsFile = qint64{1} << 22;

QDomDocument parse(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError(QStringLiteral("Cannot read the settings file %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    if (file.size() > LargestSettingsFile)
        throw SettingsError(QStringLiteral("The settings file %1 is too large (%2 bytes, at most %3)")
                                .arg(QDir::toNativeSeparators(path))
                                .arg(file.size())
                                .arg(LargestSettingsFile));
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(file.read(LargestSettingsFile + 1), false, &message, &line, &column))
        throw SettingsError(
            QStringLiteral("The settings file %1 is not a well-formed XML document: %2 (line %3, column %4)")
                .arg(QDir::toNativeSeparators(path), message, QString::number(line), QString::number(column)));
    return document;
}

QDomElement appendLeaf(QDomDocument &document, QDomElement &parent, const QString &name, const QString &text)
{
    QDomElement leaf = document.createElement(name);
    leaf.appendChild(document.createTextNode(text));
    return parent.appendChild(leaf).toElement();
}

// Adds a leaf before the child that holds the position, or at the end when
// there is none: the document service's "add at a position".
void insertLeaf(QDomDocument &document, QDomElement &parent, int position, const QString &name, const QString &text)
{
    QDomElement leaf = document.createElement(name);
    leaf.appendChild(document.createTextNode(text));
    const QDomNode before = parent.childNodes().item(position);
    if (before.isNull())
        parent.appendChild(leaf);
    else
        parent.insertBefore(leaf, before);
}

} // namespace

QString SettingsFileName()
{
    return QStringLiteral("KVPolytrace.xml");
}

QString SetAsideSettingsFile(const QString &directory)
{
    const QString path = settingsPath(directory);
    for (int n = 1; n <= MaxSetAsideNames; ++n) {
        const QString aside = n == 1 ? path + QStringLiteral(".bad") : path + QStringLiteral(".bad%1").arg(n);
        // link() never replaces an existing file, so an older copy set aside
        // is never overwritten; the name is then dropped from the original.
        if (::link(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
            if (::unlink(QFile::encodeName(path).constData()) == 0)
                return QDir::toNativeSeparators(aside);
            ::unlink(QFile::encodeName(aside).constData());
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    // A file system without hard links: a rename that does not replace.
    for (int n = 1; n <= MaxSetAsideNames; ++n) {
        const QString aside = n == 1 ? path + QStringLiteral(".bad") : path + QStringLiteral(".bad%1").arg(n);
        if (QFile::exists(aside))
            continue;
        if (QFile::rename(path, aside))
            return QDir::toNativeSeparators(aside);
        return {};
    }
    return {};
}

QString SettingsReadFailureText(const QString &error, const QString &setAsidePath)
{
    if (!setAsidePath.isEmpty())
        return QStringLiteral("%1\n\nThe settings file has been kept as %2. The settings of this session will be "
                              "written at close as usual.")
            .arg(error, setAsidePath);
    return QStringLiteral("%1\n\nThe settings file could not be moved aside and is left as it is. The settings of "
                          "this session will not be written, so that nothing of the stored file is lost.")
        .arg(error);
}

void ApplyFirstRunSettings(const QString &directory, const SettingsTarget &target)
{
    *target.mapFileName = SettingsKeys::defaultMapFileName(directory);
    MapViewport.TempNumberMapGe = 2;
    MapViewport.Zoom = 3;
    setHalfWorld(3);
}

void ReadSettingsFile(const QString &directory, const SettingsTarget &target)
{
    const QString path = settingsPath(directory);
    if (!QFile::exists(path)) {
        ApplyFirstRunSettings(directory, target);
        return;
    }

    const QDomDocument document = parse(path);
    // Any root element will do; the keys are looked up by name beneath it.
    const QDomElement root = document.documentElement();
    const QLocale locale = QLocale::system();
    for (const auto &keys : {SettingsKeys::rootKeys(), SettingsKeys::laterRootKeys()}) {
        for (const SettingsKeys::RootKey &key : keys) {
            const std::optional<QString> text = textOf(root, QLatin1String(key.name));
            if (text)
                key.set(target, key.name, decode(key.encoding, *text, locale));
            else if (key.absent)
                key.absent(target, directory);
        }
    }
    readTileView(root);
    readVectorView(root);
}

void WriteSettingsFile(const QString &directory, const SettingsTarget &target)
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(QStringLiteral("xml"),
                                                              QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(RootName);
    document.appendChild(root);

    const QLocale locale = QLocale::system();
    for (const SettingsKeys::RootKey &key : SettingsKeys::rootKeys())
        appendLeaf(document, root, QLatin1String(key.name), encode(key.encoding, key.get(target, key.name), locale));

    using SettingsCodec::writeDouble;
    using SettingsCodec::writeInteger;
    const TMapViewport &view = MapViewport;

    // The members are added at positions; each insertion goes before the
    // member that held the position, which gives the order Zoom,
    // DeltaXMouseGe, TempNumberMapGe, DeltaYMouseGe.
    QDomElement tiles = document.createElement(TileGroup);
    root.appendChild(tiles);
    insertLeaf(document, tiles, 0, QStringLiteral("Zoom"), writeInteger(view.Zoom));
    insertLeaf(document, tiles, 1, QStringLiteral("DeltaXMouseGe"), writeInteger(view.DeltaXMouseGe));
    insertLeaf(document, tiles, 2, QStringLiteral("DeltaYMouseGe"), writeInteger(view.DeltaYMouseGe));
    insertLeaf(document, tiles, 2, QStringLiteral("TempNumberMapGe"), writeInteger(view.TempNumberMapGe));

    // Likewise: Type3D, PixelNaMetr, DeltaxMouse, DeltayMouse, IzmenjaemiiMp.
    QDomElement vector = document.createElement(VectorGroup);
    root.appendChild(vector);
    insertLeaf(document, vector, 0, QStringLiteral("PixelNaMetr"), writeDouble(view.PixelNaMetr));
    insertLeaf(document, vector, 1, QStringLiteral("DeltaxMouse"), writeDouble(view.DeltaxMouse));
    insertLeaf(document, vector, 2, QStringLiteral("DeltayMouse"), writeDouble(view.DeltayMouse));
    insertLeaf(document, vector, 3, QStringLiteral("IzmenjaemiiMp"), writeInteger(view.IzmenjaemiiMp));
    insertLeaf(document, vector, 0, QStringLiteral("Type3D"), writeInteger(view.Type3D));

    for (const SettingsKeys::RootKey &key : SettingsKeys::laterRootKeys())
        appendLeaf(document, root, QLatin1String(key.name), encode(key.encoding, key.get(target, key.name), locale));

    const QString path = settingsPath(directory);
    auto failed = [&path](const QString &reason) {
        return SettingsError(
            QStringLiteral("Cannot write the settings file %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failed(file.errorString());
    const QByteArray bytes = document.toByteArray(2);
    // QSaveFile's commit does not notice a failure of the final flush of its
    // buffer (a full disk, a file size limit) and would put a cut-off file in
    // place of the old one; so the buffer is flushed and synced here, and
    // commit only renames.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        throw failed(reason);
    }
    if (!file.commit())
        throw failed(file.errorString());
}
