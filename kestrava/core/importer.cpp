/*
 * Picks a reader for a log file and runs it inside a store transaction. detectLogFormat looks at
 * the first 4096 bytes, then at the file extension. importLog checks the vehicle and the format,
 * opens the transaction and runs importLogInTransaction, which streams the file through the chosen
 * reader into store.insertPosition. It commits only when there is no fatal error, no strict
 * failure and no empty result, and rolls back otherwise. The added, replaced and repeated counts
 * are read from the store after the commit.
 */
#include "core/importer.h"

#include "core/gpx_reader.h"
#include "core/nmea_reader.h"
#include "core/store.h"
#include "core/telemetry_csv.h"
#include "core/text_numbers.h"
#include "core/thresholds.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kestrava {

namespace {

struct FileCloser {
    // Used as a unique_ptr deleter, which is called only for a non-null pointer, so fclose never
    // sees null.
    void operator()(std::FILE *f) const { std::fclose(f); }
};

} // namespace

namespace {

// A line as an NMEA 0183 sentence starts: '$', a talker and a sentence type
// ("$GPRMC,"), or 'P' and a maker's code for proprietary ones.
bool looksLikeNmea(QByteArrayView line)
{
    // Index 0 holds the '$' and is not checked. "$GPRMC," stops at n 6 with a comma there and
    // passes. At least five capital letters must follow the '$', and longer proprietary codes pass
    // too.
    qsizetype n = 1;
    while (n < line.size() && line[n] >= 'A' && line[n] <= 'Z')
        ++n;
    return n >= 6 && n < line.size() && line[n] == ',';
}

// Why content that is none of the formats cannot be read; empty when it may be one.
QString contentProblem(const QByteArray &head)
{
    if (head.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4)) ||
        head.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4)))
        return QStringLiteral("UTF-32 text: save it as UTF-8");
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return QStringLiteral("UTF-16 text: save it as UTF-8");
    // Any zero byte ends the check with either the UTF-16 or the binary message.
    const qsizetype zeros = head.count('\0');
    if (zeros > 0) {
        qsizetype oddZeros = 0;
        for (qsizetype i = 1; i < head.size(); i += 2)
            oddZeros += head[i] == '\0' ? 1 : 0;
        qsizetype evenZeros = zeros - oddZeros;
        // UTF-16 is assumed when all the zeros sit at one parity and make up at least a quarter of
        // the head: 40 zeros, all at odd indexes, in 100 bytes give 160 >= 100.
        if (std::max(oddZeros, evenZeros) * 4 >= head.size() && std::min(oddZeros, evenZeros) == 0)
            return QStringLiteral("UTF-16 text: save it as UTF-8");
        return QStringLiteral("binary data, not a GPS log");
    }
    return {};
}

} // namespace

LogFormat detectLogFormat(const QString &path, QString *problem)
{
    auto unknown = [&](const QString &why) {
        if (problem)
            *problem = why;
        return LogFormat::Unknown;
    };
    const QFileInfo info(path);
    if (info.isDir())
        return unknown(QStringLiteral("is a directory"));
    if (!info.exists())
        return unknown(QStringLiteral("no such file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unknown(QStringLiteral("cannot open: %1").arg(file.errorString()));
    // Only this head is examined, so a <gpx element beyond the first 4096 bytes is not found by
    // content.
    QByteArray head = file.read(4096);
    if (const QString why = contentProblem(head); !why.isEmpty())
        return unknown(why);
    // These three leading bytes are dropped so that the prefix tests below see the first character
    // of the text.
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    const QByteArray t = head.trimmed();
    if (t.startsWith('<') && head.contains("<gpx"))
        return LogFormat::Gpx;
    if (t.startsWith("time,") || t.startsWith("\"time\","))
        return LogFormat::Csv;
    // Content starting with '$' is decided here and never falls back to the extension. It is NMEA
    // if any '$' line of the head starts like a sentence, otherwise Unknown, quoting the first '$'
    // line.
    if (t.startsWith('$')) {
        QByteArray first;
        for (const QByteArray &line : t.split('\n')) {
            const QByteArray l = line.trimmed();
            if (!l.startsWith('$'))
                continue;
            if (looksLikeNmea(l))
                return LogFormat::Nmea;
            if (first.isEmpty())
                first = l;
        }
        return unknown(
            QStringLiteral("unknown format: lines like '%1' are not NMEA 0183 sentences ($GPRMC,... or $GPGGA,...)")
                .arg(excerpt(std::string_view(first.constData(), static_cast<std::size_t>(first.size())), 12)));
    }
    // The extension is consulted only when the content matched none of the tests above.
    const QString ext = info.suffix().toLower();
    if (ext == QLatin1String("gpx"))
        return LogFormat::Gpx;
    if (ext == QLatin1String("nmea") || ext == QLatin1String("nme") || ext == QLatin1String("log"))
        return LogFormat::Nmea;
    if (ext == QLatin1String("csv"))
        return LogFormat::Csv;
    return unknown(QStringLiteral("unknown log format (expected GPX, NMEA 0183 or telemetry CSV)"));
}

ImportReport importLogInTransaction(Store &store, int device, const QString &path, LogFormat format)
{
    ImportReport report;
    const PositionSink sink = [&](const Position &p) { return store.insertPosition(device, p); };
    // With Unknown, detection is run again only to get its message.
    if (format == LogFormat::Unknown) {
        QString why;
        detectLogFormat(path, &why);
        report.fatal =
            why.isEmpty() ? QStringLiteral("unknown log format (expected GPX, NMEA 0183 or telemetry CSV)") : why;
        return report;
    }
    PositionRanges ranges;
    // latestMs becomes now plus futureToleranceS seconds in milliseconds; a tolerance of 120 s
    // adds 120000 ms.
    ranges.latestMs = QDateTime::currentMSecsSinceEpoch() +
        static_cast<std::int64_t>(thresholdsFrom(store.parameters()).futureToleranceS * 1000.0);
    {
        // The enclosing block closes the file before the store is told of the change.
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(QFile::encodeName(path).constData(), "rb"));
        if (!f) {
            report.fatal = QStringLiteral("%1: cannot open").arg(path);
            return report;
        }
        std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
        if (format == LogFormat::Gpx)
            readGpx(f.get(), ranges, sink, &report);
        else if (format == LogFormat::Nmea)
            readNmea(f.get(), ranges, sink, &report);
        else
            readTelemetryCsv(f.get(), ranges, sink, &report);
    }
    // The store is notified only when something was inserted and nothing failed.
    if (report.fatal.isEmpty() && report.imported > 0 && !store.notePositionsChanged(device))
        report.fatal = QStringLiteral("cannot store: %1").arg(store.lastError());
    return report;
}

ImportReport importLog(Store &store, int device, const QString &path, const ImportOptions &options)
{
    ImportReport report;
    if (!store.vehicleByDevice(device)) {
        report.fatal = QStringLiteral("no vehicle with device %1 (add it with 'kestrava vehicle add')").arg(device);
        return report;
    }
    QString problem;
    const LogFormat format = detectLogFormat(path, &problem);
    if (format == LogFormat::Unknown) {
        report.fatal = problem;
        return report;
    }
    Store::Transaction transaction(store);
    if (!transaction.active()) {
        report.fatal = store.lastErrorIsBusy()
            ? QStringLiteral(
                  "the database is busy: another import or command is writing to it (try again when it ends)")
            : QStringLiteral("cannot start a transaction: %1").arg(store.lastError());
        return report;
    }
    // Counts are reset inside the transaction, so after the commit they cover this import only.
    store.resetPositionCounts();
    report = importLogInTransaction(store, device, path, format);
    if (report.fatal.isEmpty() && options.strict && report.badLines > 0)
        report.fatal = QStringLiteral("%1 bad lines (strict import)").arg(report.badLines);
    if (report.fatal.isEmpty() && report.imported == 0)
        report.fatal = report.badLines > 0 ? QStringLiteral("no usable position (%1 bad lines)").arg(report.badLines)
                                           : QStringLiteral("no usable position in the file");
    if (report.fatal.isEmpty() && !transaction.commit())
        report.fatal = QStringLiteral("cannot commit: %1").arg(store.lastError());
    // A failed commit also lands here. imported is zeroed to match the rule that a fatal report
    // means nothing was imported.
    if (!report.fatal.isEmpty()) {
        transaction.rollback();
        report.imported = 0;
        return report;
    }
    const PositionBlocks::Counts &counts = store.positionCounts();
    report.added = counts.added;
    report.replaced = counts.replaced;
    report.repeated = counts.repeated;
    return report;
}

} // namespace kestrava
