// RFC 4180 records: fields separated by commas, a field in double quotes may
// hold commas, quotes (doubled) and line breaks.
#pragma once

#include "core/line_reader.h"

#include <string>
#include <vector>

namespace kestrava {

class CsvReader {
public:
    explicit CsvReader(std::FILE *f)
        : m_lines(f)
    {
    }

    // Next record; false at end of file. *error is set (and the record is
    // skipped) for a malformed one. startLine() is its first line number.
    bool next(std::vector<std::string> *fields, std::string *error);
    std::int64_t startLine() const { return m_startLine; }
    bool failed() const { return m_lines.failed(); }

private:
    LineReader m_lines;
    std::int64_t m_startLine = 0;
};

} // namespace kestrava
