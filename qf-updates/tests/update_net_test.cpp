// The HTTPS net against a loopback server with its own authority: no test
// here reaches the network.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "qf/updates/update_net.hpp"
#include "run_task.hpp"
#include "scoped_env.hpp"
#include "support/updates_fixture.hpp"
#include "temp_dir.hpp"
#include "tls_test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qf::Json;
using qf::testing::run_task;
using qf::updates::ErrorCode;
using qf::updates::FeedEntry;
using qf::updates::UpdateError;
using Hang = qf::test::TlsTestServer::Hang;

// Each test gets its own temporary folder, server and runtime. The helpers build addresses on that
// server and run the net's tasks to their end on the test's thread, so a test reads as plain
// calls.
class Net : public ::testing::Test {
protected:
    // The folder passed first sets the origin that requests may go to, and the server's own
    // authority file lets its certificate be accepted. The read limit of 2s makes a silent server
    // fail well inside the 20s that the helpers wait.
    std::shared_ptr<qf::updates::UpdateNet> net(std::string user_agent = "Partwise") {
        return qf::updates::new_https_update_net(folder(), {.user_agent = std::move(user_agent),
                                                           .ca_file = m_server.ca_file(), .read_limit = 2s},
                                                 m_runtime);
    }
    qf::Url folder() const { return qf::parse_url(m_server.url("") + "/updates/").value(); }
    qf::Url at(const std::string& path) const { return qf::parse_url(m_server.url("") + path).value(); }

    // The net made here is a temporary that lives to the end of the full expression, so it is
    // still there while run_task waits for the fetch.
    qf::updates::UpdateResult<std::string> fetch(const std::string& path) {
        return run_task(net()->fetch_feed(at(path)), 20s);
    }

    // Size and digest come from the bytes given, not from what the server holds at the path. A
    // test gets a mismatch by serving something else there.
    FeedEntry entry(const std::string& bytes, std::string path = "/updates/p.tar") const {
        return FeedEntry{"0.4.0", at(path), qf::updates::sha512_base64_of(bytes), std::nullopt, bytes.size()};
    }

    // Each count is recorded before go_on is asked, so a count that leads to a stop is still in
    // the list. Without go_on the download runs on. The list must outlive the call, as the
    // callback holds only a pointer to it.
    qf::updates::UpdateResult<void> download(const FeedEntry& e, std::vector<std::uint64_t>* seen = nullptr,
                                             std::function<bool(std::uint64_t)> go_on = nullptr) {
        return run_task(net()->download_update(e, m_dest,
                                               [seen, go_on](std::uint64_t n) {
                                                   if (seen) seen->push_back(n);
                                                   return go_on ? go_on(n) : true;
                                               }),
                        20s);
    }

    // Must come before the server and the destination, which both take their paths from it.
    // Members are destroyed in reverse order, so the folder goes last.
    qf::test::TempDir m_temp{"qf-update-net"};
    qf::test::TlsTestServer m_server{m_temp.path()};
    std::shared_ptr<qf::Runtime> m_runtime = std::make_shared<qf::Runtime>(1, 2);
    // The tests look for the unfinished file beside this one, under the same stem with the ending
    // .part.
    fs::path m_dest = m_temp / "update-0.4.0.tar";
};

// The name given as user agent must reach the server unchanged in the request's header.
TEST_F(Net, FetchesTheVersionFileWithTheAppsName) {
    m_server.on("/updates/latest-linux.yml", {.body = "version: 0.4.0\n"});
    EXPECT_EQ(fetch("/updates/latest-linux.yml"), "version: 0.4.0\n");
    // Stops the test here if the count is wrong, as the next line indexes the list.
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].headers.at("user-agent"), "Partwise");
}

// Sorts the ways a feed can fail: a 404 means there is no feed, a server that stays silent means
// offline, and other statuses, an oversized body or bad UTF-8 are plain failures.
TEST_F(Net, FeedFailuresHaveTheirCodes) {
    // These two sit on either side of the limit: 65536 bytes are still taken, and one byte more is
    // refused.
    m_server.on("/updates/exact.yml", {.body = std::string(65536, 'a')});
    m_server.on("/updates/over.yml", {.body = std::string(65537, 'a')});
    // The target of this redirect would be fetched without trouble, so a net that followed it
    // would succeed here instead of reporting HTTP 302.
    m_server.on("/updates/moved.yml", {.status = 302, .headers = {{"Location", "/updates/exact.yml"}}});
    m_server.on("/updates/broken.yml", {.status = 503, .body = "busy"});
    // The letters c, a and f take indexes 0 to 2, so the bad byte is at index 3. It opens a
    // three-byte sequence, but the exclamation mark can't continue one, so just that 1 byte is
    // invalid.
    m_server.on("/updates/latin1.yml", {.body = "caf\xe9!"});
    // Three plain bytes, then the first two bytes of a three-byte sequence, and the text ends.
    // That is reported as incomplete from index 3, apart from the invalid case above.
    m_server.on("/updates/cut.yml", {.body = "ok \xe2\x82"});
    // Accepts the request and sends nothing, so what ends the fetch is the net's read limit.
    m_server.on("/updates/silent.yml", {.hang = Hang::before_reply});
    struct Case {
        const char* path;
        UpdateError want;
    };
    const Case cases[] = {
        {"/updates/none.yml", {"HTTP 404", ErrorCode::nofeed}},
        {"/updates/over.yml", {"the version file is too big", ErrorCode::failed}},
        {"/updates/moved.yml", {"HTTP 302", ErrorCode::failed}},
        {"/updates/broken.yml", {"HTTP 503", ErrorCode::failed}},
        {"/updates/latin1.yml", {"invalid utf-8 sequence of 1 bytes from index 3", ErrorCode::failed}},
        {"/updates/cut.yml", {"incomplete utf-8 byte sequence from index 3", ErrorCode::failed}},
    };
    // Whole errors are compared, text as well as code, so a changed message breaks this table too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = fetch(c.path);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
    }
    EXPECT_EQ(fetch("/updates/exact.yml")->size(), 65536u);
    // Kept out of the table because just the code is fixed here; the text is printed if the code
    // is wrong.
    const auto silent = fetch("/updates/silent.yml");
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().code, ErrorCode::offline) << silent.error().text;
}

// A request is checked against the feed's origin before it is sent. The first address is https at
// another host and port, so a check of the scheme alone would let it through; the second is plain
// http.
TEST_F(Net, RequestsOutsideTheFeedOriginAreNeverSent) {
    for (const char* address : {"https://127.0.0.2:1/updates/x.yml", "http://127.0.0.1/updates/x.yml"}) {
        const auto got = run_task(net()->fetch_feed(qf::parse_url(address).value()), 20s);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), (UpdateError{qf::fill("blocked a request to {}", address), ErrorCode::failed}));
    }
    // The errors alone could also come from a failed connection; the empty list shows that nothing
    // reached this server either.
    EXPECT_TRUE(m_server.requests().empty());
}

// A machine that answers with a refusal is reachable, so this must not count as offline, the code
// the module's loop retries sooner on.
TEST_F(Net, ARefusedConnectionIsAFailureNotOffline) {
    // A port that was free a moment ago.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads this as the room available and then writes the chosen address and port
    // into addr. The socket never listens, and after the close nothing answers on that port.
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    // The port comes back in network byte order. Folder and file share this origin, so the request
    // passes the origin check and gets as far as connecting.
    const std::string folder = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/updates/";
    // No authority file is needed, as the connection is refused before any TLS handshake.
    auto refused = qf::updates::new_https_update_net(qf::parse_url(folder).value(), {.user_agent = "Partwise"}, m_runtime);
    const auto got = run_task(refused->fetch_feed(qf::parse_url(folder + "latest-linux.yml").value()), 20s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::failed) << got.error().text;
}

// The environment names a proxy that doesn't answer. The net must follow its proxy hook instead,
// both when the hook says to go direct and when it names a proxy.
TEST_F(Net, TheSystemsProxyChoiceWinsOverTheEnvironment) {
    m_server.on("/updates/latest-linux.yml", {.body = "version: 0.4.0\n"});
    qf::test::ScopedEnv env;
    // Both spellings are set because HTTP clients differ in which of them they read.
    env.set("https_proxy", "http://127.0.0.1:9");
    env.set("HTTPS_PROXY", "http://127.0.0.1:9");
    // An exemption for loopback inherited from the machine would go round the dead proxy, and the
    // test could then pass without the hook having any effect.
    env.set("no_proxy", std::nullopt);
    env.set("NO_PROXY", std::nullopt);
    // Builds a new net for each answer, so nothing from the first fetch is reused by the second.
    // The hook holds its own copy of the answer.
    auto with = [&](std::optional<std::string> proxy) {
        auto n = qf::updates::new_https_update_net(
            folder(), {.user_agent = "Partwise", .ca_file = m_server.ca_file(), .read_limit = 2s,
                       .proxy = [proxy](const std::string&) { return proxy; }},
            m_runtime);
        return run_task(n->fetch_feed(at("/updates/latest-linux.yml")), 20s);
    };
    // No proxy from the hook means a direct connection. Had the environment been used, this fetch
    // would have failed.
    EXPECT_EQ(with(std::nullopt), "version: 0.4.0\n");
    // The same fetch must now fail, which shows that the hook's answer is really used and not just
    // the environment ignored.
    const auto through_dead_proxy = with("http://127.0.0.1:9");
    ASSERT_FALSE(through_dead_proxy);
    EXPECT_EQ(through_dead_proxy.error().code, ErrorCode::failed);
}

// A line break can't stand in a header value. The net can still be built with such a name, but
// each fetch fails before anything is sent, rather than going out under an altered name.
TEST_F(Net, AUserAgentThatIsNoHeaderValueRefusesEveryRequest) {
    const auto got = run_task(net("Part\nwise")->fetch_feed(at("/updates/latest-linux.yml")), 20s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::failed);
    EXPECT_TRUE(m_server.requests().empty());
}

// The bytes gather in a .part file, and the destination is replaced once they are complete and
// match the entry.
TEST_F(Net, AGoodDownloadReplacesTheDestination) {
    const std::string bytes(200000, 'q');
    m_server.on("/updates/p.tar", {.body = bytes});
    // With an older file in place, the test shows a replacement and not just a first write.
    qf::test::write_text(m_dest, "the old one");
    std::vector<std::uint64_t> seen;
    ASSERT_TRUE(download(entry(bytes), &seen));
    EXPECT_EQ(qf::test::read_text(m_dest), bytes);
    EXPECT_FALSE(fs::exists(m_temp / "update-0.4.0.part"));
    ASSERT_FALSE(seen.empty());
    // The counts are running totals, not piece sizes: they never fall, and the last equals the
    // whole size.
    EXPECT_EQ(seen.back(), bytes.size());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// A download that fails in any of these ways must leave no .part file and must not touch what the
// destination held.
TEST_F(Net, AWrongDownloadIsRemovedAndTheDestinationLeftAlone) {
    const std::string bytes(5000, 'q');
    std::string other = bytes;
    // Same length, one byte changed: the size check can't see this, so the digest has to.
    other[10] = 'x';
    // With 5000 bytes expected, this body has 4999 and the next one 5001. The longer one has its
    // own message, as its size alone gives it away.
    m_server.on("/updates/short.tar", {.body = bytes.substr(1)});
    m_server.on("/updates/long.tar", {.body = bytes + "x"});
    m_server.on("/updates/other.tar", {.body = other});
    m_server.on("/updates/gone.tar", {.status = 404, .body = "no"});
    struct Case {
        const char* path;
        UpdateError want;
    };
    const Case cases[] = {
        {"/updates/short.tar", {"the download did not match the version file", ErrorCode::checksum}},
        {"/updates/long.tar", {"the download is bigger than the version file says", ErrorCode::checksum}},
        {"/updates/other.tar", {"the download did not match the version file", ErrorCode::checksum}},
        {"/updates/gone.tar", {"HTTP 404", ErrorCode::nofeed}},
    };
    // Written once, before the loop, so damage done by one case also shows in the cases after it.
    qf::test::write_text(m_dest, "the old one");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = download(entry(bytes, c.path));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
        EXPECT_FALSE(fs::exists(m_temp / "update-0.4.0.part"));
        EXPECT_EQ(qf::test::read_text(m_dest), "the old one");
    }
}

// A callback that answers false ends the download with the code download, not checksum, though the
// bytes served are right. Neither the .part file nor the destination may remain.
TEST_F(Net, AProgressThatSaysStopStopsTheDownload) {
    const std::string bytes(300000, 'q');
    m_server.on("/updates/p.tar", {.body = bytes});
    const auto got = download(entry(bytes), nullptr, [](std::uint64_t) { return false; });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (UpdateError{"stopped: updates were switched off", ErrorCode::download}));
    EXPECT_FALSE(fs::exists(m_dest));
    EXPECT_FALSE(fs::exists(m_temp / "update-0.4.0.part"));
}

// Fixes the written form of a digest as well as its value: base64 of the 64 raw bytes, which gives
// 88 characters with padding, and not hex.
TEST(Digest, TheEmptyFileHasTheStandardValue) {
    qf::test::TempDir temp{"qf-digest"};
    qf::test::write_text(temp / "empty", "");
    const auto got = qf::updates::sha512_base64(temp / "empty");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==");
    // A file that can't be read is a failure, not the digest of nothing.
    EXPECT_FALSE(qf::updates::sha512_base64(temp / "missing"));
}

// Size and digest must both match, and the path itself must be a regular file.
TEST(Digest, VerifyTakesOnlyThePlainFileOfTheRightSizeAndContent) {
    qf::test::TempDir temp{"qf-verify"};
    auto runtime = std::make_shared<qf::Runtime>(1, 1);
    const std::string bytes = "a package";
    const std::string sha = qf::updates::sha512_base64_of(bytes);
    qf::test::write_text(temp / "good", bytes);
    // Nine bytes like the good file, so here the digest is what tells them apart.
    qf::test::write_text(temp / "other", "b package");
    fs::create_directories(temp / "folder");
    // The link leads to the right bytes and would pass if it were followed. It is refused for
    // being a link.
    fs::create_symlink(temp / "good", temp / "link");
    // The digest asked for is that of the good file in each call; just the name and size vary.
    auto verify = [&](const char* name, std::uint64_t size) {
        return run_task(qf::updates::verify_download(temp / name, size, sha, runtime), 10s);
    };
    EXPECT_TRUE(verify("good", bytes.size()));
    EXPECT_FALSE(verify("good", bytes.size() + 1));
    EXPECT_FALSE(verify("other", bytes.size()));
    EXPECT_FALSE(verify("missing", bytes.size()));
    EXPECT_FALSE(verify("folder", 0));
    EXPECT_FALSE(verify("link", bytes.size()));
}

// The whole road through the module, over the real net.
class Road : public qf::test::UpdatesFixture {
protected:
    // make creates the module's state, so the platform can be swapped only after it, and must be
    // before the first check asks it anything.
    void make_over(qf::test::TlsTestServer& server) {
        make({.feed_folder = server.url("") + "/updates/", .test_ca_file = server.ca_file()}, true);
        // The real platform needs the program file; this one takes every package.
        m_module->state()->platform = m_update_platform;
    }
};

TEST_F(Road, AGoodDownloadIsReadyWithOneProgressEventPerPercent) {
    qf::test::TlsTestServer server{m_temp.path()};
    const std::string bytes(400000, 'z');
    server.on("/updates/latest-linux.yml", {.body = qf::test::feed_text("0.4.0", bytes)});
    server.on("/updates/Partwise-0.4.0.tar", {.body = bytes});
    make_over(server);
    // The call returns when the whole check has ended, download included, so the file and the
    // events can be read at once.
    const auto s = *call("updates:check");
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(qf::test::read_text(updates_dir() / "pending" / "update-0.4.0.tar"), bytes);
    std::vector<int> percents;
    for (const auto& c : changes())
        if (c["phase"] == "downloading") percents.push_back(c["percent"]);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end()) == percents.end()) << "a percent sent twice";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Whole percents from 0 to 100 are 101 values, so more events than that would mean one per
    // piece.
    EXPECT_LE(percents.size(), 101u);
}

TEST_F(Road, SwitchingOffMidDownloadStopsItWithItsNote) {
    qf::test::TlsTestServer server{m_temp.path()};
    const std::string bytes(200000, 'z');
    server.on("/updates/latest-linux.yml", {.body = qf::test::feed_text("0.4.0", bytes)});
    // Sends 50000 of the 200000 bytes and then holds the rest, so the download stands at about 25
    // percent for as long as the test needs.
    server.on("/updates/Partwise-0.4.0.tar", {.body = bytes.substr(0, 50000),
                                              .announced_length = bytes.size(),
                                              .hang = Hang::until_released,
                                              .rest = bytes.substr(50000)});
    make_over(server);
    // A check called from a page returns only when it is over, so it needs its own thread while
    // this one flips the switch.
    auto checking = std::async(std::launch::async, [this] { return call("updates:check"); });
    ASSERT_TRUE(until([](const Json& s) { return s["phase"] == "downloading" && s["percent"].get<int>() > 0; }));
    const auto off = *call("updates:set", Json::array({false}));
    EXPECT_EQ(off["phase"], "idle");
    // Released only after the switch is off. Earlier, the remaining bytes could complete the
    // download before there was anything to stop.
    server.release();
    const auto after = *checking.get();
    EXPECT_EQ(after["phase"], "idle");
    // Just this one line: the stop is noted by the download, and switching off adds none of its
    // own.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"download failed: stopped: updates were switched off"});
    EXPECT_FALSE(fs::exists(updates_dir() / "pending" / "update-0.4.0.tar"));
    EXPECT_FALSE(fs::exists(updates_dir() / "pending" / "update-0.4.0.part"));
}

// The feed names the version already running, so both calls end in "latest" without a download,
// and the number of requests shows whether they shared one check.
TEST_F(Road, ACheckAskedForDuringAnotherJoinsIt) {
    qf::test::TlsTestServer server{m_temp.path()};
    const std::string feed = qf::test::feed_text("0.3.0", "x");
    // Holds the feed back after its first 10 bytes, which keeps the first check in "checking"
    // until the release.
    server.on("/updates/latest-linux.yml",
              {.body = feed.substr(0, 10), .announced_length = feed.size(), .hang = Hang::until_released,
               .rest = feed.substr(10)});
    make_over(server);
    auto first = std::async(std::launch::async, [this] { return call("updates:check"); });
    ASSERT_TRUE(until([](const Json& s) { return s["phase"] == "checking"; }));
    // The second call joins by holding on to the running check's signal.
    auto& state = *m_module->state();
    // The pointer may be set or cleared by a running check, so it is read under the module's lock.
    // No check running counts as 0.
    auto holders = [&state] {
        std::lock_guard hold(state.check_lock);
        return state.running_check ? state.running_check.use_count() : 0;
    };
    // The base count with one check running. A second caller that joins takes another hold on the
    // signal and raises it.
    const long alone = holders();
    auto second = std::async(std::launch::async, [this] { return call("updates:check"); });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (holders() <= alone && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_GT(holders(), alone) << "the second check didn't join the first";
    // Must wait until the second call has joined. If the first check ended sooner, the second
    // would start one of its own and make a second request.
    server.release();
    EXPECT_EQ((*first.get())["phase"], "latest");
    EXPECT_EQ((*second.get())["phase"], "latest");
    EXPECT_EQ(server.requests().size(), 1u);
}

// Nothing is registered on this server, so the version file gives a 404, which reaches the page as
// "nofeed" and the log as the status.
TEST_F(Road, AFeedThatIsNotThereIsNoFeed) {
    qf::test::TlsTestServer server{m_temp.path()};
    make_over(server);
    const auto s = *call("updates:check");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "nofeed");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"check failed: HTTP 404"});
}

}  // namespace
