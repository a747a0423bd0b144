// Splits a byte stream into lines (LF, CRLF or lone CR) in bounded memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

namespace kartovex {

class MpLineReader {
public:
    // Reads from an open file (not owned) in chunks.
    MpLineReader(std::FILE *file, std::size_t maxLineBytes);
    // Reads from memory that outlives the reader.
    MpLineReader(std::string_view bytes, std::size_t maxLineBytes);

    // Next line without its terminator. `overlong` is set for a line longer
    // than the limit, whose text is then not returned. False at the end.
    bool next(std::string_view &line, bool &overlong);
    bool readError() const { return m_readError; }
    // Called after each chunk read from a file with the bytes read so far;
    // false ends the reading as if the file ended there.
    void setOnChunk(std::function<bool(std::size_t)> onChunk) { m_onChunk = std::move(onChunk); }
    bool cancelled() const { return m_cancelled; }
    std::size_t bytesConsumed() const { return m_consumed; }

private:
    bool fill();

    std::FILE *m_file = nullptr;
    std::vector<char> m_buffer;
    std::string_view m_data; // unread bytes
    std::size_t m_maxLine;
    std::size_t m_consumed = 0;
    bool m_eof = false;
    bool m_readError = false;
    bool m_cancelled = false;
    std::size_t m_read = 0;
    std::function<bool(std::size_t)> m_onChunk;
    bool m_skipLf = false; // a CR ended the previous line; a following LF belongs to it
};

} // namespace kartovex
