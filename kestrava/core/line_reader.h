// Reads a file line by line through a fixed buffer: memory stays bounded
// whatever the file size. Lines longer than the cap are reported as too long.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kestrava {

class LineReader {
public:
    explicit LineReader(std::FILE *f, std::size_t maxLine = 1 << 20)
        : m_f(f)
        , m_maxLine(maxLine)
    {
    }

    // Next line without its end of line; false at end of file.
    // *tooLong is set when the line exceeded the cap (its text is truncated).
    bool next(std::string_view *line, bool *tooLong);
    std::int64_t lineNumber() const { return m_lineNumber; }
    bool failed() const { return std::ferror(m_f) != 0; }

private:
    std::FILE *m_f;
    std::size_t m_maxLine;
    std::string m_line;
    std::int64_t m_lineNumber = 0;
};

} // namespace kestrava
