/*
 * Splits a text file into comma-separated records, reading it line by line and joining the lines
 * of a quoted field that spans line breaks. Each call yields one record or an error for it, and
 * startLine() tells where that record began.
 */
#include "core/csv_record.h"

namespace kestrava {

namespace {
constexpr std::size_t kMaxRecordBytes = 1 << 20;
}

bool CsvReader::next(std::vector<std::string> *fields, std::string *error)
{
    fields->clear();
    error->clear();
    std::string_view line;
    bool tooLong = false;
    // Blank lines between records are skipped, but an overlong line counts as a record so that its
    // error can be reported.
    do {
        if (!m_lines.next(&line, &tooLong))
            return false;
    } while (line.empty() && !tooLong);
    m_startLine = m_lines.lineNumber();
    if (tooLong) {
        *error = "record too long";
        return true;
    }

    std::string field;
    bool inQuotes = false;
    bool wasQuoted = false;
    std::size_t total = 0;
    for (;;) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (inQuotes) {
                if (c == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field.push_back('"');
                        ++i;
                    } else {
                        inQuotes = false;
                    }
                } else {
                    field.push_back(c);
                }
            } else if (c == ',') {
                fields->push_back(std::move(field));
                field.clear();
                wasQuoted = false;
            } else if (c == '"' && field.empty() && !wasQuoted) {
                inQuotes = true;
                wasQuoted = true;
            } else if (c == '"' || wasQuoted) {
                *error = "stray quote in field";
                return true;
            } else {
                field.push_back(c);
            }
        }
        if (!inQuotes)
            break;
        // A quoted field goes on over the line break.
        total += line.size();
        // total counts the record's earlier lines, so a quoted field can span about 1048576 bytes
        // before it is cut off. End of file inside it, or an overlong line, gives the same error.
        if (total > kMaxRecordBytes || !m_lines.next(&line, &tooLong) || tooLong) {
            *error = "unterminated quoted field";
            return true;
        }
        // LineReader drops the line end and any CR, so a break inside a field is stored as a
        // single '\n'.
        field.push_back('\n');
    }
    fields->push_back(std::move(field));
    return true;
}

} // namespace kestrava
