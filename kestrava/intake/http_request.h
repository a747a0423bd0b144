// One HTTP/1.1 request read from the front of a connection's bytes, with the
// limits a server on a network needs: the request line and headers at most
// kMaxHeaderBytes, a body (Content-Length only) at most kMaxBodyBytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrava {

struct HttpRequest {
    std::string_view method;
    std::string_view target; // path and query, as sent
    std::string_view contentType;
    std::string_view body;
    bool keepAlive = true;
};

struct HttpParse {
    enum class State { Incomplete, Complete, Failed };
    State state = State::Incomplete;
    HttpRequest request; // views into the parsed bytes (Complete)
    std::size_t consumed = 0; // bytes of the request (Complete)
    int status = 0; // the answer for a Failed request (400, 405, 413, 431, 501, 505)
    const char *reason = ""; // why, for the answer's body
};

inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// Parses the request at the front of data. Incomplete: wait for more bytes
// (data never needs to grow past kMaxHeaderBytes + kMaxBodyBytes for it).
HttpParse parseHttpRequest(std::string_view data);

// The status line and headers of an answer with a short text body.
std::string httpResponse(int status, std::string_view body, bool keepAlive);
const char *httpReasonPhrase(int status);

} // namespace kestrava
