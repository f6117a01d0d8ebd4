/*
 * Checks how layout moves bring stored files up to date: steps are picked by the version in the
 * settings, their files are moved and journaled, and steps with problems are put on a retry list.
 * A test fills a plan with scripted steps through the fixture, runs it, then reads the settings,
 * the files and the outcome kept under each step's version. Steps write their versions into the
 * fixture's shared list when asked for their moves, which shows who ran and in what order. The
 * last test goes through run_layout_moves, which also merges notices and sends them to a window.
 */
#include "qf/moves.hpp"

#include <gtest/gtest.h>

#include "qf/app_info.hpp"
#include "qf/ctx.hpp"
#include "qf/json_file.hpp"
#include "support/recording_host.hpp"
#include "temp_dir.hpp"

namespace qf {
namespace {
namespace fs = std::filesystem;
namespace chr = std::chrono;

// Time stands still: the settings never save in the background here.
class FrozenClock final : public SaverClock {
public:
    time_point now() override { return time_point(); }
    // The deadline is ignored, so only a wake ends the wait and passing time never makes a save
    // due. The caller holds the lock, which is released while waiting and held again on return.
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point) override {
        wake.wait(lock);
    }
};

// A step scripted by the test: an unset optional means success, or no notice. It keeps a bare
// pointer to the fixture's list, so the fixture must outlive the plan.
struct Step : LayoutMove {
    std::uint64_t v;
    std::vector<std::uint64_t>* ran;
    std::vector<MoveItem> items;
    std::optional<std::string> plan_error;
    std::optional<std::string> finish_error;
    std::optional<StepNotice> gives;
    // Counts the questions, not the notices given, so a test can see that a step which has already
    // told its news isn't asked again.
    int notice_asked = 0;

    Step(std::uint64_t version, std::vector<std::uint64_t>* log) : v(version), ran(log) {}
    std::uint64_t version() const override { return v; }
    Result<std::vector<MoveItem>> planned_moves() override {
        // Noted before the error is returned, so a step whose planning fails still counts as run.
        ran->push_back(v);
        if (plan_error) return fail(*plan_error);
        return items;
    }
    Result<void> finish(const StepOutcome&, MoveJournal&) override {
        if (finish_error) return fail(*finish_error);
        return {};
    }
    std::optional<StepNotice> notice(const StepOutcome&) override {
        ++notice_asked;
        return gives;
    }
};

struct Fixture {
    test::TempDir dir;
    std::vector<std::uint64_t> ran;
    std::shared_ptr<JsonFile> settings;
    // Fixed at 2025-01-02 03:00:00 UTC, because the journal's "at" field is compared as text.
    const chr::system_clock::time_point now = chr::sys_days(chr::year(2025) / 1 / 2) + chr::hours(3);

    explicit Fixture(Json stored = Json::object()) {
        JsonFileOptions options;
        options.label = "Your settings";
        options.clock = std::make_shared<FrozenClock>();
        settings = open_json_file(dir / "settings.json", std::move(stored), options);
    }
    // The body runs before the members are destroyed, so the saver stops while the settings and
    // the folder still exist.
    ~Fixture() { settings->stop_saver(); }

    // The plan owns the step. The pointer stays good while the plan grows, since the step lives on
    // the heap, but it must not be used once the plan is gone.
    Step* add(MovePlan& plan, std::uint64_t v) {
        plan.push_back(std::make_unique<Step>(v, &ran));
        return static_cast<Step*>(plan.back().get());
    }
    MoveRunResult run(MovePlan& plan) { return run_move_plan(*settings, dir / "userData", now, plan); }
};

TEST(RunMovePlan, SelectsNewerStepsAndRunsThemInOrder) {
    struct Case {
        Json stored;
        std::vector<std::uint64_t> expected;
    };
    // Text is read as a number and fractions are cut: " 2.9 " counts as 2, so only step 3 runs.
    // Negative or unreadable versions count as 0, which leaves out step 0, as a step must be newer
    // than the stored version. In the last case version 2 selects step 3 and the retry list adds 0
    // and 1, while step 2 stays out.
    const Case cases[] = {
        {Json::object(), {1, 2, 3}},
        {Json{{"layoutVersion", 2}}, {3}},
        {Json{{"layoutVersion", "3"}}, {}},
        {Json{{"layoutVersion", " 2.9 "}}, {3}},
        {Json{{"layoutVersion", 2.9}}, {3}},
        {Json{{"layoutVersion", -4}}, {1, 2, 3}},
        {Json{{"layoutVersion", "soon"}}, {1, 2, 3}},
        {Json{{"layoutVersion", 2}, {"layoutRetry", Json::parse(R"([{"n": 1}, {"n": 0, "tries": 2}])")}}, {0, 1, 3}},
    };
    for (const auto& c : cases) {
        Fixture f(c.stored);
        MovePlan plan;
        // Added out of order, so the expected lists prove that steps run by version and not by
        // their place in the plan.
        for (std::uint64_t v : {3, 1, 0, 2}) f.add(plan, v);
        const auto result = f.run(plan);
        EXPECT_EQ(f.ran, c.expected) << c.stored.dump();
        EXPECT_EQ(result.ran, !c.expected.empty());
        if (!c.expected.empty()) {
            // The highest version that ran is stored. The retry list is written even when empty,
            // which clears entries for steps that have now succeeded.
            EXPECT_EQ(f.settings->value_at("/layoutVersion"), Json(3));
            EXPECT_EQ(f.settings->value_at("/layoutRetry"), Json::array());
        } else {
            EXPECT_FALSE(f.settings->snapshot().contains("layoutRetry")) << "nothing is written";
        }
    }
}

TEST(RunMovePlan, MovesItemsAndJournalsEachMove) {
    Fixture f;
    const fs::path data = f.dir / "userData";
    test::write_text(data / "old/a.json", "a");
    test::write_text(data / "old/b.json", "b");
    test::write_text(data / "new/b.json", "already here");
    fs::create_directories(data / "new");
    // A link to nothing: a check that follows links would call the target free, but the name is in
    // use and the move must answer "taken".
    fs::create_symlink(data / "nowhere", data / "new/c.json");
    test::write_text(data / "old/c.json", "c");
    test::write_text(data / "old/d.json", "d");

    MovePlan plan;
    Step* step = f.add(plan, 1);
    // One item for each way a move can go: the first needs a folder that doesn't exist yet, two
    // meet a taken target, one has no source, and the last brings its own reason and stays where
    // it is. Problems come back in this order.
    step->items = {
        {data / "old/a.json", data / "new/deeper/a.json", Json{{"k", 1}}, std::nullopt},
        {data / "old/b.json", data / "new/b.json", nullptr, std::nullopt},
        {data / "old/c.json", data / "new/c.json", nullptr, std::nullopt},
        {data / "old/gone.json", data / "new/gone.json", nullptr, std::nullopt},
        {data / "old/d.json", data / "new/d.json", nullptr, std::string("kept by the step")},
    };
    const auto result = f.run(plan);

    const StepOutcome& outcome = result.outcomes.at(1);
    ASSERT_EQ(outcome.moved.size(), 1u);
    EXPECT_EQ(outcome.moved[0].data, (Json{{"k", 1}}));
    std::vector<std::string> reasons;
    for (const auto& p : outcome.problems) reasons.push_back(p.reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{"taken", "taken", "gone", "kept by the step"}));
    EXPECT_EQ(test::read_text(data / "new/deeper/a.json"), "a");
    EXPECT_EQ(test::read_text(data / "new/b.json"), "already here");
    EXPECT_TRUE(fs::exists(data / "old/d.json"));

    ASSERT_TRUE(result.journal);
    EXPECT_EQ(result.journal->parent_path(), data / "moves");
    EXPECT_EQ(result.journal->filename().string().size(), std::string("20250102-030000-moves.json").size());
    const Json journal = Json::parse(test::read_text(*result.journal));
    // Compared as text, so key order counts too. Only the one real move is listed; the four
    // refused items leave no trace in the journal.
    EXPECT_EQ(journal.dump(), Json({{"at", "2025-01-02T03:00:00.000Z"},
                                    {"moves", Json::array({Json{{"from", (data / "old/a.json").string()},
                                                                {"to", (data / "new/deeper/a.json").string()},
                                                                {"step", 1}}})}})
                                  .dump());
    // Four problems in one run still make one try. "told" stays false because this step had no
    // notice to give.
    EXPECT_EQ(f.settings->value_at("/layoutRetry"), Json::parse(R"([{"n": 1, "tries": 1, "told": false}])"));
}

TEST(RunMovePlan, RetriesAStepWithProblemsAtMostTenTimes) {
    struct Case {
        const char* stored_retry;
        const char* expected_retry;
        int notice_asked;
    };
    // A run adds one try: 4 becomes 5, and 9 becomes 10, which drops the entry for good. A step
    // already told isn't asked for its notice. In the last case the entry for 7 survives though
    // the plan has no such step, with its unreadable tries read as 0 and "yes" as true.
    const Case cases[] = {
        {"[]", R"([{"n":1,"tries":1,"told":true}])", 1},
        {R"([{"n":1,"tries":4,"told":true}])", R"([{"n":1,"tries":5,"told":true}])", 0},
        {R"([{"n":1,"tries":9,"told":false}])", "[]", 1},
        // Unusable entries are dropped when the list is written again.
        {R"([5, {"n":-1}, {"n":1.5}, {"n":"2"}, {"n":7,"tries":"x","told":"yes"}])",
         R"([{"n":7,"tries":0,"told":true},{"n":1,"tries":1,"told":true}])", 1},
    };
    for (const auto& c : cases) {
        Fixture f(Json{{"layoutVersion", 0}, {"layoutRetry", Json::parse(c.stored_retry)}});
        MovePlan plan;
        Step* step = f.add(plan, 1);
        step->plan_error = "the folder is locked";
        step->gives = StepNotice{"Moved.", {}};
        const auto result = f.run(plan);
        EXPECT_EQ(f.settings->value_at("/layoutRetry").dump(), c.expected_retry) << c.stored_retry;
        EXPECT_EQ(step->notice_asked, c.notice_asked) << c.stored_retry;
        ASSERT_EQ(result.outcomes.at(1).problems.size(), 1u);
        EXPECT_EQ(result.outcomes.at(1).problems[0].reason, "the folder is locked");
        EXPECT_FALSE(result.journal) << "nothing moved, no journal";
    }
}

TEST(RunMovePlan, AFailedFinishReplacesTheOutcome) {
    Fixture f;
    test::write_text(f.dir / "userData/a", "a");
    MovePlan plan;
    Step* step = f.add(plan, 2);
    step->items = {{f.dir / "userData/a", f.dir / "userData/b", nullptr, std::nullopt}};
    step->finish_error = "couldn't finish";
    const auto result = f.run(plan);
    // The file did move, but the failed finish discards that record and leaves one problem that
    // belongs to the step as a whole, so it has no item.
    EXPECT_TRUE(result.outcomes.at(2).moved.empty());
    ASSERT_EQ(result.outcomes.at(2).problems.size(), 1u);
    EXPECT_FALSE(result.outcomes.at(2).problems[0].item);
    EXPECT_TRUE(fs::exists(f.dir / "userData/b")) << "moved files stay moved";
    // The version moves on even though the step failed.
    EXPECT_EQ(f.settings->value_at("/layoutVersion"), Json(2));
}

TEST(RunLayoutMoves, MergesNoticesIntoTheSettingsAndTellsTheMainWindow) {
    Fixture f(Json{{"layoutNotice", {{"title", "old"}, {"body", "A"}, {"seen", true},
                                     {"folders", Json::array({Json{{"path", "/p/one"}, {"what", "old one"}}})}}}});
    MovePlan plan;
    // Bodies are joined with a space and empty ones skipped, giving "A B". For a path named twice
    // the first wording wins: "/p/one" keeps the stored "old one", and "/p/two" keeps "pictures"
    // over "twice".
    f.add(plan, 1)->gives = StepNotice{"B", {{"/p/one", "again"}, {"/p/two", "pictures"}}};
    f.add(plan, 2)->gives = StepNotice{"", {{"/p/two", "twice"}}};
    f.add(plan, 3);

    auto host = std::make_shared<qf::testing::RecordingHost>();
    Ctx ctx;
    ctx.settings = f.settings;
    ctx.paths.userData = f.dir / "userData";
    ctx.events = new_event_bus(host);
    const auto result = run_layout_moves(ctx, std::move(plan));

    const Json expected{{"title", app_info().name + " tidied your files"},
                        {"body", "A B"},
                        {"folders", Json::array({Json{{"path", "/p/one"}, {"what", "old one"}},
                                                 Json{{"path", "/p/two"}, {"what", "pictures"}}})}};
    ASSERT_TRUE(result.notice);
    EXPECT_EQ(*result.notice, expected);
    Json stored = expected;
    stored["seen"] = true;
    // Json compares keys in their order. Turning both sides into nlohmann::json sorts the keys, so
    // only the content has to agree.
    EXPECT_EQ(nlohmann::json(f.settings->value_at("/layoutNotice")), nlohmann::json(stored));
    const auto sent = host->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, std::optional<std::string>("main"));
    EXPECT_EQ(sent[0].channel, "layout:notice");
    // The window gets the merged notice as its single argument, without the "seen" flag that the
    // stored copy carries.
    EXPECT_EQ(sent[0].args, Json::array({expected}));
    EXPECT_EQ(f.settings->value_at("/layoutVersion"), Json(3));

    // Steps that give no notice leave "layoutNotice" alone and send nothing.
    MovePlan quiet;
    // Version 4 is newer than the stored 3, so this step does run; it just has nothing to tell.
    f.add(quiet, 4);
    const auto again = run_layout_moves(ctx, std::move(quiet));
    EXPECT_FALSE(again.notice);
    EXPECT_EQ(host->sent().size(), 1u);
    EXPECT_EQ(f.settings->value_at("/layoutNotice/body"), "A B");
}

}  // namespace
}  // namespace qf
