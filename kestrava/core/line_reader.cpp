/*
 * Returns one line per call, read byte by byte. It keeps at most m_maxLine bytes but consumes the
 * rest of an overlong line, and it drops a trailing CR.
 */
#include "core/line_reader.h"

namespace kestrava {

bool LineReader::next(std::string_view *line, bool *tooLong)
{
    m_line.clear();
    *tooLong = false;
    int c;
    bool any = false;
    while ((c = getc_unlocked(m_f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (m_line.size() < m_maxLine)
            m_line.push_back(static_cast<char>(c));
        else
            *tooLong = true;
    }
    // A last line without a newline is still returned; only a read that gets no byte at all means
    // end of file.
    if (!any)
        return false;
    if (!m_line.empty() && m_line.back() == '\r')
        m_line.pop_back();
    ++m_lineNumber;
    *line = m_line;
    return true;
}

} // namespace kestrava
