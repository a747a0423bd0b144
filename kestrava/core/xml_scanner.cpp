/*
 * Streams XML from a FILE through a fixed buffer and yields one token per next() call: start
 * element, end element, text, end of document or error. The unread bytes are the window [m_pos,
 * m_end). fill() compacts this window to the buffer start and reads more, and consume() advances
 * it while counting newlines into m_line. A stack of open element names checks nesting and root
 * rules. Self-closing tags give a start token followed, on the next call, by an end token through
 * m_pendingEnd. The first failure message is kept and every later call returns Error. Attributes
 * of the last start tag stay as raw text until attribute() parses them.
 */
#include "core/xml_scanner.h"

#include <algorithm>
#include <cstring>

namespace kestrava {

namespace {

// The buffer is 1 MiB and no single tag or text piece may take more than half of it. Because of
// that limit, fill() can always make room once consumed bytes are compacted away.
constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::size_t kMaxMarkupBytes = kBufferBytes / 2;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    // Any byte of 0x80 or above counts as a name character, so non-ASCII UTF-8 names pass without
    // being decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
        c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Drops any namespace prefix, so "gpx:trkpt" and "trkpt" compare equal by local name.
std::string_view localPart(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void appendUtf8(std::string *out, unsigned long cp)
{
    // The encoding takes 1 to 4 bytes by range. For example, 233 falls below 0x800 and becomes the
    // two bytes 0xC3 0xA9.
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
    // Longer names are cut at 40 bytes.
    return name.size() <= 40 ? std::string(name) : std::string(name.substr(0, 40)) + "...";
}

} // namespace

XmlScanner::XmlScanner(std::FILE *f)
    : m_f(f)
    , m_buf(kBufferBytes)
{
}

bool XmlScanner::fill()
{
    if (m_eof)
        return false;
    // Compacting first keeps the unread bytes at the buffer start, so offsets relative to m_pos
    // stay valid across a refill.
    if (m_pos > 0) {
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    // A full buffer returns false without reading, and m_eof stays false in that case.
    if (m_end == m_buf.size())
        return false;
    const std::size_t n = std::fread(m_buf.data() + m_end, 1, m_buf.size() - m_end, m_f);
    // A read of zero bytes is taken as the end, and later calls return false at once.
    if (n == 0) {
        m_eof = true;
        return false;
    }
    m_end += n;
    return true;
}

bool XmlScanner::ensure(std::size_t n)
{
    while (m_end - m_pos < n)
        if (!fill())
            return false;
    return true;
}

void XmlScanner::consume(std::size_t n)
{
    const char *p = m_buf.data() + m_pos;
    const char *e = p + n;
    // Newlines are counted only in consumed bytes, so m_line is the line of the next unread byte.
    while ((p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)))) != nullptr) {
        ++m_line;
        ++p;
    }
    m_pos += n;
}

XmlScanner::Token XmlScanner::fail(const std::string &why)
{
    // Only the first failure is kept, so a later, derived failure cannot hide the cause.
    if (m_error.empty())
        m_error = why;
    return Token::Error;
}

bool XmlScanner::skipUntil(std::string_view terminator)
{
    for (;;) {
        const std::string_view avail(m_buf.data() + m_pos, m_end - m_pos);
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

bool XmlScanner::decode(std::string_view raw, std::string *out) const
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
        // Every '&' needs a later ';' and a known name or a numeric form; anything else makes the
        // whole text fail.
        const std::size_t semi = raw.find(';', amp);
        if (semi == std::string_view::npos)
            return false;
        const std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
        if (ent == "lt")
            out->push_back('<');
        else if (ent == "gt")
            out->push_back('>');
        else if (ent == "amp")
            out->push_back('&');
        else if (ent == "quot")
            out->push_back('"');
        else if (ent == "apos")
            out->push_back('\'');
        else if (ent.size() > 1 && ent[0] == '#') {
            const bool hex = ent[1] == 'x';
            const std::string digits(ent.substr(hex ? 2 : 1));
            char *endp = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &endp, hex ? 16 : 10);
            // Code point 0 and values above 0x10FFFF are rejected, as is any trailing non-digit
            // left by strtoul. For example, "&#x41;" parses "41" in base 16.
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

bool XmlScanner::attribute(std::string_view name, std::string *value) const
{
    // The attribute text is parsed again on each call, walking name="value" pairs in order. Either
    // quote character is accepted, and the first pair whose local name matches wins.
    std::string_view s = m_rawAttributes;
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
        // A malformed pair stops the search and returns false, even if the wanted attribute comes
        // later.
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
    // Once failed, the scanner stays failed.
    if (!m_error.empty())
        return Token::Error;
    if (!m_started) {
        m_started = true;
        // This check runs only on the first call, so the mark is skipped only at the very start of
        // the stream.
        if (ensure(3) && std::memcmp(m_buf.data() + m_pos, "\xEF\xBB\xBF", 3) == 0)
            m_pos += 3; // UTF-8 byte order mark
    }
    // This completes a self-closing tag: its name was pushed in startTag and comes off the stack
    // here.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_stack.pop_back();
        return Token::EndElement;
    }
    // A long CDATA section is returned in pieces, and this resumes it.
    if (m_inCdata)
        return cdataPiece();
    for (;;) {
        // m_tokenLine is the line where the token starts.
        m_tokenLine = m_line;
        if (!ensure(1)) {
            if (!m_stack.empty())
                return fail("unexpected end of document inside <" + quoted(m_stack.back()) + ">");
            if (!m_sawRoot)
                return fail("no root element");
            return Token::EndOfDocument;
        }
        const char *p = m_buf.data() + m_pos;
        if (*p != '<') {
            // Text up to the next tag, in pieces when very long.
            const char *lt = static_cast<const char *>(std::memchr(p, '<', m_end - m_pos));
            // The buffer is refilled until a '<' appears or the window reaches kMaxMarkupBytes.
            // Very long text therefore arrives as several Text tokens.
            while (!lt && !m_eof && m_end - m_pos < kMaxMarkupBytes && fill()) {
                p = m_buf.data() + m_pos;
                lt = static_cast<const char *>(std::memchr(p, '<', m_end - m_pos));
            }
            p = m_buf.data() + m_pos;
            const std::size_t n = lt ? static_cast<std::size_t>(lt - p) : m_end - m_pos;
            const std::string_view raw(p, n);
            if (m_stack.empty()) {
                // Outside the root only whitespace may appear between markup, and it is dropped.
                if (std::any_of(raw.begin(), raw.end(), [](char c) { return !isSpace(c); }))
                    return fail("text outside the root element");
                consume(n);
                continue;
            }
            if (!decode(raw, &m_text))
                return fail("bad entity reference");
            consume(n);
            return Token::Text;
        }
        if (!ensure(2))
            return fail("unexpected end of document");
        p = m_buf.data() + m_pos;
        if (p[1] == '/')
            return endTag();
        if (p[1] == '?') {
            if (!skipUntil("?>"))
                return fail("unterminated processing instruction");
            continue;
        }
        if (p[1] == '!') {
            // The result is not checked, so head may be shorter than 9 bytes near the end of the
            // stream. The comparisons below then simply fail to match.
            ensure(9);
            p = m_buf.data() + m_pos;
            // The first 4 bytes of head are enough to tell a comment; CDATA and DOCTYPE need all
            // 9.
            const std::string_view head(p, std::min<std::size_t>(9, m_end - m_pos));
            if (head.substr(0, 4) == "<!--") {
                if (!skipUntil("-->"))
                    return fail("unterminated comment");
                continue;
            }
            if (head == "<![CDATA[") {
                if (m_stack.empty())
                    return fail("CDATA outside the root element");
                consume(9);
                m_inCdata = true;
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
    m_tokenLine = m_line;
    for (;;) {
        const std::string_view avail(m_buf.data() + m_pos, m_end - m_pos);
        const std::size_t at = avail.find("]]>");
        if (at != std::string_view::npos) {
            m_text.assign(avail.substr(0, at));
            consume(at + 3);
            m_inCdata = false;
            return Token::Text;
        }
        // A piece is handed out when the window reaches kMaxMarkupBytes or no more can be read.
        // The last 2 bytes are held back, and m_inCdata stays set so the next call continues the
        // section.
        if (avail.size() >= kMaxMarkupBytes || !fill()) {
            // At the end of the stream with fewer than 3 bytes left, the "]]>" can no longer come.
            if (avail.size() < 3)
                return fail("unterminated CDATA section");
            // Keep the last bytes: the terminator may straddle the refill.
            const std::size_t take = avail.size() - 2;
            m_text.assign(avail.substr(0, take));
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
        // i counts from m_pos, and fill() moves the window to offset 0, so i keeps pointing at the
        // same byte after a refill.
        if (m_pos + i >= m_end) {
            // A tag is limited to kMaxMarkupBytes bytes, which also stops a quote that never
            // closes from growing without end.
            if (m_end - m_pos >= kMaxMarkupBytes || !fill())
                return fail("unterminated start tag");
            continue;
        }
        const char c = m_buf[m_pos + i];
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
    const std::string_view tag(m_buf.data() + m_pos + 1, i - 1);
    std::size_t n = 0;
    while (n < tag.size() && isNameChar(tag[n]))
        ++n;
    // This check also catches "<>", so tag is never empty where tag.back() is read below.
    if (n == 0)
        return fail("bad element name");
    if (n > kMaxNameBytes)
        return fail("element name longer than " + std::to_string(kMaxNameBytes) + " bytes");
    if (m_stack.size() >= kMaxDepth)
        return fail("elements nested deeper than " + std::to_string(kMaxDepth));
    // A trailing '/' marks a self-closing tag; it is cut from the attribute text, and m_pendingEnd
    // makes the next call yield the end token.
    const bool empty = tag.back() == '/';
    const std::string_view name = tag.substr(0, n);
    m_rawAttributes.assign(tag.substr(n, tag.size() - n - (empty ? 1 : 0)));
    // Attributes must be separated from the name by whitespace, so "<a=1>" fails here.
    if (!m_rawAttributes.empty() && !isSpace(m_rawAttributes.front()))
        return fail("bad element name");
    // Once the first root has closed, the stack is empty again and any further element is
    // rejected.
    if (m_stack.empty() && m_sawRoot)
        return fail("a second root element");
    m_sawRoot = true;
    // The stack keeps the full prefixed name, so the end tag must match it including the prefix.
    m_stack.emplace_back(name);
    m_localName.assign(localPart(name));
    consume(i + 1);
    m_pendingEnd = empty;
    return Token::StartElement;
}

XmlScanner::Token XmlScanner::endTag()
{
    std::size_t i = 2;
    for (;;) {
        if (m_pos + i >= m_end) {
            if (m_end - m_pos >= kMaxMarkupBytes || !fill())
                return fail("unterminated end tag");
            continue;
        }
        // Unlike a start tag, an end tag is scanned to the first '>' with no quote handling, under
        // the same size limit.
        if (m_buf[m_pos + i] == '>')
            break;
        ++i;
    }
    std::string_view name(m_buf.data() + m_pos + 2, i - 2);
    // Trailing whitespace is allowed, as in "</a >". Leading whitespace is not trimmed, so "</ a>"
    // mismatches.
    while (!name.empty() && isSpace(name.back()))
        name.remove_suffix(1);
    if (m_stack.empty() || m_stack.back() != name)
        return fail("mismatched end tag </" + quoted(name) + ">" +
                    (m_stack.empty() ? std::string() : ", expected </" + quoted(m_stack.back()) + ">"));
    // m_localName is updated so the end token reports the same local name as its start.
    m_localName.assign(localPart(name));
    m_stack.pop_back();
    consume(i + 1);
    return Token::EndElement;
}

} // namespace kestrava
