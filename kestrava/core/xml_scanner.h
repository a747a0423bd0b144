// A small streaming XML tokenizer for large GPS logs: start and end tags,
// attributes and text, with well-formedness checks (matching tags, one root,
// quoted attributes, known entities). Reads through a bounded buffer, so a
// file of any size is scanned in constant memory. No DTDs, no namespaces
// resolution: names are compared by their local part.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

class XmlScanner {
public:
    enum class Token { StartElement, EndElement, Text, EndOfDocument, Error };

    explicit XmlScanner(std::FILE *f);

    // Documented limits: deeper nesting or a longer name is an XML error.
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr std::size_t kMaxNameBytes = 256;

    Token next();

    // Of the last StartElement / EndElement.
    std::string_view localName() const { return m_localName; }
    // Of the last StartElement; empty when absent. Entities decoded.
    bool attribute(std::string_view name, std::string *value) const;
    // Of the last Text (may come in several pieces for very long text).
    const std::string &text() const { return m_text; }

    std::int64_t lineNumber() const { return m_tokenLine; }
    const std::string &error() const { return m_error; }

private:
    bool fill();
    bool ensure(std::size_t n);
    Token fail(const std::string &why);
    Token startTag();
    Token endTag();
    Token cdataPiece();
    bool skipUntil(std::string_view terminator);
    void consume(std::size_t n);
    bool decode(std::string_view raw, std::string *out) const;

    std::FILE *m_f;
    std::vector<char> m_buf;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_started = false;
    std::int64_t m_line = 1;
    std::int64_t m_tokenLine = 1;

    std::vector<std::string> m_stack;
    bool m_sawRoot = false;
    bool m_pendingEnd = false; // an empty element's end tag
    bool m_inCdata = false; // a CDATA section handed out in pieces
    std::string m_localName;
    std::string m_rawAttributes;
    std::string m_text;
    std::string m_error;
};

} // namespace kestrava
