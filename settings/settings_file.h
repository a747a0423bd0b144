#pragma once

#include <QString>

#include <functional>

class QWidget;

// What the settings file is read into and written from, besides the map
// viewport (MapViewport), which it reaches directly. window, mapFileName and
// mapInitialDir must be set.
struct SettingsTarget {
    // The main window. Its controls are found by their object names
    // ("GroupBox1", "DateBegin", "ToolButton2", the menu items "N13" ...);
    // its frame gives the stored position and size.
    QWidget *window = nullptr;
    // File name and initial directory of the vector map's file dialog.
    QString *mapFileName = nullptr;
    QString *mapInitialDir = nullptr;
    // Gives a control placed by the window's layout a new width (the layout
    // owns the widths of the controls aligned to an edge). Empty: the control
    // is resized directly.
    std::function<void(QWidget *control, int width)> setControlWidth;
};

// The name of the settings file inside the program's directory.
QString SettingsFileName();

// Moves a settings file that could not be read out of the way, to
// "KVPolytrace.xml.bad" or, when that is taken, "KVPolytrace.xml.bad2" and on
// (up to MaxSetAsideNames); no earlier file is replaced. Returns the new
// path, or an empty text when the file stayed where it was.
inline constexpr int MaxSetAsideNames = 100;
QString SetAsideSettingsFile(const QString &directory);

// Reads directory + "KVPolytrace.xml" into the target's window and dialog
// and into MapViewport. A missing file sets the defaults of a first run. A
// file that is not XML, or a value that does not convert, raises a
// SettingsError; the values read before it stay applied.
void ReadSettingsFile(const QString &directory, const SettingsTarget &target);

// The error box's text after a read failed: the error, then where the file
// was kept and whether this session's settings will be written at close.
QString SettingsReadFailureText(const QString &error, const QString &setAsidePath);

// What a first run without a settings file starts with: the default map
// file name, tile source 2 and the whole world at zoom 3.
void ApplyFirstRunSettings(const QString &directory, const SettingsTarget &target);

// Writes the current state to directory + "KVPolytrace.xml". The document
// goes to a temporary file beside it, which replaces the old file only once
// it is complete: a failed write raises a SettingsError and leaves the
// stored settings as they were.
void WriteSettingsFile(const QString &directory, const SettingsTarget &target);
