/*
 * Parses one HTTP/1.0 or 1.1 request from the front of a byte buffer and builds plain-text
 * responses. The caller passes the whole buffer again each time more bytes arrive.
 * parseHttpRequest then reports one of three things: a complete request with the number of bytes
 * it used, a need for more data, or a failure carrying the status and reason to answer with. Only
 * GET and POST with an optional Content-Length body are accepted. Header names are matched without
 * regard to ASCII case.
 */
#include "intake/http_request.h"

#include <charconv>
#include <string>

namespace kestrava {

namespace {

// Compares byte by byte, folding only ASCII A-Z to lower case. All other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Strips spaces and tabs at both ends, and a CR at the end left by CRLF line endings.
std::string_view trimSpaces(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Looks for token among comma-separated items, ignoring case and surrounding blanks. For example,
// "keep-alive, Close" contains "close".
bool containsToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (iequals(trimSpaces(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

HttpParse failed(int status, const char *reason)
{
    HttpParse p;
    p.state = HttpParse::State::Failed;
    p.status = status;
    p.reason = reason;
    return p;
}

} // namespace

HttpParse parseHttpRequest(std::string_view data)
{
    // Blank lines before a request are allowed (and skipped) by HTTP/1.1.
    std::size_t start = 0;
    // At most four such bytes are skipped, and they are counted in consumed.
    while (start < data.size() && start < 4 && (data[start] == '\r' || data[start] == '\n'))
        ++start;
    // Only the first kMaxHeaderBytes are searched for the end of the head. Whichever of CRLF CRLF
    // and LF LF comes first ends it.
    const std::string_view window = data.substr(start, kMaxHeaderBytes);
    const std::size_t end = window.find("\r\n\r\n");
    const std::size_t endLf = window.find("\n\n");
    std::size_t headEnd = std::string_view::npos, bodyAt = 0;
    if (end != std::string_view::npos && (endLf == std::string_view::npos || end < endLf)) {
        headEnd = end;
        bodyAt = end + 4;
    } else if (endLf != std::string_view::npos) {
        headEnd = endLf;
        bodyAt = endLf + 2;
    }
    // With no end of head found, more data is awaited unless the limit is already filled, since
    // such a head can no longer fit.
    if (headEnd == std::string_view::npos) {
        if (data.size() - start >= kMaxHeaderBytes)
            return failed(431, "request line and headers over 8 KiB");
        return {};
    }
    const std::string_view head = window.substr(0, headEnd);

    HttpParse p;
    std::size_t lineEnd = head.find('\n');
    std::string_view line = trimSpaces(head.substr(0, lineEnd));
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // The request line must be method, target and version split by single spaces. For example,
    // "GET /?id=7 HTTP/1.1" gives method GET and target "/?id=7". A leading space or a third space
    // is rejected.
    if (sp1 == 0 || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return failed(400, "malformed request line");
    p.request.method = line.substr(0, sp1);
    p.request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return failed(505, "only HTTP/1.0 and HTTP/1.1");
    if (p.request.target.empty())
        return failed(400, "malformed request line");
    // HTTP/1.1 defaults to keep-alive and HTTP/1.0 to close. A Connection header can change this,
    // and close wins when both tokens appear.
    p.request.keepAlive = version == "HTTP/1.1";

    bool haveLength = false;
    std::size_t length = 0;
    while (lineEnd != std::string_view::npos) {
        const std::size_t from = lineEnd + 1;
        lineEnd = head.find('\n', from);
        line = head.substr(from, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::size_t colon = line.find(':');
        // A line that starts with a blank would continue the previous header. Such folding is
        // refused, as are lines without a name.
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
            return failed(400, "malformed header");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimSpaces(line.substr(colon + 1));
        if (iequals(name, "content-length")) {
            std::size_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || ec == std::errc::result_out_of_range)
                return failed(413, "body over 64 KiB");
            // Trailing non-digits fail. A repeated Content-Length is accepted only if it has the
            // same value.
            if (ec != std::errc() || ptr != value.data() + value.size() || (haveLength && n != length))
                return failed(400, "bad Content-Length");
            haveLength = true;
            length = n;
        } else if (iequals(name, "transfer-encoding")) {
            return failed(501, "only bodies with a Content-Length are accepted");
        } else if (iequals(name, "content-type")) {
            p.request.contentType = value;
        } else if (iequals(name, "connection")) {
            if (containsToken(value, "close"))
                p.request.keepAlive = false;
            else if (containsToken(value, "keep-alive"))
                p.request.keepAlive = true;
        }
    }
    // The method is checked after the headers, so a malformed header gets 400 even for an
    // unsupported method.
    if (p.request.method != "GET" && p.request.method != "POST")
        return failed(405, "only GET and POST");
    if (length > kMaxBodyBytes)
        return failed(413, "body over 64 KiB");
    const std::size_t bodyStart = start + bodyAt;
    // The head is complete but the body has not fully arrived, so nothing is consumed yet.
    if (data.size() - bodyStart < length)
        return {};
    p.request.body = data.substr(bodyStart, length);
    p.consumed = bodyStart + length;
    p.state = HttpParse::State::Complete;
    return p;
}

const char *httpReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// Always answers as HTTP/1.1 with a text body. For example, (404, "unknown device\n", true) gives
// "HTTP/1.1 404 Not Found", Content-Length 15 and no Connection header.
std::string httpResponse(int status, std::string_view body, bool keepAlive)
{
    std::string out = "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += httpReasonPhrase(status);
    out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace kestrava
