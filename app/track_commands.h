#pragma once

#include <QObject>

#include <cstdint>
#include <vector>

class QAction;
class QMenu;
class QPainter;
class QToolButton;
class TEventsDock;
class TKVPolygonForm;

// The tool bar's track commands, at its end: a button that fits the map area
// to the built tracks and, beside it, the track menu with the same fit and
// the commands that work on the built tracks. Each command also has a
// shortcut on the window.
class TTrackCommands : public QObject {
    Q_OBJECT
public:
    explicit TTrackCommands(TKVPolygonForm *form);

    QToolButton *FitButton = nullptr;
    QToolButton *MenuArrow = nullptr;
    QMenu *Menu = nullptr;
    QAction *FitItem = nullptr; // Ctrl+0
    QAction *ColoursItem = nullptr; // Ctrl+Shift+C; kept in the settings as "TrackColours"
    QAction *EventsItem = nullptr; // Ctrl+E: the panel "События"
    QAction *ExportItem = nullptr; // the built tracks as GPX
    TEventsDock *Events = nullptr; // made when first opened

    // After a build: the swatches and the events panel follow the new data.
    void buildFinished();
    // What the commands draw over the map picture (the marked event).
    void paintOverMap(QPainter &painter) const;
    void toggleEvents();

    // With colours on, one line colour a track of TrackList; else none.
    std::vector<uint32_t> trackLineColours() const;
    // The swatch beside each built vehicle in the list while colours are on.
    void showSwatches();

private:
    void fitToTracks();
    void coloursToggled();
    void exportTracks();

    TKVPolygonForm *m_form;
};
