/*
 * Builds CSV text: csvField quotes a single value only when it has to, and csvRow joins values
 * with commas and ends the record with a line feed.
 */
#include "csv.h"

namespace demo {

std::string csvField(std::string_view field)
{
    // Only a comma, quote, CR or LF forces quoting; for example a"b,c becomes "a""b,c", while
    // plain text comes back unchanged.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csvRow(const std::vector<std::string> &fields)
{
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        // An empty vector still yields a record: the bare line feed.
        if (k)
            out += ',';
        out += csvField(fields[k]);
    }
    out += '\n';
    return out;
}

} // namespace demo
