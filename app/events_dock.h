#pragma once

#include <QDockWidget>

#include <optional>

class QPainter;
class QPushButton;
class QTableView;
class TEventsFilter;
class TEventsModel;
class TKVPolygonForm;

// The panel "События": one row per event of the built vehicles, sortable by
// any column and filtered by the marker menu's choices. A double click
// centres the map on the event and marks it there; the rows shown can be
// saved as CSV.
class TEventsDock : public QDockWidget {
    Q_OBJECT
public:
    explicit TEventsDock(TKVPolygonForm *form);

    // Refills the rows from the event lists of the last build.
    void reload();
    // Follows the marker menu's choices.
    void applyMarkerChoice();
    // Centres the map on the row's event and marks it.
    void showEventOnMap(int viewRow);
    // Writes the rows shown to a file; false with a message on failure.
    bool saveCsv(const QString &path);
    // Draws the mark of the event last shown, over the map picture.
    void paintMark(QPainter &painter) const;

    TEventsModel *Model = nullptr;
    TEventsFilter *Filter = nullptr;
    QTableView *Table = nullptr;
    QPushButton *SaveButton = nullptr;

private:
    void chooseCsvFile();

    TKVPolygonForm *m_form;
    std::optional<QPointF> m_mark; // longitude, latitude
};
