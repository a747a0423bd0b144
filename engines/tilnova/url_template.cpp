/*
 * Expands a URL template for one tile in a single left-to-right scan. Literal characters are
 * copied, and each {name} or {name:arg} is replaced. Host lists go to appendHost; every other name
 * is computed by numericValue and formatted by appendNumber. Any stray '}', unclosed '{', unknown
 * name or bad format makes the whole expansion nullopt. isValidUrlTemplate checks the scheme,
 * test-expands the template for tile {3, 1, 2}, and uses placeholderNames to require a column, a
 * row and a zoom.
 */
#include "url_template.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace tilnova {

namespace {

std::optional<int64_t> numericValue(std::string_view name, const TileId &t)
{
    // Worked case, tile {3, 1, 2}: n = 4, x = 1, y = 2, z = 2, zoom = 3. That gives ty = 4 - 1 - 2
    // = 1, cx = 1 - 2 = -1, cy = 2 - 1 - 2 = -1, and q4 = 1 + 2 * 4 = 9.
    const int64_t n = t.tilesPerAxis();
    if (name == "x")
        return t.x;
    if (name == "y")
        return t.y;
    if (name == "z")
        return t.webZoom();
    if (name == "zoom")
        return t.zoom;
    if (name == "ty")
        return n - 1 - t.y;
    if (name == "cx")
        return t.x - n / 2;
    if (name == "cy")
        return n / 2 - 1 - t.y;
    if (name == "q4")
        return t.x % 4 + (t.y % 4) * 4;
    return std::nullopt;
}

// An empty format means no padding. Otherwise it must be '0' followed by one or two digits, giving
// a width of at most 20. So "08" with value 5 gives "00000005", and "0" alone is refused because
// from_chars finds no digits.
bool appendNumber(std::string &out, int64_t value, std::string_view format)
{
    int width = 0;
    if (!format.empty()) {
        if (format.size() > 3 || format[0] != '0')
            return false;
        auto [end, ec] = std::from_chars(format.data() + 1, format.data() + format.size(), width);
        if (ec != std::errc() || end != format.data() + format.size() || width > 20)
            return false;
    }
    char buffer[32];
    // 32 bytes hold 20 digits plus a sign. A negative value keeps its sign in front of the zeros:
    // -1 at width 3 prints "-01".
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    out += buffer;
    return true;
}

bool appendHost(std::string &out, std::string_view list, const TileId &t)
{
    std::vector<std::string_view> items;
    size_t start = 0;
    // Splits on commas. An empty list, a doubled comma or a trailing comma yields an empty item,
    // and the placeholder is then refused.
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const size_t end = comma == std::string_view::npos ? list.size() : comma;
        items.push_back(list.substr(start, end - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    for (auto item : items) {
        if (item.empty())
            return false;
    }
    // Picks item (x + 2y) mod count: with four hosts, tile x = 1, y = 2 gives 5 mod 4 = 1, the
    // second host.
    const auto index = static_cast<size_t>((int64_t{t.x} + 2 * int64_t{t.y}) % int64_t(items.size()));
    out += items[index];
    return true;
}

// The names of the template's placeholders, in order (the template is
// assumed to expand).
std::vector<std::string_view> placeholderNames(std::string_view pattern)
{
    std::vector<std::string_view> names;
    size_t open = pattern.find('{');
    while (open != std::string_view::npos) {
        const size_t close = pattern.find('}', open);
        if (close == std::string_view::npos)
            break;
        const std::string_view body = pattern.substr(open + 1, close - open - 1);
        // A name ends at the first ':' of its body, matching how expandUrlTemplate splits a
        // placeholder.
        names.push_back(body.substr(0, body.find(':')));
        open = pattern.find('{', close);
    }
    return names;
}

} // namespace

std::optional<std::string> expandUrlTemplate(std::string_view pattern, const TileId &tile)
{
    std::string out;
    out.reserve(pattern.size() + 16);
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '}')
            return std::nullopt;
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        // A '{' before the closing brace stays inside the body, so its name is unknown and the
        // expansion fails.
        const size_t close = pattern.find('}', i);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view body = pattern.substr(i + 1, close - i - 1);
        const size_t colon = body.find(':');
        const std::string_view name = body.substr(0, colon);
        const std::string_view arg = colon == std::string_view::npos ? std::string_view{} : body.substr(colon + 1);
        if (name == "s") {
            // {s} without a colon has no host list and is refused.
            if (colon == std::string_view::npos || !appendHost(out, arg, tile))
                return std::nullopt;
        } else {
            const auto value = numericValue(name, tile);
            if (!value || !appendNumber(out, *value, arg))
                return std::nullopt;
        }
        i = close + 1;
    }
    return out;
}

bool isValidUrlTemplate(std::string_view pattern)
{
    if (!pattern.starts_with("http://") && !pattern.starts_with("https://"))
        return false;
    // A trial expansion for a valid sample tile catches malformed or unknown placeholders before
    // their names are checked.
    if (!expandUrlTemplate(pattern, TileId{3, 1, 2}))
        return false;
    // Every tile must get its own address: a column, a row and a zoom.
    bool column = false, row = false, zoom = false;
    for (std::string_view name : placeholderNames(pattern)) {
        column = column || name == "x" || name == "cx";
        row = row || name == "y" || name == "ty" || name == "cy";
        zoom = zoom || name == "z" || name == "zoom";
    }
    return column && row && zoom;
}

} // namespace tilnova
