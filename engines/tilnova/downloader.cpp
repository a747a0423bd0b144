#include "downloader.h"

#include "stop_flag.h"

#include <curl/curl.h>

#include <charconv>
#include <ctime>
#include <string_view>

namespace tilnova {

namespace {

constexpr size_t kMaxIdleSessions = 2;
constexpr int kPollMs = 50;

struct Body {
    std::vector<unsigned char> *bytes;
    int64_t limit;
    bool tooLarge = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<Body *>(user);
    const size_t n = size * count;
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
    if (curl_easy_header(easy, "Expires", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h) {
        const time_t expires = curl_getdate(h->value, nullptr);
        const time_t now = std::time(nullptr);
        if (expires > 0)
            return expires > now ? int64_t(expires - now) : 0;
    }
    return -1;
}

} // namespace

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
    globalInitOk_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

Downloader::~Downloader()
{
    for (Session *s : idle_)
        delete s;
    idle_.clear();
    if (globalInitOk_)
        curl_global_cleanup();
}

Downloader::Session *Downloader::takeSession()
{
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            Session *s = idle_.back();
            idle_.pop_back();
            return s;
        }
    }
    auto *s = new Session;
    s->multi = curl_multi_init();
    s->easy = curl_easy_init();
    if (!s->multi || !s->easy) {
        delete s;
        return nullptr;
    }
    return s;
}

void Downloader::returnSession(Session *session)
{
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleSessions)
        idle_.push_back(session);
    else
        delete session;
}

FetchResult Downloader::fetch(const std::string &url, const FetchOptions &options,
                              const int32_t *stopFlag)
{
    FetchResult result;
    if (!globalInitOk_)
        return result;
    if (stopRequested(stopFlag)) {
        result.outcome = FetchResult::Outcome::Stopped;
        return result;
    }
    Session *session = takeSession();
    if (!session)
        return result;
    CURL *easy = session->easy;
    curl_easy_reset(easy);

    Body body{&result.body, options.maxBodyBytes};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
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
    } else if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.outcome = FetchResult::Outcome::TooLarge;
    }
    if (!multiFailed || running == 0)
        curl_multi_remove_handle(session->multi, easy);
    if (result.outcome != FetchResult::Outcome::Http)
        result.body.clear();
    // A session whose transfer was cut off is not reused.
    if (stopped || multiFailed)
        delete session;
    else
        returnSession(session);
    return result;
}

} // namespace tilnova
