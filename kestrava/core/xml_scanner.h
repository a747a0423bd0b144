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

    explicit XmlScanner(std::FILE* f);

    // Documented limits: deeper nesting or a longer name is an XML error.
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr std::size_t kMaxNameBytes = 256;

    Token next();

    // Of the last StartElement / EndElement.
    std::string_view localName() const { return localName_; }
    // Of the last StartElement; empty when absent. Entities decoded.
    bool attribute(std::string_view name, std::string* value) const;
    // Of the last Text (may come in several pieces for very long text).
    const std::string& text() const { return text_; }

    std::int64_t lineNumber() const { return tokenLine_; }
    const std::string& error() const { return error_; }

private:
    bool fill();
    bool ensure(std::size_t n);
    Token fail(const std::string& why);
    Token startTag();
    Token endTag();
    Token cdataPiece();
    bool skipUntil(std::string_view terminator);
    void consume(std::size_t n);
    bool decode(std::string_view raw, std::string* out) const;

    std::FILE* f_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool started_ = false;
    std::int64_t line_ = 1;
    std::int64_t tokenLine_ = 1;

    std::vector<std::string> stack_;
    bool sawRoot_ = false;
    bool pendingEnd_ = false; // an empty element's end tag
    bool inCdata_ = false;    // a CDATA section handed out in pieces
    std::string localName_;
    std::string rawAttributes_;
    std::string text_;
    std::string error_;
};

} // namespace kestrava
