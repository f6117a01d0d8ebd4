#include <gadgets/web_fetcher.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include <qf/log.hpp>
#include <qf/system_proxy.hpp>
#include <qf/url.hpp>

namespace gadgets {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one exchange gathered: the body while the status was 200, and
// whether the body outgrew the limit.
struct Exchange {
    CURL* curl = nullptr;
    std::size_t limit = 0;
    std::string body;
    bool too_much = false;
};

std::size_t take_chunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    long status = 0;
    curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
    // Only a 200 answer's body is wanted; stopping early spares reading the
    // rest of an error page or a redirect's.
    if (status != 200) return 0;
    x->body.append(data, size * count);
    if (x->body.size() > x->limit) {
        x->too_much = true;
        return 0;
    }
    return size * count;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a redirect may be followed: https, to a named host, on the port the
// request itself used (no port for the real sites).
bool may_follow(const qf::Url& from, const char* to, const std::vector<std::string>& hosts) {
    if (!to) return false;
    auto url = qf::parse_url(to);
    if (!url || url->scheme != "https" || url->host_type != qf::HostType::domain) return false;
    if (url->has_credentials() || url->port != from.port) return false;
    return std::find(hosts.begin(), hosts.end(), url->host) != hosts.end();
}

}  // namespace

qf::Result<std::string> SelfTestFetcher::fetch_bytes(const FetchRequest&, Deadline) {
    return qf::fail(std::string(k_selftest_offline));
}

LiveFetcher::LiveFetcher(LiveFetcherOptions options) : m_options(std::move(options)) {
    if (!m_options.proxy_for) m_options.proxy_for = qf::system_proxy_for;
}

qf::Result<std::string> LiveFetcher::fetch_bytes(const FetchRequest& request, Deadline deadline) {
    init_curl_once();
    CurlPtr curl(curl_easy_init());
    if (!curl) return qf::fail(std::string("the HTTPS client couldn't be made"));
    CURL* c = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    Exchange x;
    x.curl = c;
    x.limit = request.limit;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    // No signals: the client runs on pool threads of a program that has
    // its own uses for them, and name lookups must not raise SIGALRM.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Redirects are followed here, one by one, so each is checked first.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_chunk);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    const std::string ca = m_options.ca_file ? m_options.ca_file->string() : std::string();
    if (m_options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());

    std::string link = request.link;
    auto first = qf::parse_url(link);
    if (!first) return qf::fail(first.error());
    for (int hop = 0;; ++hop) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return qf::fail(std::string(k_took_too_long));
        // An empty proxy text keeps libcurl off the proxy variables of the
        // environment: the system's settings alone decide.
        const std::string proxy = m_options.proxy_for(link).value_or(std::string());
        curl_easy_setopt(c, CURLOPT_URL, link.c_str());
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        x.body.clear();
        x.too_much = false;
        error_text[0] = '\0';
        const CURLcode code = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (x.too_much) return qf::fail(std::string(k_sent_too_much));
        if (code == CURLE_OPERATION_TIMEDOUT) return qf::fail(std::string(k_took_too_long));
        if (status != 0 && status != 200) {
            const char* to = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &to);
            if (is_redirect(status) && hop < request.redirects && may_follow(*first, to, request.redirect_hosts)) {
                link = to;
                continue;
            }
            return qf::fail(qf::fill(k_site_answered, status));
        }
        if (code != CURLE_OK) return qf::fail(std::string(error_text[0] ? error_text : curl_easy_strerror(code)));
        return std::move(x.body);
    }
}

std::shared_ptr<WebFetcher> new_web_fetcher(const qf::AppInfo& info, const qf::AppPaths& paths) {
    if (paths.selftest_root) return std::make_shared<SelfTestFetcher>();
    LiveFetcherOptions options;
    options.user_agent = info.name;
    return std::make_shared<LiveFetcher>(std::move(options));
}

std::optional<std::string> fetch_with_deadline(WebFetcher& fetcher, const FetchRequest& request,
                                               Deadline deadline) {
    if (Clock::now() >= deadline) {
        qf::log("video", k_took_too_long);
        return std::nullopt;
    }
    auto got = fetcher.fetch_bytes(request, deadline);
    if (!got) {
        qf::log("video", got.error());
        return std::nullopt;
    }
    if (got->size() > request.limit) return std::nullopt;
    return std::move(*got);
}

}  // namespace gadgets
