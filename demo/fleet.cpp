/*
 * Holds the fixed demo fleet and writes it out as two CSV tables through csvRow. demoFleet returns
 * the groups and the vehicles; each vehicle names its group by index into groups and names its
 * overnight depot with depotGroup (0, 1 or 2). groupsCsv and vehiclesCsv write a header row and
 * then one record per entry in list order. vehiclesCsv swaps the group index for that group's
 * fileId, so every vehicle's group must be a valid index into groups.
 */
#include "fleet.h"

#include "csv.h"

namespace demo {

Fleet demoFleet()
{
    Fleet f;
    // Four groups; the last has no vehicles in this list and an empty contacts field, which comes
    // out as an empty CSV column.
    f.groups = {
        {"dostavka", "Доставка", "г. Заречинск, ул. Промышленная, 12", "диспетчер Иванова О. П., +7 (48439) 5-12-34"},
        {"taxi", "Такси", "г. Заречинск, Киевское шоссе, 3", "диспетчерская, +7 (48439) 5-00-05"},
        {"spectekhnika", "Спецтехника", "г. Заречинск, Карьерный проезд, 1",
         "начальник колонны Кузнецов В. И., +7 (910) 512-40-77"},
        {"rezerv", "Резерв", "г. Заречинск, ул. Промышленная, 12", ""},
    };
    // Field order follows VehicleSpec: device, group index, model, number, route, drivers, alias,
    // phone, checkpoints file, role, depot group. Empty strings mean no value, for example no
    // route or no checkpoints file.
    f.vehicles = {
        {100231, 0, "ГАЗель Next", "А123ВС40", "Маршрут 1", "Петров И. С.; Сидоров А. В.", "Газель-1", "+79105550101",
         "route1.chk", Role::Delivery, 0},
        {100232, 0, "ГАЗель Бизнес", "В456ЕК40", "Маршрут 2", "Смирнов П. Н.", "Рефрижератор", "+79105550102",
         "route2.chk", Role::Reefer, 0},
        {100233, 0, "Ford Transit", "Е789КМ40", "Маршрут 3", "Волков Д. А.", "Транзит", "+79105550103", "",
         Role::Delivery, 0},
        {100234, 0, "Hyundai Porter", "К321НО40", "", "Зайцев Е. Г., \"старший\"", "Портер", "+79105550104", "",
         Role::Delivery, 0},
        {200511, 1, "Renault Logan", "М654РС40", "", "Морозов К. В.", "Борт 11", "+79105550211", "", Role::Taxi, 1},
        {200512, 1, "Skoda Octavia", "Н987ТУ40", "", "Алексеев Р. Ф.", "Борт 12", "+79105550212", "", Role::Taxi, 1},
        {200513, 1, "Hyundai Solaris", "О147ХА40", "", "Лебедев С. М.", "Борт 13", "+79105550213", "", Role::Taxi, 1},
        {200514, 1, "Kia Rio", "Р258АВ40", "", "Козлов Т. Ю.", "Борт 14", "+79105550214", "", Role::Taxi, 1},
        {300071, 2, "КамАЗ 65115", "С369ЕН40", "Карьер — стройки", "Новиков А. А.", "Самосвал", "+79105550371", "",
         Role::Dumper, 2},
        {300072, 2, "Автокран Ивановец КС-45717", "Т741МР40", "", "Фёдоров Г. Л.", "Кран", "+79105550372", "",
         Role::Crane, 2},
        {300073, 2, "МАЗ КДМ", "У852ОС40", "Уборка улиц", "Соколов М. Б.", "Подметальная", "+79105550373", "",
         Role::Sweeper, 2},
        // A tracker fitted without a model in the registry: listed by its device number.
        {42, 2, "", "Х963КТ40", "", "Орлов В. Д.", "Эвакуатор", "+79105550042", "", Role::Tow, 2},
    };
    return f;
}

std::string groupsCsv(const Fleet &fleet)
{
    std::string out = csvRow({"file_id", "name", "address", "contacts"});
    for (const GroupSpec &g : fleet.groups)
        out += csvRow({g.fileId, g.name, g.address, g.contacts});
    return out;
}

std::string vehiclesCsv(const Fleet &fleet)
{
    std::string out = csvRow(
        {"device", "group_file_id", "model", "number", "route", "drivers", "alias", "phone", "checkpoints_file"});
    for (const VehicleSpec &v : fleet.vehicles)
        out += csvRow({std::to_string(v.device), fleet.groups[static_cast<std::size_t>(v.group)].fileId, v.model,
                       v.number, v.route, v.drivers, v.alias, v.phone, v.checkpoints});
    return out;
}

} // namespace demo
