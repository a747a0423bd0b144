/*
 * Fills a list widget with the tracking server's vehicles and handles clicks on it. LoadCarsList
 * replaces the global ServerProxy, then fillCarsList walks groups and cars by writing a 1-based
 * index to the server and reading that entry's properties, each read waiting for its reply. Each
 * group becomes a bold, uncheckable heading row followed by checkable vehicle rows that carry a
 * TCarsParams. A heading's ToggleFlag lets a click on it flip every row up to the next heading.
 */
#include "server/cars_list.h"

#include "dialogs/visible_text.h"
#include "server/kestrava_automation.h"
#include "server/server_errors.h"

#include <QBrush>
#include <QFont>
#include <QListWidget>
#include <QPalette>

namespace {

void addHeader(QListWidget *list, const QString &groupName)
{
    auto *item = new QListWidgetItem(VisibleText(groupName), list);
    // A heading has no check box; it is bold on a tinted row.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Header marks the row for IsHeaderItem; ToggleFlag starts at 1, so the first click on a fresh
    // heading checks its group.
    item->setData(CarsListRole::Header, true);
    item->setData(CarsListRole::ToggleFlag, 1);
    QFont font = list->font();
    font.setBold(true);
    item->setFont(font);
    item->setBackground(QBrush(QColor(0xdd, 0xe6, 0xf2)));
}

void addVehicle(QListWidget *list, const QString &label, const TCarsParams &params)
{
    auto *item = new QListWidgetItem(VisibleText(label), list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(CarsListRole::Params, QVariant::fromValue(params));
}

// Indices run from 1 to the count read. The group index is written before its car index and the
// car reads, because the reads that follow are answered for the indices written last.
void fillCarsList(QListWidget *list)
{
    const int32_t groups = ServerProxy->GroupsNum();
    for (int32_t g = 1; g <= groups; ++g) {
        ServerProxy->setGroupIndex(g);
        addHeader(list, ServerProxy->GroupName());
        const int32_t cars = ServerProxy->GroupCarsNum();
        for (int32_t c = 1; c <= cars; ++c) {
            ServerProxy->setCarIndex(c);
            // The number is read only for a vehicle that has a model.
            QString label;
            const QString model = ServerProxy->CarModel();
            if (model.isEmpty()) {
                label = VehicleLabel(model, {}, ServerProxy->CarDevice());
            } else {
                label = VehicleLabel(model, ServerProxy->CarNumber(), 0);
            }

            TCarsParams params;
            params.Number = ServerProxy->CarNumber();
            params.Route = ServerProxy->CarRoute();
            params.Drivers = ServerProxy->CarDrivers();
            params.Alias = ServerProxy->CarAlias();
            params.TelNum = ServerProxy->CarTelNum();
            params.CheckPointsFile = ServerProxy->CarCheckPointsFile();
            params.GroupName = ServerProxy->GroupName();
            params.GroupAddress = ServerProxy->GroupAddress();
            params.GroupContacts = ServerProxy->GroupContacts();
            params.GroupFileName = ServerProxy->GroupFileName();
            params.Model = ServerProxy->CarModel();
            params.Device = ServerProxy->CarDevice();
            addVehicle(list, label, params);
        }
    }
}

} // namespace

QString VehicleLabel(const QString &model, const QString &number, int32_t device)
{
    // QString::arg with field width 5, base 10 and fill '0' pads on the left: device 42 gives
    // "00042", while device 123456 stays "123456".
    if (model.isEmpty())
        return QStringLiteral("%1").arg(device, 5, 10, QLatin1Char('0'));
    return number.isEmpty() ? model : model + QStringLiteral(" - ") + number;
}

void LoadCarsList(QListWidget *list, QObject *owner)
{
    // Deleting the old proxy also clears ServerProxy in its destructor, before the new one is
    // assigned.
    delete ServerProxy;
    ServerProxy = new TKestravaAutomation(owner);
    list->clear();
    try {
        // Only an abort ends the fill quietly; any other exception leaves the list partly filled
        // and reaches the caller.
        fillCarsList(list);
    } catch (const ECallAborted &) {
        // Ended by a close request: the list keeps what was read.
    }
}

bool IsHeaderItem(const QListWidget *list, int index)
{
    const QListWidgetItem *item = list->item(index);
    // list->item returns null for an index out of range, so such an index never counts as a
    // heading.
    return item && item->data(CarsListRole::Header).toBool();
}

void cblCarsListClick(QListWidget *list)
{
    const int index = list->currentRow();
    if (index < 0 || !IsHeaderItem(list, index))
        return;
    QListWidgetItem *header = list->item(index);
    if (!(header->flags() & Qt::ItemIsEnabled))
        return; // the list is locked while a build runs
    const bool check = header->data(CarsListRole::ToggleFlag).toInt() == 1;
    // Walks the rows after the heading up to the next heading or the end of the list. The flag
    // then flips, so the next click on this heading does the opposite.
    for (int i = index + 1; i < list->count() && !IsHeaderItem(list, i); ++i)
        list->item(i)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    header->setData(CarsListRole::ToggleFlag, check ? 0 : 1);
}
