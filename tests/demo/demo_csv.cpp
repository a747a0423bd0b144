/*
 * Helpers the demo tests use to read generated files back: a whole-file reader, a CSV splitter
 * that yields rows of fields, and a converter from fixed-form UTC timestamps to Unix seconds.
 */
#include "demo_csv.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace demotest {

std::string readFile(const std::filesystem::path &path)
{
    // Binary mode keeps every CR byte, which the map test checks for.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::vector<std::string>> parseCsv(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // any marks that the current line has unquoted content, so text that ends without a newline
    // still yields its last row, while a trailing newline adds no empty row.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one literal quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            if (!field.empty() && field.back() == '\r')
                field.pop_back();
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

std::int64_t parseIsoUtc(const std::string &s)
{
    int y, mo, d, h, mi, se;
    char tail = 0;
    // Only the exact 20-character form with a trailing Z is accepted, as in 2010-08-30T00:00:00Z;
    // anything else returns -1.
    if (s.size() != 20 || std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 7 ||
        tail != 'Z')
        return -1;
    // Days from the civil calendar (proleptic Gregorian).
    y -= mo <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097+135080-719468 gives 0.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + se;
}

} // namespace demotest
