/*
 * Fetches tiles over HTTP or HTTPS with libcurl, one blocking fetch per calling thread. A fetch
 * takes a Session, holding a multi handle and an easy handle, from a pool keyed by scheme, host
 * and port and guarded by m_mutex. The pool caps concurrent transfers per host at
 * kConnectionsPerHost and keeps at most kMaxIdleSessions idle sessions in all. The transfer runs
 * in a perform and poll loop, so the stop flag is checked every kPollMs. Afterwards the session
 * goes back to the pool or is deleted, and m_turnFreed wakes waiting fetches.
 */
#include "downloader.h"

#include "stop_flag.h"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>

namespace tilnova {

namespace {

// Sessions kept for later tiles, all hosts together (a source spread over
// four host names keeps two for each).
constexpr size_t kMaxIdleSessions = 16;
// How often the stop flag and the deadline are checked, both while a transfer runs and while
// waiting for a turn.
constexpr int kPollMs = 50;

// Where writeBody appends the response and the byte limit it enforces. tooLarge tells an overflow
// apart from other failures.
struct Body {
    std::vector<unsigned char> *bytes;
    int64_t limit;
    bool tooLarge = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<Body *>(user);
    const size_t n = size * count;
    // The limit is checked before appending, so the body never exceeds it. With limit 100, 90
    // bytes held and a chunk of 20, the 110 bytes are refused.
    if (static_cast<int64_t>(body->bytes->size() + n) > body->limit) {
        body->tooLarge = true;
        return 0; // makes libcurl fail the transfer
    }
    body->bytes->insert(body->bytes->end(), data, data + n);
    return n;
}

int64_t headerMaxAge(CURL *easy)
{
    struct curl_header *h = nullptr;
    // The index 0 header of the last request, so after redirects the final response counts. Only
    // digits right after "max-age=" are taken.
    if (curl_easy_header(easy, "Cache-Control", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h) {
        const std::string_view value(h->value);
        const size_t at = value.find("max-age=");
        if (at != std::string_view::npos) {
            int64_t seconds = -1;
            const char *begin = value.data() + at + 8;
            auto [end, ec] = std::from_chars(begin, value.data() + value.size(), seconds);
            if (ec == std::errc() && end != begin && seconds >= 0)
                return seconds;
        }
    }
    // Falls back to Expires minus the current time, with 0 once that time has passed. The result
    // is -1 when neither header gives a value.
    if (curl_easy_header(easy, "Expires", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h) {
        const time_t expires = curl_getdate(h->value, nullptr);
        const time_t now = std::time(nullptr);
        if (expires > 0)
            return expires > now ? int64_t(expires - now) : 0;
    }
    return -1;
}

// Empty when the last response lacks the header.
std::string headerValue(CURL *easy, const char *name)
{
    struct curl_header *h = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
        return h->value;
    return {};
}

// "scheme://name:port" of a URL, the unit of the connection limit; empty
// when the URL does not parse.
std::string hostOf(const std::string &url)
{
    CURLU *u = curl_url();
    if (!u)
        return {};
    std::string key;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        key = std::string(scheme) + "://" + host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return key;
}

} // namespace

// Owns both handles; the easy handle is cleaned up before its multi handle.
struct Downloader::Session {
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    ~Session()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
    }
};

Downloader::Downloader()
{
    // fetch refuses to run when this init failed, and the destructor calls the matching cleanup
    // only in that case.
    m_globalInitOk = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

Downloader::~Downloader()
{
    for (auto &[name, host] : m_hosts)
        for (Session *s : host.idle)
            delete s;
    m_hosts.clear();
    if (m_globalInitOk)
        curl_global_cleanup();
}

// Reserves a turn by raising busy even when no idle session exists; a new session is then built
// outside the lock. While the host is full, it waits on m_turnFreed in kPollMs slices until a turn
// frees, the stop flag is set, or waitMs passes. The host entry made by the lookup is erased again
// when giving up if it is unused.
Downloader::Session *Downloader::takeSession(const std::string &hostName, const int32_t *stopFlag, int waitMs,
                                             bool *stopped)
{
    *stopped = false;
    Session *s = nullptr;
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            Host &host = m_hosts[hostName];
            if (host.busy < kConnectionsPerHost) {
                ++host.busy;
                if (!host.idle.empty()) {
                    s = host.idle.back();
                    host.idle.pop_back();
                    --m_idleSessions;
                }
                break;
            }
            *stopped = stopRequested(stopFlag);
            if (*stopped || std::chrono::steady_clock::now() >= deadline) {
                if (host.busy == 0 && host.idle.empty())
                    m_hosts.erase(hostName);
                return nullptr;
            }
            m_turnFreed.wait_for(lock, std::chrono::milliseconds(kPollMs));
        }
    }
    if (s)
        return s;
    s = new Session;
    s->multi = curl_multi_init();
    s->easy = curl_easy_init();
    if (!s->multi || !s->easy) {
        // Handing the turn back with reusable false releases it, wakes waiters, and deletes the
        // half-built session.
        returnSession(hostName, s, false);
        return nullptr;
    }
    return s;
}

void Downloader::returnSession(const std::string &hostName, Session *session, bool reusable)
{
    {
        std::lock_guard lock(m_mutex);
        Host &host = m_hosts[hostName];
        --host.busy;
        // Keeps the session only when reusable and while fewer than kMaxIdleSessions are idle over
        // all hosts; otherwise it is deleted below.
        if (reusable && m_idleSessions < kMaxIdleSessions) {
            host.idle.push_back(session);
            ++m_idleSessions;
            session = nullptr;
        }
        // Hosts with no transfer and no idle session are removed from the map.
        if (host.busy == 0 && host.idle.empty())
            m_hosts.erase(hostName);
    }
    // Waiters on every host share one condition, so all of them wake and recheck.
    m_turnFreed.notify_all();
    delete session; // outside the lock: closing a connection may take a moment
}

FetchResult Downloader::fetch(const std::string &url, const FetchOptions &options, const int32_t *stopFlag)
{
    FetchResult result;
    if (!m_globalInitOk)
        return result;
    if (stopRequested(stopFlag)) {
        result.outcome = FetchResult::Outcome::Stopped;
        return result;
    }
    const std::string host = hostOf(url);
    if (host.empty())
        return result;
    bool stoppedWaiting = false;
    // The wait for a turn is bounded by the transfer timeout. Running out gives Busy, and a stop
    // request gives Stopped.
    Session *session = takeSession(host, stopFlag, options.totalTimeoutMs, &stoppedWaiting);
    if (!session) {
        result.outcome = stoppedWaiting ? FetchResult::Outcome::Stopped : FetchResult::Outcome::Busy;
        return result;
    }
    CURL *easy = session->easy;
    // Clears the options of the session's previous transfer.
    curl_easy_reset(easy);

    struct curl_slist *headers = nullptr;
    if (!options.ifNoneMatch.empty())
        headers = curl_slist_append(headers, ("If-None-Match: " + options.ifNoneMatch).c_str());
    if (!options.ifModifiedSince.empty())
        headers = curl_slist_append(headers, ("If-Modified-Since: " + options.ifModifiedSince).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    Body body{&result.body, options.maxBodyBytes};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only HTTP and HTTPS, for the URL and for every redirect, with certificate and host checks
    // on. NOSIGNAL keeps libcurl from using signals for timeouts in threaded callers.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(options.maxRedirects));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(options.totalTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // Lets libcurl refuse an announced size over the limit; writeBody enforces the same limit
    // while data arrives.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBodyBytes));

    bool stopped = false;
    bool multiFailed = curl_multi_add_handle(session->multi, easy) != CURLM_OK;
    int running = multiFailed ? 0 : 1;
    while (running) {
        if (stopRequested(stopFlag)) {
            stopped = true;
            break;
        }
        if (curl_multi_perform(session->multi, &running) != CURLM_OK) {
            multiFailed = true;
            break;
        }
        if (running && curl_multi_poll(session->multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            multiFailed = true;
            break;
        }
    }
    CURLcode code = CURLE_FAILED_INIT;
    int pending = 0;
    // Takes the result of this easy handle. It stays CURLE_FAILED_INIT when no completion message
    // came, for example after a stop.
    while (CURLMsg *msg = curl_multi_info_read(session->multi, &pending)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
            code = msg->data.result;
    }
    if (stopped) {
        result.outcome = FetchResult::Outcome::Stopped;
    } else if (!multiFailed && code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        result.outcome = FetchResult::Outcome::Http;
        result.httpStatus = static_cast<int>(status);
        result.maxAgeSeconds = headerMaxAge(easy);
        result.etag = headerValue(easy, "ETag");
        result.lastModified = headerValue(easy, "Last-Modified");
        if (result.lastModified.empty())
            result.lastModified = headerValue(easy, "Date"); // the time of this copy
    } else if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.outcome = FetchResult::Outcome::TooLarge;
    }
    if (!multiFailed || running == 0)
        curl_multi_remove_handle(session->multi, easy);
    // Partial data from a stopped, refused or failed transfer is not returned.
    if (result.outcome != FetchResult::Outcome::Http)
        result.body.clear();
    // The header list is detached from the easy handle before it is freed.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    // A session whose transfer was cut off is not reused.
    returnSession(host, session, !stopped && !multiFailed);
    return result;
}

} // namespace tilnova
