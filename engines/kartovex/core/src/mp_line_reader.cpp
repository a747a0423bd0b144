/*
 * Splits a file or an in-memory buffer into lines ending in LF, CR or CR LF, handing each one out
 * as a view rather than a copy. For a file, fill() keeps the unread tail and appends 1 MiB chunks,
 * so a returned view may be invalidated by the next call to next(). Lines longer than the limit
 * are dropped and reported as overlong. m_consumed counts every byte handed out or dropped,
 * terminators included.
 */
#include "mp_line_reader.h"

#include <algorithm>
#include <cstring>

namespace kartovex {
namespace {
constexpr std::size_t kChunk = 1u << 20;
}

MpLineReader::MpLineReader(std::FILE *file, std::size_t maxLineBytes)
    : m_file(file)
    , m_maxLine(maxLineBytes)
{
    m_buffer.resize(kChunk);
}

MpLineReader::MpLineReader(std::string_view bytes, std::size_t maxLineBytes)
    : m_data(bytes)
    , m_maxLine(maxLineBytes)
    , m_eof(true)
{
}

// Moves the unread tail to the front and appends one chunk.
bool MpLineReader::fill()
{
    // A buffer reader starts with m_eof set, so it never refills and its whole input is the
    // initial view.
    if (m_eof || !m_file)
        return false;
    const std::size_t keep = m_data.size();
    const std::size_t need = keep + kChunk;
    // The buffer grows only when the kept tail plus one chunk does not fit. next() drops an
    // overlong tail before refilling, so the kept tail stays near the line limit.
    if (m_buffer.size() < need) {
        std::vector<char> bigger(need);
        std::memcpy(bigger.data(), m_data.data(), keep);
        m_buffer.swap(bigger);
    } else if (keep > 0) {
        std::memmove(m_buffer.data(), m_data.data(), keep);
    }
    const std::size_t got = std::fread(m_buffer.data() + keep, 1, kChunk, m_file);
    // A short read marks the end of input. ferror then tells a failed read apart from a normal end
    // of file.
    if (got < kChunk) {
        m_eof = true;
        if (std::ferror(m_file))
            m_readError = true;
    }
    m_data = std::string_view(m_buffer.data(), keep + got);
    m_read += got;
    if (m_onChunk && !m_onChunk(m_read)) {
        m_cancelled = true;
        m_eof = true;
        m_data = {};
        return false;
    }
    return got > 0;
}

bool MpLineReader::next(std::string_view &line, bool &overlong)
{
    overlong = false;
    bool skipping = false; // inside an overlong line, dropping its bytes
    std::size_t scanned = 0;
    for (;;) {
        // A CR ending the previous line may be followed by its LF, and that LF can arrive only
        // with the next chunk. The flag defers the check until data is there.
        if (m_skipLf && !m_data.empty()) {
            if (m_data.front() == '\n') {
                m_data.remove_prefix(1);
                ++m_consumed;
            }
            m_skipLf = false;
        }
        const char *begin = m_data.data();
        const std::size_t size = m_data.size();
        const char *found = nullptr;
        // `scanned` skips bytes already searched, so a refill does not rescan them. CR is searched
        // only before the first LF, so whichever terminator comes first ends the line.
        if (size > scanned) {
            const char *from = begin + scanned;
            const char *lf = static_cast<const char *>(std::memchr(from, '\n', size - scanned));
            const std::size_t limit = lf ? static_cast<std::size_t>(lf - from) : size - scanned;
            const char *cr = static_cast<const char *>(std::memchr(from, '\r', limit));
            found = cr ? cr : lf;
        }
        if (found) {
            const std::size_t len = static_cast<std::size_t>(found - begin);
            if (*found == '\r')
                m_skipLf = true;
            m_data.remove_prefix(len + 1);
            m_consumed += len + 1;
            if (skipping || len > m_maxLine) {
                overlong = true;
                line = {};
            } else {
                line = std::string_view(begin, len);
            }
            return true;
        }
        scanned = size;
        // Once the unfinished line exceeds the limit, its bytes are discarded so the buffer does
        // not keep growing. Every later piece of that line is discarded too until its end is
        // found.
        if (size > m_maxLine) {
            // Drop what we have of an overlong line and keep looking for its end.
            skipping = true;
            m_consumed += size;
            m_data = {};
            scanned = 0;
        }
        // At end of input, an unterminated tail is returned as the last line. m_data is then
        // empty, so the following call returns false.
        if (!fill()) {
            if (m_data.empty() && !skipping)
                return false;
            line = skipping ? std::string_view{} : m_data;
            overlong = skipping || m_data.size() > m_maxLine;
            m_consumed += m_data.size();
            m_data = {};
            return true;
        }
    }
}

} // namespace kartovex
