/*
 * Drives the core module through its channels and checks both its answers and its side effects.
 * The fixture builds a Ctx over a temporary userData folder, with a recording host and a fake
 * platform in place of real ones. A test makes a CoreModule from that Ctx, sends a request with
 * call(), and then looks at the result, the stored settings, the events on the bus and what the
 * host or platform recorded. Settings have a saver that must be stopped before their Ctx is
 * dropped, which TearDown does for the latest one.
 */
#include "qf/core_module.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qf/json_text.hpp"
#include "qf/testing.hpp"
#include "support/recording_host.hpp"
#include "run_task.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qf::Json;
using qf::Result;
using qf::testing::RecordingHost;
using qf::testing::run_task;

// A platform whose every call fails, for the error path of opening links.
class RefusingPlatform final : public qf::Platform {
public:
    // One fixed sentence for all the failures, so a test can check that it arrives unchanged.
    static qf::Fail no() { return qf::fail("The browser wouldn't start."); }
    std::type_index type_id() const override { return typeid(RefusingPlatform); }
    Result<void> move_to_trash(const fs::path&) override { return no(); }
    // Returns nothing and so has no way to report a failure; it simply does nothing.
    void show_in_folder(const fs::path&) override {}
    Result<void> open_path(const fs::path&) override { return no(); }
    Result<void> open_url(const std::string&) override { return no(); }
    Result<void> launch(const fs::path&, const std::vector<fs::path>&) override { return no(); }
    Result<void> copy_text(const std::string&) override { return no(); }
    Result<void> copy_image(const std::vector<std::uint8_t>&) override { return no(); }
    Result<void> copy_files(const std::vector<fs::path>&) override { return no(); }
    void notify(const std::string&, const std::string&) override {}
    std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
    Result<void> copy_sensitive_text(const std::string&) override { return no(); }
    Result<void> clear_clipboard() override { return no(); }
    Result<void> copy_html(const std::string&, const std::string&) override { return no(); }
    bool starts_at_login() override { return false; }
    Result<void> set_start_at_login(bool, const std::vector<std::string>&) override { return no(); }
};

class CoreModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root / "userData");
    }
    void TearDown() override {
        // Both checks are needed, since a test may end before it has a Ctx or its settings. m_ctx
        // holds just the latest Ctx, so tests that call make_ctx in a loop stop the earlier savers
        // themselves.
        if (m_ctx && m_ctx->settings) m_ctx->settings->stop_saver();
        m_ctx.reset();
    }

    // A Ctx over a temporary userData folder, with recording doubles.
    std::shared_ptr<qf::Ctx> make_ctx(std::vector<std::string> protected_keys = {}, bool selftest = false) {
        auto ctx = std::make_shared<qf::Ctx>();
        ctx->runtime = std::make_shared<qf::Runtime>(1, 1);
        ctx->info = qf::make_app_info("Partwise", "partwise", "0.3.0", std::move(protected_keys));
        ctx->version = "0.3.0-test";
        ctx->paths.userData = m_root / "userData";
        if (selftest) ctx->paths.selftest_root = m_root;
        ctx->host = m_host;
        // The bus takes the host that m_host points to now; a test wanting a fresh host must
        // replace m_host before it calls make_ctx.
        ctx->events = qf::new_event_bus(m_host);
        ctx->notes = std::make_shared<qf::AppNotes>();
        ctx->notes->connect(ctx->events);
        ctx->settings = qf::open_settings(ctx->paths, qf::default_settings(), ctx->notes);
        ctx->file_roots = std::make_shared<qf::FileRoots>();
        ctx->platform = m_platform;
        ctx->secrets = std::make_shared<qf::FakeSecrets>();
        ctx->busy = std::make_shared<qf::BusyFlags>();
        ctx->registry = std::make_shared<qf::RegistrySlot>();
        // Kept so that TearDown can reach the settings; the caller's pointer shares the same Ctx.
        m_ctx = ctx;
        return ctx;
    }

    // Runs the handler to its end and returns its result. args goes through args_from_value: left
    // out it means no arguments, an array is spread, and any other value is the single argument.
    // To pass one array or one patch as the first argument, wrap it in Json::array.
    Result<Json> call(qf::CoreModule& core, std::string channel, Json args = nullptr) {
        return run_task(core.handle(std::move(channel), qf::args_from_value(std::move(args)), "main"));
    }

    // The product's one hook: pages may never set "updateCheck".
    static std::vector<qf::SettingHook> product_hooks() {
        // A hook that returns nothing takes its key out of the patch; one that returns a value
        // puts that in the key's place.
        return {{"updateCheck", [](const Json&) -> std::optional<Json> { return std::nullopt; }}};
    }

    qf::test::TempDir m_temp{"qf-core-module"};
    // Initialised from m_temp, so it has to stay below it.
    fs::path m_root = m_temp.path();
    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    std::shared_ptr<qf::FakePlatform> m_platform = std::make_shared<qf::FakePlatform>(fs::temp_directory_path());
    std::shared_ptr<qf::Ctx> m_ctx;
};

TEST_F(CoreModuleTest, DefaultSettingsInOrder) {
    // Compares the printed text, so the order of the keys counts as well as their values.
    EXPECT_EQ(qf::default_settings().dump(),
              R"({"theme":"system","aiSetup":{"use":"off","local":{"app":"ollama","model":"","vision":false},)"
              R"("provider":"openai","models":{"openai":null,"anthropic":null,"gemini":null,"groq":null}}})");
}

TEST_F(CoreModuleTest, SettingsSetRules) {
    struct Case {
        const char* what;
        Json patch;
        Json applied;  // the patch after the rules
        std::vector<std::string> themes;
    };
    // Theme values that count as false are stored without a call to the host. Any non-empty text
    // is passed on as it is, even "blue". Other values that count as true make the host switch to
    // "system", while the settings keep the original value, such as 1. A patch that isn't an
    // object is treated as an empty one.
    const std::vector<Case> cases = {
        {"aiSetup dropped, theme applied", Json{{"aiSetup", {{"use", "on"}}}, {"theme", "dark"}},
         Json{{"theme", "dark"}}, {"dark"}},
        {"updateCheck taken out by its hook", Json{{"updateCheck", true}}, Json::object(), {}},
        {"protected key dropped, order kept", Json{{"b", 1}, {"secretKey", "x"}, {"a", 2}}, Json{{"b", 1}, {"a", 2}},
         {}},
        {"empty theme stored, no theme call", Json{{"theme", ""}}, Json{{"theme", ""}}, {}},
        {"null theme stored, no theme call", Json{{"theme", nullptr}}, Json{{"theme", nullptr}}, {}},
        {"false theme", Json{{"theme", false}}, Json{{"theme", false}}, {}},
        {"unknown word passed on", Json{{"theme", "blue"}}, Json{{"theme", "blue"}}, {"blue"}},
        {"a number that counts as true gives system", Json{{"theme", 1}}, Json{{"theme", 1}}, {"system"}},
        {"an empty object counts as true", Json{{"theme", Json::object()}}, Json{{"theme", Json::object()}},
         {"system"}},
        {"not an object", Json::array({1}), Json::object(), {}},
        {"null", nullptr, Json::object(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case, so its lists of themes and sent events start empty. It must be
        // set before make_ctx, which hands it to the Ctx and the bus.
        m_host = std::make_shared<RecordingHost>();
        auto ctx = make_ctx({"secretKey"});
        qf::CoreModule core(ctx, product_hooks());
        std::vector<Json> changes;
        auto sub = ctx->events->subscribe("@settings", [&](const Json& args) { changes.push_back(args); });
        // The cases share one userData folder, so one may start from values an earlier case
        // stored. That is why the expected result is built from this snapshot and not from the
        // defaults.
        const Json before = ctx->settings->snapshot();

        auto r = call(core, "settings:set", Json::array({c.patch}));
        ASSERT_TRUE(r) << r.error();
        // What should come out is the old settings with the filtered patch merged in; the answer
        // and the stored settings must both equal it.
        const Json after = qf::merge_json(before, c.applied);
        EXPECT_EQ(*r, after);
        EXPECT_EQ(ctx->settings->snapshot(), after);
        EXPECT_EQ((*r)["aiSetup"], before["aiSetup"]);
        EXPECT_EQ(m_host->themes(), c.themes);

        // One change is announced per request, even when the rules leave an empty patch. Its
        // argument list holds a single object with before, after and patch, compared as text so
        // that the key order is checked too.
        ASSERT_EQ(changes.size(), 1u);
        ASSERT_EQ(changes[0].size(), 1u);
        EXPECT_EQ(changes[0][0].dump(), (Json{{"before", before}, {"after", after}, {"patch", c.applied}}).dump());
        auto sent = m_host->sent();
        // The bus carried two events, but the host may have seen one: "@settings" stays with
        // subscribers inside the program, and pages get "settings:changed" with the full new
        // settings.
        ASSERT_EQ(sent.size(), 1u) << "\"@settings\" never reaches a page";
        EXPECT_EQ(sent[0].channel, "settings:changed");
        EXPECT_EQ(sent[0].args, Json::array({after}));
        // The next round replaces m_ctx, so TearDown won't reach this saver.
        ctx->settings->stop_saver();
    }
}

TEST_F(CoreModuleTest, HooksRewriteInPlaceAndThePatchHookHasTheLastWord) {
    auto ctx = make_ctx();
    std::vector<qf::SettingHook> hooks = product_hooks();
    // get<bool>() throws for anything but a boolean, so the patches here must give sideHidden as
    // one.
    hooks.push_back({"sideHidden", [](const Json& v) -> std::optional<Json> { return !v.get<bool>(); }});
    // The patch hook gets the patch after the key hooks are done with it. If it returns something
    // that isn't an object, the whole patch is dropped, including keys that were fine.
    qf::CoreModule core(ctx, hooks, {}, [](const qf::Ctx&, Json patch) {
        if (patch.contains("drop")) return Json("not an object");
        patch["added"] = 1;
        return patch;
    });
    std::vector<Json> changes;
    auto sub = ctx->events->subscribe("@settings", [&](const Json& args) { changes.push_back(args[0]["patch"]); });

    ASSERT_TRUE(call(core, "settings:set", Json::array({Json{{"a", 1}, {"sideHidden", true}, {"b", 2}}})));
    ASSERT_TRUE(call(core, "settings:set", Json::array({Json{{"drop", 1}, {"theme", "dark"}}})));
    ASSERT_EQ(changes.size(), 2u);
    // Traced: sideHidden goes from true to false and keeps its place between a and b, then the
    // patch hook appends "added".
    EXPECT_EQ(changes[0].dump(), R"({"a":1,"sideHidden":false,"b":2,"added":1})");
    EXPECT_EQ(changes[1], Json::object());
    // The second request asked for the dark theme, but its patch was thrown away, so the host
    // never heard of it.
    EXPECT_TRUE(m_host->themes().empty());
    EXPECT_FALSE(ctx->settings->snapshot().contains("drop"));
}

TEST_F(CoreModuleTest, OpenUrlOnlyForWebLinks) {
    struct Case {
        Json link;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a?b", true}, {"HTTPS://example.com", false}, {"http://example.com", false},
        {"file:///etc/passwd", false},     {"https:/", false},              {"", false},
        {nullptr, false},                  {Json::array({"https://x"}), false},
        {"https://blocked.example/", false},
    };
    auto ctx = make_ctx();
    qf::CoreModule core(ctx, {}, [](const std::string& link) { return link.find("blocked") == std::string::npos; });
    std::vector<Json> expected;
    for (const auto& c : cases) {
        auto r = call(core, "shell:open-url", Json::array({c.link}));
        // A refused link is no error: the page gets null, the same answer as for an opened one, so
        // only the platform's record tells them apart.
        ASSERT_TRUE(r) << c.link.dump();
        EXPECT_TRUE(r->is_null());
        if (c.opened) expected.push_back(Json{{"kind", "url"}, {"url", c.link}});
    }
    auto opened = m_platform->recorded_opened();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(opened.size(), expected.size());
    for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(opened[i]["url"], expected[i]["url"]);
}

TEST_F(CoreModuleTest, OpenUrlPassesThePlatformsSentence) {
    auto ctx = make_ctx();
    // Replaced before the module is built, so the module can't have picked up the fake platform
    // first.
    ctx->platform = std::make_shared<RefusingPlatform>();
    qf::CoreModule core(ctx);
    auto r = call(core, "shell:open-url", "https://example.com");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The browser wouldn't start.");
}

TEST_F(CoreModuleTest, InfoNotesGetAndUnknownChannels) {
    for (bool selftest : {false, true}) {
        auto ctx = make_ctx({}, selftest);
        qf::CoreModule core(ctx);
        auto info = call(core, "app:info");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->dump(), (Json{{"name", "Partwise"}, {"version", "0.3.0-test"}, {"platform", "win32"},
                                      {"selftest", selftest}})
                                    .dump());
        // Answered at once too, the same; nothing else is.
        const auto now = core.answer_at_once("app:info", qf::Args{}, "main");
        // There are two layers: the optional says whether the channel can be answered at once, and
        // the result inside it says whether that worked. **now is then the JSON itself.
        ASSERT_TRUE(now && *now);
        EXPECT_EQ(**now, *info);
        for (const char* channel : {"app:notes", "settings:get", "settings:set", "shell:open-url", "app:nope"})
            EXPECT_FALSE(core.answer_at_once(channel, qf::Args{}, "main")) << channel;
        // make_ctx runs again, in the next round or below the loop, and replaces m_ctx, so this
        // saver is stopped here.
        ctx->settings->stop_saver();
    }

    auto ctx = make_ctx();
    qf::CoreModule core(ctx);
    // The list is compared in order, so a new channel has to be added here at its place.
    EXPECT_EQ(core.channels(),
              (std::vector<std::string>{"app:info", "app:notes", "settings:get", "settings:set", "shell:open-url"}));
    ctx->notes->add_note("one");
    ctx->notes->add_note("two");
    EXPECT_EQ(*call(core, "app:notes"), Json::array({"one", "two"}));
    // Reading the notes also empties them, so the second request gets none.
    EXPECT_EQ(*call(core, "app:notes"), Json::array());

    EXPECT_EQ(*call(core, "settings:get"), qf::default_settings());

    // An unknown channel gives an error that names the module and the channel, not an empty
    // answer.
    auto unknown = call(core, "settings:reset");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "core doesn't know settings:reset.");
}

// The notes are connected before the settings open, so a damaged file set
// aside during opening is kept as a note and also sent to the pages.
TEST_F(CoreModuleTest, DamagedSettingsBecomeANoteAndAnEvent) {
    // The broken file has to be in place before make_ctx, which opens the settings.
    std::ofstream(m_root / "userData" / "settings.json") << "{ not json";
    auto ctx = make_ctx();
    // Opening still ends in usable settings: the path is the usual one and the values are the
    // defaults.
    EXPECT_EQ(ctx->settings->path(), m_root / "userData" / "settings.json");
    EXPECT_EQ(ctx->settings->snapshot(), qf::default_settings());

    auto notes = ctx->notes->take_notes();
    // The size is checked first because notes[0] is read below.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("Your settings")) << notes[0];
    auto sent = m_host->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, "app:note");
    // The page gets the very sentence that was kept as a note, so one that reads "app:note" and
    // one that asks for the notes later show the same text.
    EXPECT_EQ(sent[0].args, Json::array({notes[0]}));
}

}  // namespace
