// HTTP(S) GET of one tile with libcurl: TLS verified, http and https only
// (redirects included), connect and total timeouts, a bounded number of
// redirects and a bounded body. The stop flag is polled every 50 ms, so a
// stalled transfer ends within about that time once it is set.
//
// At most kConnectionsPerHost transfers run at once to one host (scheme,
// name and port), however many threads ask: the others wait for a turn.
// Each turn owns a session that keeps its connection alive, so a host sees
// at most that many connections, reused from tile to tile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tilnova {

struct FetchOptions {
    std::string userAgent;
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 30000;
    int maxRedirects = 5;
    int64_t maxBodyBytes = int64_t{4} << 20;
    // Validators of the cached copy: a conditional request, 304 when unchanged.
    std::string ifNoneMatch;
    std::string ifModifiedSince;
};

struct FetchResult {
    // Busy: no turn for the host came within the total timeout; nothing was sent.
    enum class Outcome { Http, NetworkError, Stopped, TooLarge, Busy } outcome = Outcome::NetworkError;
    int httpStatus = 0; // with Outcome::Http
    std::vector<unsigned char> body; // with Outcome::Http
    int64_t maxAgeSeconds = -1; // from Cache-Control max-age or Expires; -1 unknown
    std::string etag; // validators of the body, empty when not sent
    std::string lastModified; // Last-Modified, else the reply's Date
};

class Downloader {
public:
    Downloader();
    ~Downloader();
    Downloader(const Downloader &) = delete;
    Downloader &operator=(const Downloader &) = delete;

    FetchResult fetch(const std::string &url, const FetchOptions &options, const int32_t *stopFlag);

    static constexpr int kConnectionsPerHost = 2;

private:
    struct Session; // a multi handle with its easy handle; keeps connections alive
    struct Host {
        int busy = 0;
        std::vector<Session *> idle;
    };
    Session *takeSession(const std::string &host, const int32_t *stopFlag, int waitMs, bool *stopped);
    void returnSession(const std::string &host, Session *session, bool reusable);

    std::mutex m_mutex;
    std::condition_variable m_turnFreed;
    std::map<std::string, Host> m_hosts;
    size_t m_idleSessions = 0;
    bool m_globalInitOk = false;
};

} // namespace tilnova
