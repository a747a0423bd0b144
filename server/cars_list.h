#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

class QListWidget;
class QObject;

// A vehicle of the list, as the tracking server described it.
struct TCarsParams {
    int32_t Device = 0;
    QString Model;
    QString Number;
    QString Route;
    QString Drivers;
    QString Alias;
    QString TelNum;
    QString CheckPointsFile;
    QString GroupName;
    QString GroupAddress;
    QString GroupContacts;
    QString GroupFileName;
};
Q_DECLARE_METATYPE(TCarsParams)

// Item data of the vehicle list.
namespace CarsListRole {
constexpr int Header = 0x0100; // bool: a group's heading
constexpr int ToggleFlag = 0x0101; // header: 1 = next click checks the group, 0 = unchecks
constexpr int Params = 0x0102; // vehicle: its TCarsParams
} // namespace CarsListRole

// Creates ServerProxy (owned by owner), empties the list and fills it with
// the server's groups, each a heading followed by its vehicles.
void LoadCarsList(QListWidget *list, QObject *owner);

// A click on a group's heading checks or unchecks all of its vehicles, as
// the heading's flag says; other clicks change nothing here.
void cblCarsListClick(QListWidget *list);

bool IsHeaderItem(const QListWidget *list, int index);
// The label of a vehicle: the model, "model - number", or, without a model,
// the device number with at least five digits.
QString VehicleLabel(const QString &model, const QString &number, int32_t device);
