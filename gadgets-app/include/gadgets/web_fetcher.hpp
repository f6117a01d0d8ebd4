#pragma once
// The gadgets module's only way online. Every request passes a WebFetcher,
// so a self-test run never touches the network, and fetch_with_deadline,
// which bounds each request by a deadline the caller shares between the
// requests of one lookup and turns every failure into a quiet absence of an
// answer with a log line under "video".
//
// Fetches block the calling thread (run them on the blocking pool) and end
// by their deadline at the latest. Only https links are fetched, whatever a
// caller or a redirect asks for. The fetchers keep no state: one may serve
// several threads at once.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qf/app_info.hpp>
#include <qf/common.hpp>

namespace gadgets {

using Deadline = std::chrono::steady_clock::time_point;

// What the log says for each way a fetch can fail (besides the HTTPS
// client's own words).
inline constexpr std::string_view k_took_too_long = "the site took too long";
inline constexpr std::string_view k_sent_too_much = "the site sent too much";
inline constexpr std::string_view k_site_answered = "the site answered {}";
inline constexpr std::string_view k_selftest_offline = "the self-test doesn't go online";

struct FetchRequest {
    std::string link;
    // The largest body accepted, in bytes; a body of exactly this size is.
    std::size_t limit = 0;
    // How many redirects may be followed, each only to an https link whose
    // host is a domain name in redirect_hosts, on the port of the request.
    // A redirect that may not be followed ends the fetch with its status.
    int redirects = 0;
    std::vector<std::string> redirect_hosts;
};

class WebFetcher {
public:
    virtual ~WebFetcher() = default;
    // The body of a 200 answer, or the reason in a few words:
    // k_took_too_long when the deadline passed, k_site_answered with any
    // other final status, k_sent_too_much past the limit, else the client's
    // own error text.
    virtual qf::Result<std::string> fetch_bytes(const FetchRequest& request, Deadline deadline) = 0;
};

// Never goes online: every fetch answers k_selftest_offline at once.
class SelfTestFetcher final : public WebFetcher {
public:
    qf::Result<std::string> fetch_bytes(const FetchRequest& request, Deadline deadline) override;
};

// The system's proxy for a link (see qf/system_proxy.hpp); nothing connects
// directly.
using ProxyLookup = std::function<std::optional<std::string>(const std::string& link)>;

struct LiveFetcherOptions {
    std::string user_agent = "Partwise";
    // Empty: the system's settings (qf::system_proxy_for).
    ProxyLookup proxy_for;
    // Tests only: trust this CA (a PEM file) for the server's certificate
    // in place of the system's store.
    std::optional<std::filesystem::path> ca_file;
};

// HTTPS through libcurl on the system's TLS, a new client for every fetch,
// no signals (safe on any thread), the system's proxy.
class LiveFetcher final : public WebFetcher {
public:
    explicit LiveFetcher(LiveFetcherOptions options = {});
    qf::Result<std::string> fetch_bytes(const FetchRequest& request, Deadline deadline) override;

private:
    LiveFetcherOptions m_options;
};

// The fetcher the gadgets module holds: SelfTestFetcher under a self-test
// root, else a LiveFetcher whose User-Agent is the app's display name.
std::shared_ptr<WebFetcher> new_web_fetcher(const qf::AppInfo& info, const qf::AppPaths& paths);

// The body, or nothing with the reason logged under "video". A deadline
// already passed sends no request ("the site took too long"); a body over
// the limit is dropped whatever the fetcher did.
std::optional<std::string> fetch_with_deadline(WebFetcher& fetcher, const FetchRequest& request,
                                               Deadline deadline);

}  // namespace gadgets
