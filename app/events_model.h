#pragma once

#include "tracks/track_data.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <array>

class QListWidget;

// One row per event of the built vehicles: vehicle, kind, start, end,
// duration, place. Read from a copy of the event lists taken at reset (the
// lists are immutable between builds), with the vehicle names and the
// marker menu's captions of that moment.
class TEventsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Vehicle, Kind, Start, End, Duration, Place, ColumnCount };
    static constexpr int SortRole = Qt::UserRole; // numbers sort as numbers, times as times
    static constexpr int ListRole = Qt::UserRole + 1; // the event's list (row of the event lists)

    explicit TEventsModel(QObject *parent = nullptr);

    // kinds: the marker menu's caption of each event list, in list order.
    void reset(const TEventLists &events, const QListWidget *cars, const QStringList &kinds);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    struct Row {
        int list;
        TPointDouble event;
        QString vehicle;
    };
    const Row &row(int index) const { return m_rows.at(index); }
    const QStringList &kinds() const { return m_kinds; }

private:
    QList<Row> m_rows;
    QStringList m_kinds;
};

// The rows of the event lists the marker menu has switched on.
class TEventsFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TEventsFilter(QObject *parent = nullptr);
    void setShownLists(const std::array<bool, EventListCount> &shown);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    std::array<bool, EventListCount> m_shown{};
};
