/*
 * Builds the floating events panel: a table over a filter proxy over the events model, a CSV
 * button, and the marker menu's toggles. reload refills the model from the event lists and the
 * form's vehicle list, reapplies the marker choice and clears the map mark. A double click maps
 * the view row to its event, stores its coordinates as the mark and centres the map. paintMark
 * draws that mark when the form paints the map area.
 */
#include "app/events_dock.h"

#include "app/events_csv.h"
#include "app/events_model.h"
#include "app/kvpolygonform.h"
#include "app/paint_box.h"
#include "dialogs/dialogs.h"
#include "dialogs/handler_guard.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/track_fit.h"
#include "map/vector_map_view.h"

#include <QAction>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

TEventsDock::TEventsDock(TKVPolygonForm *form)
    : QDockWidget(QStringLiteral("События"), form)
    , m_form(form)
{
    setObjectName(QStringLiteral("EventsDock"));
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetMovable);
    // The window is a plain form without dock areas: the panel floats
    // beside it as a tool window of its own.
    setFloating(true);
    resize(640, 300);

    // The table sees only the filter, so every row index it reports is a view row that must pass
    // through Filter to reach the model.
    Model = new TEventsModel(this);
    Filter = new TEventsFilter(this);
    Filter->setSourceModel(Model);

    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(2, 2, 2, 2);
    Table = new QTableView(body);
    Table->setObjectName(QStringLiteral("EventsTable"));
    Table->setModel(Filter);
    Table->setSortingEnabled(true);
    // Starts sorted by start time. The filter sorts on TEventsModel::SortRole, so times compare as
    // numbers.
    Table->sortByColumn(TEventsModel::Start, Qt::AscendingOrder);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    Table->setWordWrap(false);
    Table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(Table);
    SaveButton = new QPushButton(QStringLiteral("Сохранить в CSV…"), body);
    SaveButton->setObjectName(QStringLiteral("EventsSaveButton"));
    layout->addWidget(SaveButton, 0, Qt::AlignRight);
    setWidget(body);

    // index.row() is a row of the filter, not of the model, and showEventOnMap maps it.
    connect(Table, &QTableView::doubleClicked, this,
            guarded([this](const QModelIndex &index) { showEventOnMap(index.row()); }));
    connect(SaveButton, &QPushButton::clicked, this, guarded([this](bool) { chooseCsvFile(); }));
    // Null menu items are skipped. Each toggle refilters the table at once.
    for (QAction *item : form->markerItemsInListOrder()) {
        if (item)
            connect(item, &QAction::toggled, this, [this] { applyMarkerChoice(); });
    }
    reload();
}

void TEventsDock::reload()
{
    QStringList kinds;
    for (QAction *item : m_form->markerItemsInListOrder())
        kinds << (item ? item->text() : QString());
    Model->reset(EventLists, m_form->cblCarsList, kinds);
    applyMarkerChoice();
    Table->resizeColumnsToContents();
    // The mark belonged to the old rows, so it is cleared, but the map area is not repainted here.
    m_mark.reset();
}

void TEventsDock::applyMarkerChoice()
{
    Filter->setShownLists(m_form->MarkerChoice());
}

void TEventsDock::showEventOnMap(int viewRow)
{
    // Rows outside the filter's range are ignored.
    if (viewRow < 0 || viewRow >= Filter->rowCount())
        return;
    const int source = Filter->mapToSource(Filter->index(viewRow, 0)).row();
    const TPointDouble &event = Model->row(source).event;
    Table->selectRow(viewRow);
    m_mark = QPointF(event.x, event.y);
    // The map is redrawn only when CentreViewOn returns true. The map area is updated either way
    // so the new mark shows.
    if (CentreViewOn(event.x, event.y))
        RequestMapRedraw(false);
    m_form->PaintBox1->update();
}

void TEventsDock::paintMark(QPainter &painter) const
{
    // Without a mark, or with no map mode, nothing is drawn.
    if (!m_mark || MapViewport.Mode == MapMode::None)
        return;
    // In vector mode ApplyEngineParameters runs before the mark's longitude and latitude are
    // converted to pixels. A point GeoToScreen rejects is not drawn.
    if (MapViewport.Mode == MapMode::Vector)
        ApplyEngineParameters();
    double x = 0, y = 0;
    if (!GeoToScreen(m_mark->x(), m_mark->y(), x, y))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A wide black ring under a narrower gold one, both with radius 16, keeps the mark visible on
    // light and dark maps.
    painter.setPen(QPen(Qt::black, 5));
    painter.drawEllipse(QPointF(x, y), 16, 16);
    painter.setPen(QPen(QColor(255, 215, 0), 3));
    painter.drawEllipse(QPointF(x, y), 16, 16);
    painter.restore();
}

bool TEventsDock::saveCsv(const QString &path)
{
    // QSaveFile replaces the target only on commit, so a failed or short write leaves any existing
    // file as it was.
    QSaveFile file(path);
    const QByteArray csv = EventsCsv(*Model, *Filter);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        Dialogs::showMessage(QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

void TEventsDock::chooseCsvFile()
{
    const QString path = Dialogs::chooseSaveFile(QStringLiteral("Сохранить события"), QStringLiteral("events.csv"));
    // An empty path saves nothing.
    if (!path.isEmpty())
        saveCsv(path);
}
