/*
 * Builds Russian street, lane, main road, shop and cafe names from an integer index by cycling
 * fixed tables. Street and lane names gain an ordinal prefix for each further pass over their
 * tables, so distinct non-negative indices give distinct names; main roads, shops and cafes repeat
 * once their tables run out.
 */
#include "names.h"

#include <array>

namespace demo {

namespace {

// Feminine form (for "улица") and masculine form (for "переулок") of each stem.
struct Stem {
    const char *feminine;
    const char *masculine;
};

constexpr std::array<Stem, 48> kStems{{
    {"Садовая", "Садовый"},
    {"Лесная", "Лесной"},
    {"Школьная", "Школьный"},
    {"Полевая", "Полевой"},
    {"Речная", "Речной"},
    {"Заводская", "Заводской"},
    {"Молодёжная", "Молодёжный"},
    {"Парковая", "Парковый"},
    {"Центральная", "Центральный"},
    {"Новая", "Новый"},
    {"Луговая", "Луговой"},
    {"Солнечная", "Солнечный"},
    {"Зелёная", "Зелёный"},
    {"Берёзовая", "Берёзовый"},
    {"Рабочая", "Рабочий"},
    {"Набережная", "Набережный"},
    {"Вокзальная", "Вокзальный"},
    {"Советская", "Советский"},
    {"Комсомольская", "Комсомольский"},
    {"Пионерская", "Пионерский"},
    {"Октябрьская", "Октябрьский"},
    {"Первомайская", "Первомайский"},
    {"Мирная", "Мирный"},
    {"Степная", "Степной"},
    {"Почтовая", "Почтовый"},
    {"Торговая", "Торговый"},
    {"Кирпичная", "Кирпичный"},
    {"Сосновая", "Сосновый"},
    {"Липовая", "Липовый"},
    {"Кленовая", "Кленовый"},
    {"Тенистая", "Тенистый"},
    {"Озёрная", "Озёрный"},
    {"Весенняя", "Весенний"},
    {"Строительная", "Строительный"},
    {"Спортивная", "Спортивный"},
    {"Трудовая", "Трудовой"},
    {"Колхозная", "Колхозный"},
    {"Привокзальная", "Привокзальный"},
    {"Песчаная", "Песчаный"},
    {"Тихая", "Тихий"},
    {"Светлая", "Светлый"},
    {"Вишнёвая", "Вишнёвый"},
    {"Майская", "Майский"},
    {"Северная", "Северный"},
    {"Южная", "Южный"},
    {"Восточная", "Восточный"},
    {"Западная", "Западный"},
    {"Дачная", "Дачный"},
}};

constexpr std::array<const char *, 24> kPeople{{
    "Ленина",       "Гагарина",  "Пушкина",   "Гоголя",     "Чехова",     "Толстого", "Лермонтова", "Королёва",
    "Циолковского", "Жукова",    "Курчатова", "Ломоносова", "Менделеева", "Суворова", "Кутузова",   "Маяковского",
    "Есенина",      "Некрасова", "Тургенева", "Горького",   "Чкалова",    "Калинина", "Фрунзе",     "Кирова",
}};

constexpr std::array<const char *, 12> kMainRoads{{
    "проспект Ленина",
    "проспект Мира",
    "Калужское шоссе",
    "Киевское шоссе",
    "проспект Маркса",
    "Ленинградский проспект",
    "улица Энгельса",
    "Боровское шоссе",
    "проспект Победы",
    "Привокзальное шоссе",
    "Московская улица",
    "Обнинское шоссе",
}};

std::string ordinalPrefix(int round)
{
    // The first pass has no prefix and pass r is numbered r + 1 with the feminine ending that
    // agrees with "улица": round 1 gives "2-я ".
    return round == 0 ? std::string() : std::to_string(round + 1) + "-я ";
}

} // namespace

std::string streetName(int n)
{
    // One pass covers the 48 stems followed by the 24 people, 72 names in all.
    const int perRound = static_cast<int>(kStems.size() + kPeople.size());
    const int round = n / perRound;
    const int k = n % perRound;
    if (k < static_cast<int>(kStems.size()))
        return ordinalPrefix(round) + kStems[static_cast<std::size_t>(k)].feminine + " улица";
    return ordinalPrefix(round) + "улица " + kPeople[static_cast<std::size_t>(k) - kStems.size()];
}

std::string laneName(int n)
{
    const int round = n / static_cast<int>(kStems.size());
    const auto &stem = kStems[static_cast<std::size_t>(n) % kStems.size()];
    const std::string base = std::string(stem.masculine) + " переулок";
    // Lanes cycle through the stems alone with the masculine "-й" ordinal: n = 50 is round 1, stem
    // 2, giving "2-й Школьный переулок".
    return round == 0 ? base : std::to_string(round + 1) + "-й " + base;
}

std::string mainRoadName(int n)
{
    if (n < static_cast<int>(kMainRoads.size()))
        return kMainRoads[static_cast<std::size_t>(n)];
    // Past the fixed list, names cycle through the people by n modulo 24, so n = 12 gives
    // "проспект Менделеева" and n = 36 gives the same name again.
    return "проспект " + std::string(kPeople[static_cast<std::size_t>(n) % kPeople.size()]);
}

std::string shopName(int type, int n)
{
    static constexpr const char *kGrocery[] = {"Продукты",    "Пятёрочка", "Магнит",           "Дикси",
                                               "Перекрёсток", "Копейка",   "Магазин «Берёзка»"};
    switch (type) {
    case 0x2e01:
        return "Универмаг «Центральный»";
    case 0x2e02:
        // Grocery names cycle through seven names and add a number from the second pass on: n = 9
        // gives "Магнит №2" and n = 3 gives "Дикси".
        return std::string(kGrocery[n % 7]) + (n >= 7 ? " №" + std::to_string(n / 7 + 1) : "");
    case 0x2e03:
        return "Хозтовары";
    case 0x2e04:
        return n % 2 == 0 ? "ТЦ «Радуга»" : "ТЦ «Заречье»";
    case 0x2e05:
        // Pharmacies are numbered from 1 by index, so n = 0 gives "Аптека №1".
        return "Аптека №" + std::to_string(n + 1);
    case 0x2e06:
        return "Магазин у дома";
    case 0x2e07:
        return "Одежда и обувь";
    case 0x2e08:
        return "Стройматериалы";
    case 0x2e09:
        return "Мебельный салон";
    default:
        // Every type code not listed alternates between two names by parity.
        return n % 2 == 0 ? "Цветы" : "Книги";
    }
}

std::string cafeName(int n)
{
    static constexpr const char *kNames[] = {"Кафе «Встреча»",       "Кафе «Ромашка»", "Столовая №1", "Пекарня",
                                             "Пиццерия «Мама Рома»", "Кафе «Уют»",     "Шашлычная",   "Бистро",
                                             "Ресторан «Волга»",     "Кафе «Лето»"};
    // Ten names repeat every ten cafes.
    return kNames[n % 10];
}

} // namespace demo
