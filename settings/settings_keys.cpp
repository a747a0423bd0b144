/*
 * Supplies the table of settings kept directly under the document's root, each entry pairing an
 * element name and encoding with a getter and setter. Values come from the main window's frame and
 * named controls, from MapViewport's tile source, and from the map dialog's strings. The reader
 * and writer of the settings file walk rootKeys and then laterRootKeys. Controls are looked up by
 * name on every call, so a missing one raises a SettingsError partway through a read, and the keys
 * applied before it stay applied.
 */
#include "settings/settings_keys.h"

#include "map/map_viewport.h"
#include "settings/settings_error.h"
#include "settings/settings_file.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QToolButton>
#include <QWidget>

namespace SettingsKeys {

namespace {

// Searches the window's descendants by object name and type each time; target.window must not be
// null. A control with the right name but another type counts as missing.
template<typename T>
T *control(const SettingsTarget &target, const char *name)
{
    T *found = target.window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        throw SettingsError(QStringLiteral("The window has no control named %1").arg(QLatin1String(name)));
    return found;
}

// The part of a path up to and including its last separator.
QString directoryPart(const QString &path)
{
    // Whichever separator comes last wins. With no separator, lastIndexOf gives -1 and the result
    // is empty. For example, "C:\maps/a.mp" gives "C:\maps/".
    const qsizetype slash = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.left(slash + 1);
}

QString joined(const QString &directory, const QString &name)
{
    // A separator is added only when one is missing, so "/opt/app" and "MapFile.mp" give
    // "/opt/app/MapFile.mp". An empty directory gives the bare name.
    if (directory.isEmpty() || directory.endsWith(u'/') || directory.endsWith(u'\\'))
        return directory + name;
    return directory + u'/' + name;
}

QVariant tileSource(const SettingsTarget &, const char *)
{
    return MapViewport.ActiveTileSource;
}

void setTileSource(const SettingsTarget &, const char *, const QVariant &value)
{
    MapViewport.ActiveTileSource = value.toInt();
}

// A file without a TypeMap element selects tile source 0.
void noTileSource(const SettingsTarget &, const QString &)
{
    MapViewport.ActiveTileSource = 0;
}

// The window's outer frame, in screen pixels. Qt moves a window by its frame
// but sizes it by its client area, so sizes are converted by the frame's
// extra width and height.
enum class Edge { Top, Left, Width, Height };

// Anything not ending in Top, Left or Width is taken as Height, so the four KVPolygonForm keys
// depend on their suffixes.
Edge edgeOf(const char *name)
{
    const QLatin1String key(name);
    if (key.endsWith(QLatin1String("Top")))
        return Edge::Top;
    if (key.endsWith(QLatin1String("Left")))
        return Edge::Left;
    if (key.endsWith(QLatin1String("Width")))
        return Edge::Width;
    return Edge::Height;
}

QVariant windowFrame(const SettingsTarget &target, const char *name)
{
    const QRect frame = target.window->frameGeometry();
    switch (edgeOf(name)) {
    case Edge::Top:
        return frame.top();
    case Edge::Left:
        return frame.left();
    case Edge::Width:
        return frame.width();
    case Edge::Height:
        return frame.height();
    }
    return {};
}

// Each key is applied against the frame as it is at that moment. Top keeps the current left edge,
// and Left then keeps the top just set.
void setWindowFrame(const SettingsTarget &target, const char *name, const QVariant &value)
{
    QWidget *window = target.window;
    const QRect frame = window->frameGeometry();
    const int number = value.toInt();
    switch (edgeOf(name)) {
    case Edge::Top:
        window->move(frame.left(), number);
        break;
    case Edge::Left:
        window->move(number, frame.top());
        break;
    case Edge::Width:
        // The stored number is the frame width, so the frame's extra width is taken off. A stored
        // 1000 with a 1016-pixel frame around a 1000-pixel client area resizes the client to 984.
        window->resize(number - (frame.width() - window->width()), window->height());
        break;
    case Edge::Height:
        window->resize(window->width(), number - (frame.height() - window->height()));
        break;
    }
}

QVariant panelWidth(const SettingsTarget &target, const char *)
{
    return control<QWidget>(target, "GroupBox1")->width();
}

// When a layout callback is given, the width goes through it so the layout does not undo it.
// Otherwise the panel is resized and keeps its height.
void setPanelWidth(const SettingsTarget &target, const char *, const QVariant &value)
{
    QWidget *panel = control<QWidget>(target, "GroupBox1");
    if (target.setControlWidth)
        target.setControlWidth(panel, value.toInt());
    else
        panel->resize(value.toInt(), panel->height());
}

QVariant pickerDate(const SettingsTarget &target, const char *name)
{
    return control<QDateTimeEdit>(target, name)->date();
}

void setPickerDate(const SettingsTarget &target, const char *name, const QVariant &value)
{
    control<QDateTimeEdit>(target, name)->setDate(value.toDate());
}

QVariant pickerTime(const SettingsTarget &target, const char *name)
{
    return control<QDateTimeEdit>(target, name)->time();
}

void setPickerTime(const SettingsTarget &target, const char *name, const QVariant &value)
{
    control<QDateTimeEdit>(target, name)->setTime(value.toTime());
}

// Setting a menu item's check mark or a button's down state emits no
// triggered or clicked signal, so no handler runs.
QVariant itemChecked(const SettingsTarget &target, const char *name)
{
    return control<QAction>(target, name)->isChecked();
}

void setItemChecked(const SettingsTarget &target, const char *name, const QVariant &value)
{
    control<QAction>(target, name)->setChecked(value.toBool());
}

QVariant buttonDown(const SettingsTarget &target, const char *name)
{
    return control<QToolButton>(target, name)->isChecked();
}

void setButtonDown(const SettingsTarget &target, const char *name, const QVariant &value)
{
    control<QToolButton>(target, name)->setChecked(value.toBool());
}

QVariant mapFile(const SettingsTarget &target, const char *)
{
    return *target.mapFileName;
}

// The dialog's initial directory follows the stored path: "/data/maps/x.mp" gives "/data/maps/".
void setMapFile(const SettingsTarget &target, const char *, const QVariant &value)
{
    const QString path = value.toString();
    *target.mapFileName = path;
    *target.mapInitialDir = directoryPart(path);
}

// Without the element, the dialog offers MapFile.mp in the program's directory and opens in that
// directory.
void defaultMapFile(const SettingsTarget &target, const QString &directory)
{
    *target.mapFileName = defaultMapFileName(directory);
    *target.mapInitialDir = directory;
}

// Every menu item key is a Boolean read through its QAction and has no absent handler, so a
// missing element leaves the check mark as the window set it.
#define MENU_ITEM(name)                                                                                                \
    {                                                                                                                  \
        name, Encoding::Boolean, itemChecked, setItemChecked, nullptr                                                  \
    }

// The array order is the order of the elements in the written file and the order in which they are
// applied on read. The writer puts the tile and vector groups after these and before LaterKeys.
const RootKey Keys[] = {
    {"TypeMap", Encoding::Integer, tileSource, setTileSource, noTileSource},
    {"KVPolygonFormTop", Encoding::Integer, windowFrame, setWindowFrame, nullptr},
    {"KVPolygonFormLeft", Encoding::Integer, windowFrame, setWindowFrame, nullptr},
    {"KVPolygonFormWidth", Encoding::Integer, windowFrame, setWindowFrame, nullptr},
    {"KVPolygonFormHeight", Encoding::Integer, windowFrame, setWindowFrame, nullptr},
    {"GroupBox1Width", Encoding::Integer, panelWidth, setPanelWidth, nullptr},
    {"DateBegin", Encoding::Date, pickerDate, setPickerDate, nullptr},
    {"TimeBegin", Encoding::Time, pickerTime, setPickerTime, nullptr},
    {"DateEnd", Encoding::Date, pickerDate, setPickerDate, nullptr},
    {"TimeEnd", Encoding::Time, pickerTime, setPickerTime, nullptr},
    MENU_ITEM("N13"),
    MENU_ITEM("N14"),
    MENU_ITEM("N15"),
    MENU_ITEM("N16"),
    MENU_ITEM("N17"),
    MENU_ITEM("N18"),
    MENU_ITEM("N110"),
    MENU_ITEM("N22"),
    MENU_ITEM("N32"),
    MENU_ITEM("N42"),
    MENU_ITEM("N111"),
    MENU_ITEM("N23"),
    MENU_ITEM("N33"),
    MENU_ITEM("N43"),
    MENU_ITEM("N52"),
    MENU_ITEM("N62"),
    MENU_ITEM("N72"),
    MENU_ITEM("N82"),
    {"ToolButton2", Encoding::Boolean, buttonDown, setButtonDown, nullptr},
    {"OpenDialogMaps", Encoding::Path, mapFile, setMapFile, defaultMapFile},
};

// Keys added after the first release, written after everything else so
// that the elements an older reader knows keep their places. An older file
// lacks them: the state stays as the window starts (colours off).
const RootKey LaterKeys[] = {
    MENU_ITEM("TrackColours"),
};

#undef MENU_ITEM

} // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const RootKey> rootKeys()
{
    return Keys;
}

std::span<const RootKey> laterRootKeys()
{
    return LaterKeys;
}

QString defaultMapFileName(const QString &directory)
{
    return joined(directory, QStringLiteral("MapFile.mp"));
}

} // namespace SettingsKeys
