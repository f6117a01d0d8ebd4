// The live fetcher against an HTTPS server of the test's own on the loopback
// address, trusted through a throwaway certificate authority.

#include <gadgets/web_fetcher.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qf/log.hpp>

#include "temp_dir.hpp"
#include "tls_test_server.hpp"

namespace {

using gadgets::FetchRequest;
using gadgets::LiveFetcher;
using gadgets::LiveFetcherOptions;
using qf::test::TlsTestServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The body limit, in bytes, that the fixture's fetches use unless a test gives its own. The size
// cases are built around it: 1000 passes, 1001 fails, and the far case sends 100000.
constexpr std::size_t k_limit = 1000;

// Each test gets a new folder and server, so the list of requests starts empty. Within a test that
// list keeps growing from fetch to fetch, while `fetch` builds a new LiveFetcher per call and
// carries nothing over from the last one.
class LiveFetch : public ::testing::Test {
protected:
    LiveFetch() : m_server(m_dir.path()) {}

    LiveFetcherOptions options() const {
        LiveFetcherOptions o;
        o.ca_file = m_server.ca_file();
        // Answering no proxy sends the requests straight to the loopback server, whatever proxy
        // the machine running the tests has set.
        o.proxy_for = [](const std::string&) { return std::optional<std::string>(); };
        return o;
    }

    // Turns the relative `time` into the absolute deadline that fetch_bytes takes, counted from
    // after the fetcher is built. With the default of 0 redirects, a 302 comes back as an error,
    // and "localhost" is the one host allowed.
    qf::Result<std::string> fetch(const std::string& path, std::size_t limit = k_limit, int redirects = 0,
                                  Clock::duration time = 5s) {
        LiveFetcher fetcher(options());
        FetchRequest request{m_server.url(path), limit, redirects, {"localhost"}};
        return fetcher.fetch_bytes(request, Clock::now() + time);
    }

    // The targets of the requests received so far in this test, in the order the server lists
    // them, including those of earlier fetches.
    std::vector<std::string> paths_asked() const {
        std::vector<std::string> out;
        for (const auto& r : m_server.requests()) out.push_back(r.target);
        return out;
    }

    // Must stay declared before m_server: members are built in declaration order and the server's
    // constructor takes this folder's path. Destruction runs the other way, so the server is gone
    // before the folder is.
    qf::test::TempDir m_dir{"qf-fetch"};
    TlsTestServer m_server;
};

// The limit is inclusive, and it has to hold both when the server announces a length and when it
// doesn't, where the size shows only as the bytes arrive.
TEST_F(LiveFetch, AnswersTheBodyOfA200WithinTheLimit) {
    struct Case {
        const char* what;
        std::size_t size;
        bool with_length;
        const char* want_error;  // nullptr: the body comes back
    };
    const Case cases[] = {
        {"exactly the limit", k_limit, true, nullptr},
        {"exactly the limit, no length given", k_limit, false, nullptr},
        {"one byte over", k_limit + 1, true, "the site sent too much"},
        {"one byte over, no length given", k_limit + 1, false, "the site sent too much"},
        {"far over, no length given", 100 * k_limit, false, "the site sent too much"},
        {"empty", 0, true, nullptr},
    };
    for (const auto& c : cases) {
        TlsTestServer::Reply reply;
        reply.body = std::string(c.size, 'b');
        reply.with_length = c.with_length;
        // Every turn registers the same path again, so the cases depend on the newest reply
        // replacing the one before.
        m_server.on("/body", reply);
        auto got = fetch("/body");
        if (c.want_error) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.want_error) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(*got, reply.body) << c.what;
        }
    }
}

TEST_F(LiveFetch, SaysWhoAsks) {
    m_server.on("/who", {});
    ASSERT_TRUE(fetch("/who"));
    // Stops the test before [0] is read from an empty list, and shows that one fetch makes exactly
    // one request.
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].headers["user-agent"], "Partwise");
    EXPECT_EQ(m_server.requests()[0].method, "GET");
}

TEST_F(LiveFetch, OtherStatusesAreNamed) {
    TlsTestServer::Reply gone;
    gone.status = 500;
    gone.body = "an error page the fetcher has no use for";
    m_server.on("/broken", gone);
    // No reply was registered for this path, so the 404 is the server's own answer. Both errors
    // carry the status alone, without any text from the body.
    auto missing = fetch("/nothing-here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the site answered 404");
    auto broken = fetch("/broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "the site answered 500");
}

// A redirect that may not be followed ends the fetch with the 302 itself as the error, and its
// target is never asked for.
TEST_F(LiveFetch, RedirectsOnlyToHttpsOnTheAllowedHostsAndPort) {
    auto to = [](std::string where) {
        TlsTestServer::Reply r;
        r.status = 302;
        r.headers = {{"Location", std::move(where)}};
        return r;
    };
    TlsTestServer::Reply landed;
    landed.body = "landed";
    m_server.on("/landed", landed);
    m_server.on("/to-https", to(m_server.url("/landed")));
    m_server.on("/to-relative", to("/landed"));
    m_server.on("/to-http", to("http://localhost:" + std::to_string(m_server.port()) + "/landed"));
    m_server.on("/to-other-host", to(m_server.url("/landed", "elsewhere.example")));
    m_server.on("/to-address", to(m_server.url("/landed", "127.0.0.1")));
    m_server.on("/to-other-port", to("https://localhost:1/landed"));
    // Starting at /hop1 takes three redirects to reach /landed, just what a limit of 3 permits.
    // Starting at /hop0 takes four, so the fetch stops with the 302 of /hop3.
    m_server.on("/hop1", to("/hop2"));
    m_server.on("/hop2", to("/hop3"));
    m_server.on("/hop3", to("/landed"));
    m_server.on("/hop0", to("/hop1"));

    struct Case {
        const char* path;
        int redirects;
        bool lands;
    };
    const Case cases[] = {
        {"/to-https", 3, true},   {"/to-relative", 1, true},    {"/hop1", 3, true},
        {"/hop0", 3, false},      {"/to-https", 0, false},      {"/to-http", 3, false},
        {"/to-other-host", 3, false}, {"/to-address", 3, false}, {"/to-other-port", 3, false},
    };
    for (const auto& c : cases) {
        // Earlier cases have already left "/landed" in the server's list, so only the requests
        // after this count may decide whether this fetch reached it.
        const auto before = m_server.requests().size();
        auto got = fetch(c.path, k_limit, c.redirects);
        const auto asked = paths_asked();
        const bool reached = std::find(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end(),
                                       "/landed") != asked.end();
        if (c.lands) {
            ASSERT_TRUE(got) << c.path << ": " << got.error();
            EXPECT_EQ(*got, "landed") << c.path;
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error(), "the site answered 302") << c.path;
            EXPECT_FALSE(reached) << c.path;
        }
    }
}

TEST_F(LiveFetch, AStalledSiteEndsAtTheDeadline) {
    TlsTestServer::Reply silent;
    silent.hang = TlsTestServer::Hang::before_reply;
    m_server.on("/silent", silent);
    TlsTestServer::Reply half;
    half.body = std::string(10, 'h');
    // Only 10 of the 500 announced bytes arrive before the stall. 500 is under the limit of 1000,
    // so the size check can't end the fetch before the deadline does.
    half.announced_length = 500;
    half.hang = TlsTestServer::Hang::after_body;
    m_server.on("/half", half);
    for (const char* path : {"/silent", "/half"}) {
        const auto start = Clock::now();
        auto got = fetch(path, k_limit, 0, 300ms);
        const auto took = Clock::now() - start;
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error(), "the site took too long") << path;
        // The lower bound leaves 50 ms of slack under the 300 ms deadline, yet still catches a
        // fetch that fails early for another reason. The upper bound catches one that waits on the
        // stalled server.
        EXPECT_GE(took, 250ms) << path;
        EXPECT_LT(took, 5s) << path;
    }
}

TEST_F(LiveFetch, ASharedDeadlineThatPassedSendsNothing) {
    m_server.on("/late", {});
    LiveFetcher fetcher(options());
    FetchRequest request{m_server.url("/late"), k_limit, 0, {}};
    // Both calls below share this one moment, already 1 ms gone, so neither has any time left to
    // connect.
    const auto passed = Clock::now() - 1ms;
    auto direct = fetcher.fetch_bytes(request, passed);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "the site took too long");
    // The same failure through the wrapper: the caller gets an empty result, and the sentence goes
    // to the log behind "[video] ".
    EXPECT_FALSE(gadgets::fetch_with_deadline(fetcher, request, passed));
    EXPECT_TRUE(m_server.requests().empty());
    const auto lines = qf::recent_log_lines();
    EXPECT_EQ(lines.back(), "[video] the site took too long");
}

TEST_F(LiveFetch, RefusesWhatIsNotHttpsOrNotTrusted) {
    m_server.on("/ok", {});
    LiveFetcher fetcher(options());
    // Plain http to the server's real port, so the refusal can't be put down to a wrong address.
    auto plain = fetcher.fetch_bytes({"http://localhost:" + std::to_string(m_server.port()) + "/ok", k_limit},
                                     Clock::now() + 5s);
    ASSERT_FALSE(plain);

    // Without the test's authority the server's certificate is a stranger's.
    LiveFetcherOptions system_trust = options();
    system_trust.ca_file.reset();
    auto stranger = LiveFetcher(system_trust).fetch_bytes({m_server.url("/ok"), k_limit}, Clock::now() + 5s);
    ASSERT_FALSE(stranger);
    // Looks for one word rather than the whole sentence, so the rest of the wording may differ.
    EXPECT_NE(stranger.error().find("certificate"), std::string::npos) << stranger.error();
    // Covers both fetches: the first sent no request that the server recorded, and the second
    // ended before its request was sent.
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(LiveFetch, GoesThroughTheProxyTheSystemNames) {
    m_server.on("/ok", {});
    std::vector<std::string> asked;
    LiveFetcherOptions o = options();
    // Nothing listens on port 1: a fetch that really uses the proxy fails.
    o.proxy_for = [&](const std::string& link) {
        asked.push_back(link);
        return std::optional<std::string>("http://127.0.0.1:1");
    };
    auto got = LiveFetcher(o).fetch_bytes({m_server.url("/ok"), k_limit}, Clock::now() + 5s);
    EXPECT_FALSE(got);
    // The proxy is looked up exactly once, with the full link.
    EXPECT_EQ(asked, std::vector<std::string>{m_server.url("/ok")});
    // The failed proxy must not lead to a second try straight at the server, which would have
    // answered.
    EXPECT_TRUE(m_server.requests().empty());
}

// Uses a scripted fetcher in place of the network. With a limit of 4, four bytes are kept and five
// are dropped without a log line, so the wrapper checks the size itself instead of relying on the
// fetcher.
TEST(FetchWithDeadline, TurnsEveryFailureIntoNothingWithALogLine) {
    struct Scripted final : gadgets::WebFetcher {
        qf::Result<std::string> answer;
        qf::Result<std::string> fetch_bytes(const FetchRequest&, gadgets::Deadline) override { return answer; }
    };
    struct Case {
        qf::Result<std::string> answer;
        bool kept;
        const char* logged;  // nullptr: no line
    };
    const Case cases[] = {
        {std::string("abc"), true, nullptr},
        {std::string(4, 'x'), true, nullptr},
        {std::string(5, 'x'), false, nullptr},  // a fetcher that ignored the limit
        {qf::fail("the site answered 404"), false, "[video] the site answered 404"},
        {qf::fail("the self-test doesn't go online"), false, "[video] the self-test doesn't go online"},
    };
    for (const auto& c : cases) {
        Scripted fetcher;
        fetcher.answer = c.answer;
        // Taken before the call so that a silent case can compare the whole log, which catches any
        // added line, not just one with an expected text.
        const auto lines_before = qf::recent_log_lines();
        auto got = gadgets::fetch_with_deadline(fetcher, {"https://example.com/", 4}, Clock::now() + 1s);
        EXPECT_EQ(got.has_value(), c.kept);
        const auto lines = qf::recent_log_lines();
        if (c.logged) EXPECT_EQ(lines.back(), c.logged);
        else EXPECT_EQ(lines, lines_before);
    }
}

TEST(SelfTestFetcher, NeverGoesOnline) {
    gadgets::SelfTestFetcher fetcher;
    auto got = fetcher.fetch_bytes({"https://www.youtube.com/oembed", 10}, Clock::now() + 1s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the self-test doesn't go online");
    qf::AppPaths paths;
    paths.selftest_root = "/tmp/selftest";
    // The cast gives null for any other type, so these two lines check which fetcher is chosen:
    // the self-test one when a self-test root is set, the live one when the paths are left at
    // their defaults.
    EXPECT_TRUE(std::dynamic_pointer_cast<gadgets::SelfTestFetcher>(gadgets::new_web_fetcher({}, paths)));
    EXPECT_TRUE(std::dynamic_pointer_cast<gadgets::LiveFetcher>(gadgets::new_web_fetcher({}, {})));
}

}  // namespace
