/*
 * Drives the updates module through its channels as a page does, mostly with a fake net, a fake
 * platform and recorded waits. A test calls make, gives the fakes their feed, package or refusal,
 * makes a call, and then compares the answer, the states sent to the page, the notes and the files
 * in the updates folder. The loop runs in the background, so tests of it poll until a phase or a
 * number of waits is reached. A second fixture starts from an update that is already downloaded
 * and tests installing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "qf/log.hpp"
#include "support/updates_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qf::Json;
using qf::test::feed_text;
using qf::testing::run_task;
using qf::test::UpdatesFixture;
using qf::updates::ErrorCode;
using qf::updates::update_error;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Updates : public UpdatesFixture {};

// A switch never set is null, which is neither on nor off, and starting the module must not begin
// the loop for it.
TEST_F(Updates, AFirstStartHasNothingChosenAndNothingGoingOn) {
    make();
    run_task(m_module->start());
    // Compared as text, so the order of the keys and the kind of each empty value are fixed too:
    // notes is null, while version is an empty string.
    EXPECT_EQ(call("updates:state")->dump(),
              R"({"on":null,"current":"0.3.0","platform":"win32","phase":"idle","version":"","percent":0,)"
              R"("notes":null,"checkedAt":null,"error":"","why":"","busy":"","app":"Partwise","host":"updates.example.com"})");
    EXPECT_TRUE(waits().empty()) << "a loop ran with the switch not set";
    EXPECT_EQ(m_module->channels(), (std::vector<std::string>{"updates:state", "updates:set", "updates:check",
                                                              "updates:install", "updates:get"}));
    // An unknown channel is answered with an error text and doesn't throw.
    EXPECT_EQ(call("updates:fly").error(), "updates doesn't know updates:fly.");
}

// The switch takes values by JavaScript's rules of truth, and the answer and the saved setting
// must agree as plain true or false.
TEST_F(Updates, TheSwitchTakesThePagesTruth) {
    make();
    // Switching on may start a check at once. A feed with the running version lets it end without
    // a download.
    m_net->feed(feed_text("0.3.0", "x"));
    // The text "no" counts as true because it isn't empty, and empty arrays and objects are true
    // as well.
    const Json yes[] = {true, "no", 1, -2.5, Json::array(), Json::object()};
    // NaN is false, as in JavaScript. JSON can't write it, so its trace line reads null.
    const Json no[] = {false, 0, nullptr, "", Json(std::nan(""))};
    for (const auto& v : yes) {
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(call("updates:set", Json::array({v}))->at("on"), true);
        EXPECT_EQ(m_ctx->settings->value_at("/updateCheck"), true);
    }
    for (const auto& v : no) {
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(call("updates:set", Json::array({v}))->at("on"), false);
        EXPECT_EQ(m_ctx->settings->value_at("/updateCheck"), false);
    }
    EXPECT_EQ(call("updates:set", Json::array())->at("on"), false) << "no argument at all";
}

// The loop begins with a wait of zero, so the first check comes at once. Switching off must have
// ended the loop's task by the time the call answers.
TEST_F(Updates, SwitchingOnChecksAtOnceAndSwitchingOffStopsTheLoop) {
    make();
    // Lets one wait pass, the zero one. The loop does its check and is then held at the next wait,
    // so it can't check again.
    m_waits_allowed = 1;
    m_net->feed(feed_text("0.3.0", "x"));
    call("updates:set", Json::array({true}));
    ASSERT_TRUE(until([](const Json& s) { return s["phase"] == "latest"; }));
    EXPECT_EQ(waits().front(), 0s);
    call("updates:set", Json::array({false}));
    EXPECT_FALSE(m_module->state()->loop_task);
}

// Switching off throws away an unfinished check but keeps a package that is ready to install.
TEST_F(Updates, SwitchingOffClearsWhatACheckFoundButNotAReadyUpdate) {
    make();
    auto& state = *m_module->state();
    // Written straight into the state, which is enough here because no check or loop is running.
    state.shown = {.version = "0.4.0", .busy = "", .checked_at = "2026-12-26T10:00:00.000Z",
                   .notes = Json{{"title", "T"}}, .phase = "downloading", .error = "", .why = "", .percent = 40};
    const auto off = call("updates:set", Json::array({false}));
    EXPECT_EQ((*off)["phase"], "idle");
    EXPECT_EQ((*off)["version"], "");
    EXPECT_EQ((*off)["notes"], nullptr);
    EXPECT_EQ((*off)["percent"], 0);
    // The time of the last check stays, since it is still true after the rest is cleared.
    EXPECT_EQ((*off)["checkedAt"], "2026-12-26T10:00:00.000Z");
    // The count goes up so that a check still under way can tell that its results are no longer
    // wanted.
    EXPECT_EQ(state.generation, 1u);

    state.shown.phase = "ready";
    state.shown.version = "0.4.0";
    const auto kept = call("updates:set", Json::array({false}));
    EXPECT_EQ((*kept)["phase"], "ready");
    EXPECT_EQ((*kept)["version"], "0.4.0");
    // Still 1: with an update ready nothing is called off, so the second switch leaves the count
    // alone.
    EXPECT_EQ(state.generation, 1u);
    EXPECT_EQ(changes().size(), 2u) << "each switch sends the state once";
}

// The full course of one check: feed, download, verification, ready, with the page told of each
// step.
TEST_F(Updates, AManualCheckDownloadsVerifiesAndIsReady) {
    make();
    const std::string bytes(1000, 'p');
    m_net->feed(feed_text("0.4.0", bytes));
    // The download arrives 7 bytes at a time. Of 1000 bytes that is 0.7 percent, less than one
    // whole percent, so no number from 0 to 100 is skipped and several pieces may share one.
    m_net->installer(bytes, 7);
    const auto answer = call("updates:check");
    EXPECT_EQ((*answer)["phase"], "ready");
    EXPECT_EQ((*answer)["percent"], 100);
    EXPECT_EQ((*answer)["version"], "0.4.0");
    EXPECT_EQ((*answer)["notes"]["title"], "Faster lists");
    EXPECT_TRUE(fs::is_regular_file(updates_dir() / "pending" / "update-0.4.0.tar"));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"update 0.4.0 ready"});

    // One event per whole percent: checking, downloading at 0, 1…99 as the
    // pieces pass them, then ready.
    const auto sent = changes();
    std::vector<int> percents;
    for (const auto& s : sent)
        if (s["phase"] == "downloading") percents.push_back(s["percent"]);
    EXPECT_EQ(sent.front()["phase"], "checking");
    EXPECT_EQ(sent.back()["phase"], "ready");
    // Pieces that don't reach a new whole percent must send nothing, so no two neighbours are
    // equal.
    EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end()) == percents.end()) << "a percent sent twice";
    EXPECT_EQ(percents.size(), 101u);  // 0 and 1 to 100 (the last piece reaches 100 before ready)

    // In "ready" a check starts nothing.
    const int before = m_net->downloads();
    EXPECT_EQ((*call("updates:check"))["phase"], "ready");
    EXPECT_EQ(m_net->downloads(), before);
}

// One row for each way a check can end without a download. The running version is 0.3.0, so the
// feed's version decides most of the rows.
TEST_F(Updates, ChecksEndInTheRightPhase) {
    struct Case {
        const char* why;
        // Holds either the text of a version file or the error the net gives instead, so one table
        // covers both.
        qf::updates::UpdateResult<std::string> feed;
        std::optional<std::string> why_not;
        std::string phase, error, why_word, note;
    };
    // 0.2.9 is older and ends like the same version: there is no going back. The pre-release is
    // turned down as an invalid file before versions are compared, so it ends in an error and not
    // in "latest".
    const Case cases[] = {
        {"the same version", feed_text("0.3.0", "x"), std::nullopt, "latest", "", "", ""},
        {"an older version", feed_text("0.2.9", "x"), std::nullopt, "latest", "", "", ""},
        {"a copy that can't install", feed_text("0.4.0", "x"), "dev", "available", "", "dev", ""},
        {"a pre-release in the feed", feed_text("0.4.0-beta.1", "x"), std::nullopt, "error", "failed", "",
         "check failed: the version file is not valid; ignored"},
        {"no feed", update_error("HTTP 404", ErrorCode::nofeed), std::nullopt, "error", "nofeed", "",
         "check failed: HTTP 404"},
        {"offline", update_error("no route", ErrorCode::offline), std::nullopt, "error", "offline", "",
         "check failed: no route"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The framework has already set up once for this test. Doing so again with new fakes keeps
        // one row's feeds and counts out of the next; the fakes must be in place before make
        // builds the module on them.
        SetUp();
        m_net = std::make_shared<qf::test::FakeNet>();
        m_update_platform = std::make_shared<qf::test::FakeUpdatePlatform>();
        make();
        // Set after make, as the platform is asked during the check and not when the module is
        // built.
        m_update_platform->why = c.why_not;
        m_net->feed(c.feed);
        const auto s = *call("updates:check");
        EXPECT_EQ(s["phase"], c.phase);
        EXPECT_EQ(s["error"], c.error);
        EXPECT_EQ(s["why"], c.why_word);
        // A failed check has a time as well; it says when the check was made, not that it went
        // well.
        EXPECT_TRUE(s["checkedAt"].is_string());
        if (c.phase == "latest") {
            EXPECT_EQ(s["version"], "");
            EXPECT_EQ(s["notes"], nullptr);
        }
        // An empty note means no line at all, so quiet endings must leave the log untouched.
        EXPECT_EQ(log_lines(), c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        EXPECT_EQ(m_net->downloads(), 0);
        std::error_code ec;
        // Files left by this row would otherwise be found by the next one.
        fs::remove_all(updates_dir(), ec);
        m_ctx->runtime->stop();
    }
}

// The false marks the check as not asked for by the user. The feed offers a newer version, so a
// check that ran in spite of the switch would change the phase and send events.
TEST_F(Updates, AnAutomaticCheckWithTheSwitchNotOnDoesNothing) {
    make();
    m_net->feed(feed_text("0.4.0", "x"));
    const auto s = run_task(qf::updates::start_check(m_module->state(), false));
    EXPECT_EQ(s["phase"], "idle");
    EXPECT_TRUE(changes().empty());
}

// A package already in the pending folder is used if its content matches the feed, for example one
// left from an earlier run. The fake net is given no package, so a download would have nothing to
// fetch.
TEST_F(Updates, AnInstallerAlreadyThereIsNotFetchedAgain) {
    make();
    const std::string bytes = "a whole package";
    qf::test::write_text(updates_dir() / "pending" / "update-0.4.0.tar", bytes);
    m_net->feed(feed_text("0.4.0", bytes));
    EXPECT_EQ((*call("updates:check"))["phase"], "ready");
    EXPECT_EQ(m_net->downloads(), 0);
}

// A package the platform refuses is deleted, but its digest is kept. The second check sees the
// same digest in the feed and gives the same error without downloading again.
TEST_F(Updates, ARefusedInstallerIsRememberedByItsSha512) {
    make();
    const std::string bytes = "cannot run here";
    m_net->feed(feed_text("0.4.0", bytes));
    m_net->installer(bytes);
    m_update_platform->refuse = qf::updates::UpdateError{"wrong chip", ErrorCode::cantrun};
    EXPECT_EQ((*call("updates:check"))["error"], "cantrun");
    EXPECT_FALSE(fs::exists(updates_dir() / "pending" / "update-0.4.0.tar")) << "a refused installer stays";
    EXPECT_EQ((*call("updates:check"))["error"], "cantrun");
    EXPECT_EQ(m_net->downloads(), 1) << "the same file was fetched again";
    // The notes differ: the first gives the platform's reason, the second says the file was
    // recognised.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"download failed: wrong chip",
                                                     "download failed: it is the same file as before"}));
}

// Each offline check doubles the wait, and a check that gets through returns it to the normal
// interval of 14400 seconds.
TEST_F(Updates, TheLoopBacksOffAfterOfflineChecks) {
    make();
    // Six waits pass and the seventh is recorded but held, which gives the seven values compared
    // below.
    m_waits_allowed = 6;
    // The answers are used in order: offline after the waits of 0, 15 and 30 seconds, then a good
    // feed after 60. The last answer serves the later checks as well.
    for (int i = 0; i < 3; ++i) m_net->feed(update_error("no route", ErrorCode::offline));
    m_net->feed(feed_text("0.3.0", "x"));
    call("updates:set", Json::array({true}));
    // The loop runs on other threads, so the test polls, and the time limit turns a stuck loop
    // into a failed comparison instead of a hang.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (waits().size() < 7 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(waits(), (std::vector<std::chrono::seconds>{0s, 15s, 30s, 60s, 14400s, 14400s, 14400s}));
}

// Doubling from 15 gives 7680 at the tenth retry. The next would be 15360, above the interval, so
// it is held at 14400 and stays there.
TEST_F(Updates, TheRetryDelayStopsGrowingAtTheInterval) {
    make();
    m_waits_allowed = 13;
    // A single answer is enough, as the last one given is repeated for each further check.
    m_net->feed(update_error("the download stopped", ErrorCode::offline));
    call("updates:set", Json::array({true}));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (waits().size() < 14 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(waits(), (std::vector<std::chrono::seconds>{0s, 15s, 30s, 60s, 120s, 240s, 480s, 960s, 1920s, 3840s,
                                                          7680s, 14400s, 14400s, 14400s}));
}

// A plain http folder isn't used at all. The module still answers, with "nofeed" and a host under
// .invalid, a name reserved so that it never resolves.
TEST_F(Updates, AFeedThatIsNoHttpsFolderTurnsUpdatesOff) {
    make({.feed_folder = "http://updates.example.com/updates/"}, true);
    const auto s = *call("updates:check");
    EXPECT_EQ(s["host"], "updates.partwise.invalid");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "nofeed");
    // This goes to the general log and not to the module's own notes. Other lines may stand there
    // too, so the test searches for it.
    const auto lines = qf::recent_log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[updates] the app's version file address is not an https:// folder: updates are off"),
              lines.end());
}

// The address is put in one form: the host in lower case, the port kept and a slash added, so that
// file names can be joined to it.
TEST_F(Updates, AFeedFolderGetsItsSlashAndTheWebsiteItsOrigin) {
    make({.feed_folder = "https://Updates.Example.com:8443/updates"});
    EXPECT_EQ(m_module->state()->feed_folder.href(), "https://updates.example.com:8443/updates/");
    EXPECT_EQ(*call("updates:get"), nullptr);
    const auto opened = m_platform->recorded_opened();
    ASSERT_EQ(opened.size(), 1u);
    // The website is the feed's origin alone: the path /updates/ is dropped and the port stays.
    EXPECT_EQ(opened[0]["url"], "https://updates.example.com:8443/#get");
    // Refused in turn for a user name and password, a query, a fragment, having no scheme, and not
    // being https.
    for (const char* refused : {"https://me:pw@updates.example.com/u/", "https://updates.example.com/u/?a=1",
                                "https://updates.example.com/u/#x", "updates/", "file:///updates/"})
        EXPECT_FALSE(qf::updates::check_feed_folder(refused)) << refused;
}

// Starting clears the pending folder of whatever can't be a usable package and drops a log that
// has grown too big.
TEST_F(Updates, TheStartTidiesTheUpdatesFolder) {
    const auto pending = updates_dir() / "pending";
    struct Entry {
        std::string name;
        bool kept;
    };
    // To stay, a file needs a version above the running 0.3.0 and one of the three endings in
    // lower case. So 0.3.0 itself goes, as do .TAR, a version that is no number and an unfinished
    // .part.
    const Entry entries[] = {
        {"update-0.4.0.exe", true},  {"update-0.4.0.dmg", true},   {"update-1.0.0.tar", true},
        {"update-0.3.0.tar", false}, {"update-0.4.0.TAR", false},  {"update-x.tar", false},
        {"update-0.4.0.part", false}, {"notes.txt", false},
    };
    for (const auto& e : entries) qf::test::write_text(pending / e.name, "x");
    fs::create_symlink(pending / "update-1.0.0.tar", pending / "update-2.0.0.tar");
    // This folder has a package's name and isn't empty, so it stays, while the empty one below is
    // removed.
    fs::create_directories(pending / "update-3.0.0.tar" / "inside");
    fs::create_directories(pending / "update-0.1.0.tar");
    // Exactly 262144 bytes, which is 256 KiB, is still within the limit; the second start below
    // tries one byte more.
    qf::test::write_text(updates_dir() / "update.log", std::string(262144, 'x'));
    make();
    run_task(m_module->start());
    for (const auto& e : entries) EXPECT_EQ(fs::exists(pending / e.name), e.kept) << e.name;
    // symlink_status looks at the link itself. Following it would ask about its target, which is a
    // different file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(pending / "update-2.0.0.tar"))) << "a link with a good name stays";
    EXPECT_TRUE(fs::exists(pending / "update-3.0.0.tar")) << "a folder with things in it goes";
    EXPECT_FALSE(fs::exists(pending / "update-0.1.0.tar"));
    EXPECT_TRUE(fs::exists(updates_dir() / "update.log")) << "262144 bytes are kept";

    qf::test::write_text(updates_dir() / "update.log", std::string(262145, 'x'));
    run_task(m_module->start());
    EXPECT_FALSE(fs::exists(updates_dir() / "update.log"));
}

// Asking for the state also picks up the marker file: it is deleted and noted once. Without the
// file the same call writes nothing, as the first one shows.
TEST_F(Updates, TheOpeningMarkerGoesWithANote) {
    make();
    call("updates:state");
    EXPECT_TRUE(log_lines().empty());
    qf::test::write_text(updates_dir() / "opening", "");
    call("updates:state");
    EXPECT_FALSE(fs::exists(updates_dir() / "opening"));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"open: the old app can go"});
}

// An install waits for the app to quit. If the quit is called off, the update must return to
// "ready" and the platform must be told to drop the swap for that version.
TEST_F(Updates, AQuitCalledOffDuringAnInstallCallsTheInstallOff) {
    make();
    auto& state = *m_module->state();
    {
        // The phase is set by hand under the state's lock, as if an install had got this far.
        std::lock_guard hold(state.state_lock);
        state.shown.phase = "installing";
        state.shown.version = "0.4.0";
        state.shown.error = "";
    }
    // The install has asked may-we-quit and got a yes; then the quit is called off.
    m_ctx->busy->set_quitting(true);
    // Started while the quitting flag is still set, so that the module sees the flag change from
    // on to off.
    run_task(m_module->start());
    m_ctx->busy->set_quitting(false);
    ASSERT_TRUE(until([](const Json& s) { return s["phase"] == "ready"; }));
    EXPECT_EQ(m_update_platform->cancelled, std::vector<std::string>{"0.4.0"});
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"the app stays open: the update is called off until the next Restart to update"});
    EXPECT_EQ(changes().back()["phase"], "ready");
}

// Notes can hold text from outside, so a line break in one must not start a second line that looks
// like a note. Line breaks and control characters are written as visible escapes, and the byte
// 0xFF, invalid in UTF-8, becomes the replacement character.
TEST_F(Updates, NotesAreOneEscapedLineEach) {
    make();
    qf::updates::note_update(*m_module->state(), "check failed: a\nforged line\r\x01\xff");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"check failed: a\\nforged line\\r\\x01\xEF\xBF\xBD"});
}

// With nothing ready the call answers the present state. It is no error, and neither an event nor
// a note follows.
TEST_F(Updates, InstallingAnswersUnchangedUnlessReady) {
    make();
    EXPECT_EQ((*call("updates:install"))["phase"], "idle");
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(log_lines().empty());
}

// The package is checked again when it is installed, not just after the download. If it has
// changed, the whole pending folder is removed and the app must not be left quitting.
TEST_F(Updates, AnInstallWhosePackageChangedIsForgotten) {
    make();
    const std::string bytes = "the package";
    m_net->feed(feed_text("0.4.0", bytes));
    m_net->installer(bytes);
    ASSERT_EQ((*call("updates:check"))["phase"], "ready");
    qf::test::write_text(updates_dir() / "pending" / "update-0.4.0.tar", "changed by hand");
    const auto s = *call("updates:install");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "install");
    EXPECT_FALSE(fs::exists(updates_dir() / "pending"));
    EXPECT_EQ(log_lines().back(), "install failed: the file isn't the one that was downloaded");
    EXPECT_FALSE(m_ctx->busy->busy_flags().quitting);
}

// The tests here start from a ready update. The counts taken at that moment separate what the
// install sends and notes from what the check already did.
class Install : public UpdatesFixture {
protected:
    // A ready update of 0.4.0, checked and downloaded the usual way.
    void ready(qf::app::BeforeQuitHook before_quit = {}, qf::app::BusyReasonHook busy = {}) {
        make({}, false, std::move(before_quit), std::move(busy));
        const std::string bytes = "the package";
        m_net->feed(feed_text("0.4.0", bytes));
        m_net->installer(bytes);
        // In a helper this ends just the helper, not the test that called it, and it needs the
        // helper to return void.
        ASSERT_EQ((*call("updates:check"))["phase"], "ready");
        // Both counts are taken last, after the check has sent and noted all it will.
        m_sent_before = changes().size();
        m_notes_before = log_lines().size();
    }
    std::vector<Json> new_changes() const {
        auto all = changes();
        return std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(m_sent_before), all.end());
    }
    std::vector<std::string> new_notes() const {
        auto all = log_lines();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(m_notes_before), all.end());
    }
    std::size_t m_sent_before = 0;
    std::size_t m_notes_before = 0;
};

// The reason comes from the app's busy hook. The update stays ready for another try, the page gets
// the reason in one event, and no quit begins.
TEST_F(Install, ABusyAppStaysReadyAndSaysWhy) {
    ready({}, [](std::shared_ptr<qf::Ctx>) { return std::optional<std::string>("A guide is printing."); });
    const auto s = *call("updates:install");
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["busy"], "A guide is printing.");
    ASSERT_EQ(new_changes().size(), 1u);
    EXPECT_EQ(new_changes()[0]["busy"], "A guide is printing.");
    EXPECT_TRUE(new_notes().empty());
    EXPECT_FALSE(m_ctx->busy->busy_flags().quitting);
}

// A no from the hook is a choice and not a failure: no busy text, no error and no note, and the
// quitting flag is off again.
TEST_F(Install, ABeforeQuitCheckThatSaysNoKeepsItReady) {
    ready([](std::shared_ptr<qf::Ctx>) -> qf::Task<bool> { co_return false; });
    const auto s = *call("updates:install");
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["busy"], "");
    EXPECT_TRUE(new_notes().empty());
    EXPECT_FALSE(m_ctx->busy->busy_flags().quitting);
}

// The fake platform can't start a swap unless told otherwise. By then the page has seen
// "installing" and the quit had been agreed, so both must be undone. Unlike a changed package,
// this one is still good and is kept.
TEST_F(Install, ASwapThatCantStartIsAnInstallErrorAndTheQuitIsOff) {
    ready();
    const auto s = *call("updates:install");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "install");
    EXPECT_EQ(new_notes(), std::vector<std::string>{"install failed: not here"});
    EXPECT_EQ(new_changes().front()["phase"], "installing");
    EXPECT_FALSE(m_ctx->busy->busy_flags().quitting);
    EXPECT_TRUE(fs::exists(updates_dir() / "pending" / "update-0.4.0.tar")) << "the package stays for a later try";
}

}  // namespace
