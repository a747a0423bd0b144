#include "xml_scanner.h"

#include <algorithm>
#include <cstring>

namespace kestrava {

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::size_t kMaxMarkupBytes = kBufferBytes / 2;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':'
        || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

std::string_view localPart(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void appendUtf8(std::string* out, unsigned long cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A name for a message: never more than a short excerpt.
std::string quoted(std::string_view name)
{
    return name.size() <= 40 ? std::string(name) : std::string(name.substr(0, 40)) + "...";
}

} // namespace

XmlScanner::XmlScanner(std::FILE* f) : f_(f), buf_(kBufferBytes) {}

bool XmlScanner::fill()
{
    if (eof_)
        return false;
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buf_.size())
        return false;
    const std::size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

bool XmlScanner::ensure(std::size_t n)
{
    while (end_ - pos_ < n)
        if (!fill())
            return false;
    return true;
}

void XmlScanner::consume(std::size_t n)
{
    const char* p = buf_.data() + pos_;
    const char* e = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)))) != nullptr) {
        ++line_;
        ++p;
    }
    pos_ += n;
}

XmlScanner::Token XmlScanner::fail(const std::string& why)
{
    if (error_.empty())
        error_ = why;
    return Token::Error;
}

bool XmlScanner::skipUntil(std::string_view terminator)
{
    for (;;) {
        const std::string_view avail(buf_.data() + pos_, end_ - pos_);
        const std::size_t at = avail.find(terminator);
        if (at != std::string_view::npos) {
            consume(at + terminator.size());
            return true;
        }
        // Keep the last bytes: the terminator may straddle the refill.
        const std::size_t keep = std::min(avail.size(), terminator.size() - 1);
        consume(avail.size() - keep);
        if (!fill())
            return false;
    }
}

bool XmlScanner::decode(std::string_view raw, std::string* out) const
{
    out->clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out->append(raw.substr(i));
            break;
        }
        out->append(raw.substr(i, amp - i));
        const std::size_t semi = raw.find(';', amp);
        if (semi == std::string_view::npos)
            return false;
        const std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
        if (ent == "lt") out->push_back('<');
        else if (ent == "gt") out->push_back('>');
        else if (ent == "amp") out->push_back('&');
        else if (ent == "quot") out->push_back('"');
        else if (ent == "apos") out->push_back('\'');
        else if (ent.size() > 1 && ent[0] == '#') {
            const bool hex = ent[1] == 'x';
            const std::string digits(ent.substr(hex ? 2 : 1));
            char* endp = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &endp, hex ? 16 : 10);
            if (digits.empty() || *endp != '\0' || cp == 0 || cp > 0x10FFFF)
                return false;
            appendUtf8(out, cp);
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

bool XmlScanner::attribute(std::string_view name, std::string* value) const
{
    std::string_view s = rawAttributes_;
    while (!s.empty()) {
        while (!s.empty() && isSpace(s.front()))
            s.remove_prefix(1);
        std::size_t n = 0;
        while (n < s.size() && isNameChar(s[n]))
            ++n;
        const std::string_view attrName = s.substr(0, n);
        s.remove_prefix(n);
        while (!s.empty() && isSpace(s.front()))
            s.remove_prefix(1);
        if (s.empty() || s.front() != '=')
            return false;
        s.remove_prefix(1);
        while (!s.empty() && isSpace(s.front()))
            s.remove_prefix(1);
        if (s.empty() || (s.front() != '"' && s.front() != '\''))
            return false;
        const char quote = s.front();
        const std::size_t close = s.find(quote, 1);
        if (close == std::string_view::npos)
            return false;
        if (localPart(attrName) == name)
            return decode(s.substr(1, close - 1), value);
        s.remove_prefix(close + 1);
    }
    return false;
}

XmlScanner::Token XmlScanner::next()
{
    if (!error_.empty())
        return Token::Error;
    if (!started_) {
        started_ = true;
        if (ensure(3) && std::memcmp(buf_.data() + pos_, "\xEF\xBB\xBF", 3) == 0)
            pos_ += 3; // UTF-8 byte order mark
    }
    if (pendingEnd_) {
        pendingEnd_ = false;
        stack_.pop_back();
        return Token::EndElement;
    }
    if (inCdata_)
        return cdataPiece();
    for (;;) {
        tokenLine_ = line_;
        if (!ensure(1)) {
            if (!stack_.empty())
                return fail("unexpected end of document inside <" + quoted(stack_.back()) + ">");
            if (!sawRoot_)
                return fail("no root element");
            return Token::EndOfDocument;
        }
        const char* p = buf_.data() + pos_;
        if (*p != '<') {
            // Text up to the next tag, in pieces when very long.
            const char* lt = static_cast<const char*>(std::memchr(p, '<', end_ - pos_));
            while (!lt && !eof_ && end_ - pos_ < kMaxMarkupBytes && fill()) {
                p = buf_.data() + pos_;
                lt = static_cast<const char*>(std::memchr(p, '<', end_ - pos_));
            }
            p = buf_.data() + pos_;
            const std::size_t n = lt ? static_cast<std::size_t>(lt - p) : end_ - pos_;
            const std::string_view raw(p, n);
            if (stack_.empty()) {
                if (std::any_of(raw.begin(), raw.end(), [](char c) { return !isSpace(c); }))
                    return fail("text outside the root element");
                consume(n);
                continue;
            }
            if (!decode(raw, &text_))
                return fail("bad entity reference");
            consume(n);
            return Token::Text;
        }
        if (!ensure(2))
            return fail("unexpected end of document");
        p = buf_.data() + pos_;
        if (p[1] == '/')
            return endTag();
        if (p[1] == '?') {
            if (!skipUntil("?>"))
                return fail("unterminated processing instruction");
            continue;
        }
        if (p[1] == '!') {
            ensure(9);
            p = buf_.data() + pos_;
            const std::string_view head(p, std::min<std::size_t>(9, end_ - pos_));
            if (head.substr(0, 4) == "<!--") {
                if (!skipUntil("-->"))
                    return fail("unterminated comment");
                continue;
            }
            if (head == "<![CDATA[") {
                if (stack_.empty())
                    return fail("CDATA outside the root element");
                consume(9);
                inCdata_ = true;
                return cdataPiece();
            }
            if (head.substr(0, 9) == "<!DOCTYPE") {
                if (!skipUntil(">"))
                    return fail("unterminated DOCTYPE");
                continue;
            }
            return fail("unsupported markup declaration");
        }
        return startTag();
    }
}

// The CDATA text up to "]]>", in pieces of at most kMaxMarkupBytes.
XmlScanner::Token XmlScanner::cdataPiece()
{
    tokenLine_ = line_;
    for (;;) {
        const std::string_view avail(buf_.data() + pos_, end_ - pos_);
        const std::size_t at = avail.find("]]>");
        if (at != std::string_view::npos) {
            text_.assign(avail.substr(0, at));
            consume(at + 3);
            inCdata_ = false;
            return Token::Text;
        }
        if (avail.size() >= kMaxMarkupBytes || !fill()) {
            if (avail.size() < 3)
                return fail("unterminated CDATA section");
            // Keep the last bytes: the terminator may straddle the refill.
            const std::size_t take = avail.size() - 2;
            text_.assign(avail.substr(0, take));
            consume(take);
            return Token::Text;
        }
    }
}

XmlScanner::Token XmlScanner::startTag()
{
    // Find the closing '>' outside quotes.
    std::size_t i = 1;
    char quote = 0;
    for (;;) {
        if (pos_ + i >= end_) {
            if (end_ - pos_ >= kMaxMarkupBytes || !fill())
                return fail("unterminated start tag");
            continue;
        }
        const char c = buf_[pos_ + i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '<') {
            return fail("'<' inside a tag");
        } else if (c == '>') {
            break;
        }
        ++i;
    }
    const std::string_view tag(buf_.data() + pos_ + 1, i - 1);
    std::size_t n = 0;
    while (n < tag.size() && isNameChar(tag[n]))
        ++n;
    if (n == 0)
        return fail("bad element name");
    if (n > kMaxNameBytes)
        return fail("element name longer than " + std::to_string(kMaxNameBytes) + " bytes");
    if (stack_.size() >= kMaxDepth)
        return fail("elements nested deeper than " + std::to_string(kMaxDepth));
    const bool empty = tag.back() == '/';
    const std::string_view name = tag.substr(0, n);
    rawAttributes_.assign(tag.substr(n, tag.size() - n - (empty ? 1 : 0)));
    if (!rawAttributes_.empty() && !isSpace(rawAttributes_.front()))
        return fail("bad element name");
    if (stack_.empty() && sawRoot_)
        return fail("a second root element");
    sawRoot_ = true;
    stack_.emplace_back(name);
    localName_.assign(localPart(name));
    consume(i + 1);
    pendingEnd_ = empty;
    return Token::StartElement;
}

XmlScanner::Token XmlScanner::endTag()
{
    std::size_t i = 2;
    for (;;) {
        if (pos_ + i >= end_) {
            if (end_ - pos_ >= kMaxMarkupBytes || !fill())
                return fail("unterminated end tag");
            continue;
        }
        if (buf_[pos_ + i] == '>')
            break;
        ++i;
    }
    std::string_view name(buf_.data() + pos_ + 2, i - 2);
    while (!name.empty() && isSpace(name.back()))
        name.remove_suffix(1);
    if (stack_.empty() || stack_.back() != name)
        return fail("mismatched end tag </" + quoted(name) + ">" + (stack_.empty() ? std::string() : ", expected </" + quoted(stack_.back()) + ">"));
    localName_.assign(localPart(name));
    stack_.pop_back();
    consume(i + 1);
    return Token::EndElement;
}

} // namespace kestrava
