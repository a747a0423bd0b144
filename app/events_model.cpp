/*
 * Keeps a flat copy of every event in the event lists with its list number and vehicle name. It
 * serves display texts, sort keys and the list number through separate roles. The filter proxy
 * reads the list role to hide lists switched off and sorts by the sort role.
 */
#include "app/events_model.h"

#include "app/event_texts.h"

#include <QListWidget>

#include <cmath>

TEventsModel::TEventsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void TEventsModel::reset(const TEventLists &events, const QListWidget *cars, const QStringList &kinds)
{
    // Rows are rebuilt between beginResetModel and endResetModel so the views and the filter drop
    // their old indexes. They go list by list, each in its own order.
    beginResetModel();
    m_rows.clear();
    m_kinds = kinds;
    for (int list = 0; list < EventListCount; ++list) {
        for (const TPointDouble &event : events[size_t(list)])
            m_rows.append({list, event, VehicleName(cars, event.ItemIndex)});
    }
    endResetModel();
}

int TEventsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TEventsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TEventsModel::data(const QModelIndex &index, int role) const
{
    // A row past the end gives an empty value.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    const TPointDouble &e = r.event;
    const double duration = e.EndTime - e.StartTime;
    if (role == ListRole)
        return r.list;
    if (role == SortRole) {
        // Unknown times and durations sort before every known one.
        const auto number = [](double v) { return std::isfinite(v) ? v : -1e300; };
        switch (index.column()) {
        case Vehicle:
            return r.vehicle;
        case Kind:
            // Kind sorts by list number, not by caption.
            return r.list;
        case Start:
            return number(e.StartTime);
        case End:
            return number(e.EndTime);
        case Duration:
            return number(duration);
        case Place:
            return e.y; // north to south
        }
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Vehicle:
        return r.vehicle;
    case Kind:
        // A list number with no caption gives an empty kind.
        return r.list < m_kinds.size() ? m_kinds.at(r.list) : QString();
    case Start:
        return LocalTimeText(e.StartTime);
    case End:
        return LocalTimeText(e.EndTime);
    case Duration:
        return DurationText(duration);
    case Place:
        return PlaceText(e.x, e.y);
    }
    return {};
}

QVariant TEventsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Sections outside the six columns get an empty QVariant.
    static const char *const titles[ColumnCount] = {"Машина", "Событие", "Начало", "Конец", "Длительность", "Место"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

TEventsFilter::TEventsFilter(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting reads SortRole, so times and durations compare as numbers, not as their display
    // text.
    setSortRole(TEventsModel::SortRole);
}

void TEventsFilter::setShownLists(const std::array<bool, EventListCount> &shown)
{
    m_shown = shown;
    // invalidateFilter makes the proxy run filterAcceptsRow again on every source row.
    invalidateFilter();
}

bool TEventsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const int list = sourceModel()->index(sourceRow, 0, sourceParent).data(TEventsModel::ListRole).toInt();
    // m_shown starts all false, so no row shows until setShownLists is called. List numbers out of
    // range are rejected.
    return list >= 0 && list < EventListCount && m_shown[size_t(list)];
}
