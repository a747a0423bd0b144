// HTTP(S) GET of one tile with libcurl: TLS verified, http and https only
// (redirects included), connect and total timeouts, a bounded number of
// redirects and a bounded body. The stop flag is polled every 50 ms, so a
// stalled transfer ends within about that time once it is set.
#pragma once

#include <cstdint>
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
};

struct FetchResult {
    enum class Outcome { Http, NetworkError, Stopped, TooLarge } outcome = Outcome::NetworkError;
    int httpStatus = 0;              // with Outcome::Http
    std::vector<unsigned char> body; // with Outcome::Http
    int64_t maxAgeSeconds = -1;      // from Cache-Control max-age or Expires; -1 unknown
};

class Downloader {
public:
    Downloader();
    ~Downloader();
    Downloader(const Downloader &) = delete;
    Downloader &operator=(const Downloader &) = delete;

    FetchResult fetch(const std::string &url, const FetchOptions &options, const int32_t *stopFlag);

private:
    struct Session; // a multi handle with its easy handle; keeps connections alive
    Session *takeSession();
    void returnSession(Session *session);

    std::mutex mutex_;
    std::vector<Session *> idle_;
    bool globalInitOk_ = false;
};

} // namespace tilnova
