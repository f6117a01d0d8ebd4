/*
 * Runs a gadgets module through its channel handler, as a window would, and checks the JSON
 * answers together with the files, settings marks, notes and log lines left behind. The fixture
 * gives each test a temporary folder, a context with a fake platform and an offline fetcher, and
 * one Asio loop that the calling thread pumps until a call's task finishes. The fake host is tied
 * to that same loop: when the module opens a print window, the host starts a coroutine that plays
 * the page and calls back into the module while the paper request is still waiting. Options go in
 * through the module's constructor, so a test that changes them builds the module again before
 * calling it. Building it again over the same context also serves as a restart of the app.
 */
#include <gadgets/module.hpp>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <qf/file_dialog.hpp>
#include <qf/file_roots.hpp>
#include <qf/log.hpp>
#include <qf/pdf_footer.hpp>
#include <qf/runtime.hpp>
#include <qf/testing.hpp>

#include <gadgets/answer.hpp>
#include <gadgets/guides.hpp>
#include <gadgets/ready_made.hpp>
#include <gadgets/ready_start.hpp>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gadgets::GadgetsModule;
using qf::Json;

// Compares whole lines, so the expected text must carry its bracketed tag, such as "[gadgets] " or
// "[guide] ".
bool has_log_line(std::string_view text) {
    const auto lines = qf::recent_log_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
}

qf::Args args_of(Json values) { return qf::args_from_value(std::move(values)); }

// Plays the print page: asks for its sheet, then reports what it drew, and
// once more that it drew nothing, which must change nothing.
qf::Task<void> act_as_print_page(GadgetsModule* module, std::string label, Json count, std::vector<Json>* sheets) {
    // The window's label goes in as the sender, which is how the module tells which print is
    // asking. A sender without a waiting print, such as "main", gets a null gadget instead.
    auto asking = module->handle("gadgets:sheet", qf::Args{}, label);
    qf::Result<Json> sheet = co_await std::move(asking);
    // A failed request is stored as null rather than skipped, so the number of sheets still equals
    // the number of pages that asked.
    sheets->push_back(sheet ? *sheet : Json());
    auto reporting = module->handle("gadgets:drawn", args_of(Json::array({count})), label);
    co_await std::move(reporting);
    auto again = module->handle("gadgets:drawn", args_of(Json::array({0})), label);
    co_await std::move(again);
}

// The windows and dialogs the module asks for, answered on the test's own
// loop. `page` says what a print page draws; none never reports.
class TestHost final : public qf::Host {
public:
    // Neither pointer is owned. make_module() sets both, and has to do so again for each new
    // module, because the print page calls back through the module pointer.
    asio::io_context* io = nullptr;
    GadgetsModule* module = nullptr;
    // The value is passed on as raw JSON, so a test can report 1, 0 or 2.5 and leave the judging
    // to the module. With no value the page coroutine isn't started at all, and the module has to
    // give up by its own time limit.
    std::function<std::optional<Json>(const std::string&)> page = [](const std::string&) { return Json(1); };
    std::vector<std::string> opened, closed;
    std::vector<Json> sheets;
    std::vector<qf::PdfOptions> prints;
    // Answers are used up from the front, one for each dialog. An empty queue gives the same
    // answer as a stored nullopt: the person cancelled.
    std::deque<std::optional<fs::path>> save_answers;
    std::vector<std::pair<std::string, qf::FileDialogOptions>> dialogs;

    // The page runs as a detached coroutine on the test's loop, so opening the window doesn't wait
    // for it. It moves on while run() is pumping that loop for the paper request, which is why
    // both must share one loop.
    void open_window(std::string label, qf::WindowOpenOptions options) override {
        EXPECT_EQ(options.show, qf::ShowMode::hidden);
        opened.push_back(label);
        if (auto count = page(label))
            asio::co_spawn(*io, act_as_print_page(module, label, *count, &sheets), asio::detached);
    }
    void close_window(std::string label) override { closed.push_back(std::move(label)); }
    // The label is written into the bytes so that a test can tell which print window a file came
    // from: "print-1" for the first, "print-2" for the second.
    qf::Task<qf::Result<std::string>> print_to_pdf(std::string label, qf::PdfOptions options) override {
        prints.push_back(options);
        co_return qf::fill("%PDF-1.4 printed from {}", label);
    }
    qf::Task<std::optional<fs::path>> save_file_dialog(std::string label, const qf::FileDialogOptions& options) override {
        dialogs.emplace_back(label, options);
        std::optional<fs::path> answer;
        if (!save_answers.empty()) {
            answer = save_answers.front();
            save_answers.pop_front();
        }
        co_return answer;
    }
};

// A platform whose clipboard and Recycle Bin refuse.
class RefusingPlatform final : public qf::Platform {
public:
    std::type_index type_id() const override { return typeid(RefusingPlatform); }
    // The text says Trash on purpose. The module's answer to the window is expected to say Recycle
    // Bin in its place.
    qf::Result<void> move_to_trash(const fs::path&) override { return qf::fail("It is locked. Empty the Trash first."); }
    void show_in_folder(const fs::path&) override {}
    qf::Result<void> open_path(const fs::path&) override { return qf::fail("no app"); }
    qf::Result<void> open_url(const std::string&) override { return {}; }
    qf::Result<void> launch(const fs::path&, const std::vector<fs::path>&) override { return {}; }
    // A refusal here must not fail the prompt channel, which still hands back the text and only
    // reports that it wasn't copied.
    qf::Result<void> copy_text(const std::string&) override { return qf::fail("the clipboard is busy"); }
    qf::Result<void> copy_image(const std::vector<std::uint8_t>&) override { return {}; }
    qf::Result<void> copy_files(const std::vector<fs::path>&) override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
    qf::Result<void> copy_sensitive_text(const std::string&) override { return {}; }
    qf::Result<void> clear_clipboard() override { return {}; }
    qf::Result<void> copy_html(const std::string&, const std::string&) override { return {}; }
    bool starts_at_login() override { return false; }
    qf::Result<void> set_start_at_login(bool, const std::vector<std::string>&) override { return {}; }
};

// Members are destroyed in reverse order, so the fixture lets go of the module first, then the
// host and the context, then the loop, and removes the temporary folder last. Keep that order when
// adding members that hold files open or refer to the loop.
class GadgetsModuleTest : public ::testing::Test {
protected:
    qf::test::TempDir dir{"gadgets-module"};
    asio::io_context io;
    std::shared_ptr<qf::Ctx> ctx;
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::shared_ptr<GadgetsModule> module;
    gadgets::GadgetsModuleOptions options;

    void SetUp() override {
        ctx = std::make_shared<qf::Ctx>();
        ctx->runtime = std::make_shared<qf::Runtime>(1, 2);
        ctx->paths.documents = dir / "documents";
        ctx->paths.cache = dir / "cache";
        // The settings live in a real file, so tests can read the start marks back from disk as
        // well as through the context.
        ctx->settings = qf::open_json_file(dir / "settings.json", Json::object(), qf::JsonFileOptions{});
        ctx->notes = std::make_shared<qf::AppNotes>();
        ctx->file_roots = std::make_shared<qf::FileRoots>();
        // Files moved to the trash land in this folder, where a test can look for them by name.
        ctx->platform = std::make_shared<qf::FakePlatform>(dir / "trash");
        // The context and the fixture share one host, so a test can change its page or its save
        // answers after the module has been built.
        ctx->host = host;
        // Unit tests never go online.
        options.fetcher = std::make_shared<gadgets::SelfTestFetcher>();
        // A fixed minute, so guides of one test share their base name.
        options.now = [] {
            return qf::DateTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 26) + std::chrono::hours(9), {}};
        };
        make_module();
    }

    // Replaces the module but keeps the context, so settings, notes and gadget folders carry over
    // as they would between two runs of the app. The host's raw pointer is renewed here, since it
    // would otherwise still point at the module just destroyed.
    void make_module() {
        module = std::make_shared<GadgetsModule>(ctx, options);
        host->io = &io;
        host->module = module.get();
    }

    qf::FakePlatform& fake() { return qf::fake_platform_of(*ctx->platform); }

    // Turns a coroutine into a blocking call: spawns it on the loop, pumps the loop on this thread
    // until a value or an exception arrives, and then returns or rethrows. The result type can't
    // be void, because it is kept in an optional.
    template <class T>
    T run(qf::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::optional<T> out;
        std::exception_ptr error;
        // When the coroutine throws, Asio still passes a value, a default-made one. It is stored
        // only without an exception, so that a failure can't be taken for an answer.
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
            error = e;
            if (!e) out.emplace(std::move(value));
        });
        const auto end = std::chrono::steady_clock::now() + limit;
        // An io_context that has run out of work stays stopped, and run_for() would then return at
        // once, so restart() comes first in each round. The 20 ms slices let the loop notice a
        // finished task or a passed time limit.
        while (!out && !error && std::chrono::steady_clock::now() < end) {
            io.restart();
            io.run_for(std::chrono::milliseconds(20));
        }
        // The exception is looked at before the missing value, so a task that threw reports its
        // own error instead of a timeout.
        if (error) std::rethrow_exception(error);
        if (!out) throw std::runtime_error("the call did not finish in time");
        return std::move(*out);
    }

    // Two kinds of failure are kept apart. A refusal is an ordinary answer with "ok" false and is
    // handed to the test to check; an answer in the router's error form fails the test here, and
    // null is returned in its place.
    Json call(std::string channel, Json args = Json::array(), std::string sender = "main") {
        auto answer = run(module->handle(std::move(channel), args_of(std::move(args)), std::move(sender)));
        EXPECT_TRUE(answer) << "the module answered with the router's error form";
        return answer ? *answer : Json();
    }

    // Gives null when the start went well and the error text otherwise, so comparing with Json()
    // means "no error" and a failing test prints the reason.
    Json start() {
        auto started = run(module->start());
        return started ? Json() : Json(started.error());
    }

    // The nested braces build an array with one object in it, [{"name": ...}], because the outer
    // array is the argument list and the form is its first argument.
    Json new_gadget(std::string name) { return call("gadgets:new", {{{"name", name}}})["gadget"]; }

    // The lookup is done while holding the store's own lock. value() throws for an id the store
    // doesn't have, so call this only for a gadget that exists.
    fs::path folder_of(const Json& id) {
        std::lock_guard hold(module->store()->lock());
        return module->store()->find_gadget(id.get<std::string>()).value();
    }
};

// The order counts: the test compares this with the module's own list element by element. A new
// channel has to be added here at the same place.
const char* const k_channels[] = {
    "gadgets:list",     "gadgets:new",    "gadgets:open",   "gadgets:save",   "gadgets:remove",
    "gadgets:copy",     "gadgets:prompt", "gadgets:answer", "gadgets:ready",  "gadgets:add-ready",
    "gadgets:shopping", "gadgets:paper",  "gadgets:guides", "gadgets:guide",  "gadgets:sheet",
    "gadgets:drawn",    "gadgets:show-folder"};

TEST_F(GadgetsModuleTest, ChannelsAndAnswerShapes) {
    EXPECT_EQ(module->channels(), std::vector<std::string>(std::begin(k_channels), std::end(k_channels)));
    // Answers compared as dumped text pin the order of the keys too. A refusal puts "ok" first,
    // while a success puts it after its content, as in {"list":[],"ok":true}.
    EXPECT_EQ(call("gadgets:nope").dump(), R"({"ok":false,"error":"gadgets doesn't know gadgets:nope."})");

    const Json made = new_gadget("Lamp");
    const Json opened = call("gadgets:open", {made["id"]});
    EXPECT_EQ(opened["gadget"]["name"], "Lamp");
    std::vector<std::string> keys;
    for (const auto& [key, value] : opened.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"gadget", "ok"}));

    // Every channel that names a gadget asks which one, "ok" first.
    for (const char* channel : {"gadgets:open", "gadgets:remove", "gadgets:copy", "gadgets:prompt", "gadgets:answer",
                                "gadgets:paper"})
        for (const Json& args : {Json::array(), Json::array({""}), Json::array({3}), Json::array({nullptr})})
            EXPECT_EQ(call(channel, args).dump(), R"({"ok":false,"error":"Which gadget?"})") << channel << args;
}

TEST(GadgetsDrawn, OnlyWholeNumbersAboveZero) {
    // The JSON type decides, not just the value: 3.0 and 3e0 equal 3 but are parsed as
    // floating-point numbers, so they don't count. Text, true and an array holding 3 are refused
    // as well.
    const std::pair<const char*, bool> cases[] = {{"3", true},    {"1", true},      {"0", false},  {"-1", false},
                                                  {"2.5", false}, {"3.0", false},   {"3e0", false}, {"\"3\"", false},
                                                  {"null", false}, {"true", false}, {"[3]", false}};
    for (const auto& [text, want] : cases) EXPECT_EQ(gadgets::drew_something(Json::parse(text)), want) << text;
}

TEST_F(GadgetsModuleTest, FailuresAreRewordedForWindows) {
    // The platform is swapped in the context first, and the module is then built again over it.
    ctx->platform = std::make_shared<RefusingPlatform>();
    make_module();
    const Json made = new_gadget("Lamp");
    // The answer is the module's own sentence followed by the platform's reason, in which "Trash"
    // has become "Recycle Bin".
    EXPECT_EQ(call("gadgets:remove", {made["id"]}).dump(),
              R"({"ok":false,"error":"The gadget couldn't go to the Recycle Bin. It is locked. Empty the Recycle Bin first."})");
    EXPECT_EQ(call("gadgets:list")["list"].size(), 1u) << "a refused move keeps the gadget";

    // The prompt is still useful without the clipboard, so the answer carries the text with
    // "copied" false, and the platform's reason goes to the log.
    const Json prompt = call("gadgets:prompt", {made["id"]});
    EXPECT_EQ(prompt["copied"], false);
    EXPECT_TRUE(prompt["text"].get<std::string>().starts_with("I want to build a gadget."));
    EXPECT_TRUE(has_log_line("[gadgets] the prompt couldn't be copied: the clipboard is busy"));
}

TEST_F(GadgetsModuleTest, CrashedJobIsLoggedAndTheStoreStaysUsable) {
    // Throws instead of returning an error status, which takes the path for unexpected exceptions
    // rather than the one for a write that failed.
    options.writer = [](const fs::path&, std::string_view) -> qf::FileStatus { throw std::runtime_error("disk on fire"); };
    make_module();
    // The window gets a general sentence; the exception's own text is looked for in the log.
    EXPECT_EQ(call("gadgets:new", {{{"name", "Lamp"}}}).dump(),
              R"({"ok":false,"error":"Something went wrong inside Partwise. Try again."})");
    EXPECT_TRUE(has_log_line("[gadgets] a job crashed: disk on fire"));
    // A second call after the crash shows that the store still answers, and the empty list shows
    // that the half-made gadget isn't counted.
    EXPECT_EQ(call("gadgets:list").dump(), R"({"list":[],"ok":true})");
}

TEST_F(GadgetsModuleTest, SaveChecksBeforeWriting) {
    const Json made = new_gadget("Lamp");
    const fs::path file = folder_of(made["id"]) / "gadget.json";
    // Kept byte for byte, so a refused save that rewrote the file with even slightly different
    // formatting would be noticed.
    const std::string before = qf::test::read_text(file);
    ASSERT_FALSE(before.empty());

    // Makes a copy of the valid record with one field changed. A discarded value means "take the
    // key out"; null can't be the sign for that, because a null video is a valid value further
    // down.
    auto with = [&](const char* key, Json value) {
        Json r = made;
        if (value.is_discarded()) r.erase(key);
        else r[key] = value;
        return r;
    };
    const std::string missing = "The gadget couldn't be saved: something in it is missing.";
    const std::string not_video = "That isn't a link to a video. Copy the link from YouTube or TikTok and paste it again.";
    // Each record has a single fault, so the sentence can be tied to it: a bad id, missing or
    // wrongly typed parts, no record at all, or a link that isn't accepted. The plain http link is
    // refused here, although an https link to the same site is accepted for a new gadget.
    const std::pair<Json, std::string> refused[] = {
        {with("id", ""), missing},
        {with("id", 5), missing},
        {with("parts", Json::value_t::discarded), missing},
        {with("parts", Json::object()), missing},
        {Json("not a record"), missing},
        {with("video", {{"url", "ftp://x"}}), not_video},
        {with("video", {{"url", "http://example.com/clip"}}), not_video},
    };
    for (const auto& [record, sentence] : refused) {
        EXPECT_EQ(call("gadgets:save", {record})["error"], sentence) << record.dump();
        EXPECT_EQ(qf::test::read_text(file), before) << record.dump();
    }
    // Leaving the record out altogether gets the same sentence as a record with something missing.
    EXPECT_EQ(call("gadgets:save")["error"], missing);

    // Null, an object without a link and an empty link all mean "no video", so the save goes
    // through instead of being refused as a bad link.
    for (const Json& video : {Json(nullptr), Json::object(), Json{{"url", ""}}})
        EXPECT_EQ(call("gadgets:save", {with("video", video)})["ok"], true) << video.dump();

    Json gone = made;
    // The record is still valid, but its folder is removed behind the module's back, so the
    // refusal can come only from the missing gadget.
    fs::remove_all(file.parent_path());
    EXPECT_EQ(call("gadgets:save", {gone})["error"], "That gadget isn't there any more.");
}

TEST_F(GadgetsModuleTest, CopyStartsOverAndKeepsTheCover) {
    Json made = new_gadget("Lamp");
    made["parts"] = Json::parse(R"([
      {"name": "Board", "state": "have"}, {"name": "Glue", "state": "ordered"},
      {"name": "Extra", "optional": true, "state": "have"}, {"name": "Pliers", "group": "tools", "state": "have"}])");
    made["steps"] = Json::parse(R"([{"text": "Glue it", "done": true}])");
    const Json saved = call("gadgets:save", {made})["gadget"];
    // The cover is written straight into the folder, without a channel. The space after the last
    // escape matters: a hex escape takes in all the hex digits that follow, so it would swallow
    // the "c" of "cover".
    qf::test::write_text(folder_of(saved["id"]) / "cover.jpg", "\xFF\xD8\xFF cover");

    const Json copy = call("gadgets:copy", {saved["id"], {{"name", "Lamp two"}, {"material", "carbon"}}})["gadget"];
    std::vector<std::string> states;
    for (const auto& part : copy["parts"]) states.push_back(part["state"]);
    // Traced by part: Board goes from "have" to "need", Glue from "ordered" to "need", the
    // optional Extra from "have" to "skip", and Pliers stays "have" because it is a tool, which a
    // second build can use again.
    EXPECT_EQ(states, (std::vector<std::string>{"need", "need", "skip", "have"}));
    EXPECT_EQ(copy["steps"][0]["done"], false);
    EXPECT_EQ(copy["material"], "carbon");
    EXPECT_NE(copy["id"], saved["id"]);
    EXPECT_TRUE(copy["cover"].is_string());
    EXPECT_EQ(qf::test::read_text(folder_of(copy["id"]) / "cover.jpg"),
              "\xFF\xD8\xFF cover");

    // Options that are null or hold a blank name fall back to the defaults, not to the source: the
    // copy is called "New gadget" rather than "Lamp", and its material is "print".
    for (const Json& opts : {Json(nullptr), Json{{"name", "   "}}}) {
        const Json plain = call("gadgets:copy", {saved["id"], opts})["gadget"];
        EXPECT_EQ(plain["name"], "New gadget") << opts;
        EXPECT_EQ(plain["material"], "print") << opts;
    }
    EXPECT_EQ(call("gadgets:copy", {"no-such-id"})["error"], "That gadget isn't there any more.");
}

TEST_F(GadgetsModuleTest, ShoppingRowsAreTheNeededParts) {
    EXPECT_EQ(call("gadgets:shopping").dump(), R"({"list":[],"ok":true})");
    Json made = new_gadget("Lamp");
    // Board and Pliers come without a state, and saving fills it in. Board has to become "need"
    // and the tool something else, or the count of two rows below doesn't hold.
    made["parts"] = Json::parse(R"([{"name": "Board"}, {"name": "Glue", "state": "have"}, {"name": "Pliers", "group": "tools"}])");
    const Json saved = call("gadgets:save", {made})["gadget"];
    Json other = new_gadget("Fan");
    other["parts"] = Json::parse(R"([{"name": "Motor"}])");
    const Json saved_other = call("gadgets:save", {other})["gadget"];
    Json want = Json::array();
    // The expected rows are built from the saved records, so they carry the filled-in fields too.
    // Fan was made and saved last and comes first, which gives Motor and then Board.
    for (const Json* gadget : {&saved_other, &saved})  // newest first
        for (const auto& part : (*gadget)["parts"])
            if (part["state"] == "need") want.push_back({{"gadget", {{"id", (*gadget)["id"]}, {"name", (*gadget)["name"]}}}, {"part", part}});
    // Guards the comparison after it: if no part were "need", two empty lists would match and
    // prove nothing.
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(call("gadgets:shopping")["list"], want);
}

TEST_F(GadgetsModuleTest, NewGadgetFromTheForm) {
    // An empty name stands for the default "New gadget", and a missing note means that the answer
    // must not have that key at all.
    struct Case {
        Json form;
        Json video;
        std::string name;
        std::optional<std::string> note;
    };
    const std::string no_title = "The video's title could not be read. The gadget is made without it.";
    // A form that isn't an object, or a name that isn't text, counts as left empty. The short link
    // without a scheme becomes the full watch address; the other link loses utm_source but keeps
    // a=1. In the last name the tab turns into one space and the outer spaces go, leaving "Desk
    // fan".
    const Case cases[] = {
        {{{"video", ""}, {"name", "Lamp"}}, nullptr, "Lamp", std::nullopt},
        {Json("not an object"), nullptr, "", std::nullopt},
        {{{"video", "youtu.be/dQw4w9WgXcQ"}, {"name", 5}},
         {{"url", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}, {"title", ""}}, "", no_title},
        {{{"video", "https://example.com/v?utm_source=x&a=1"}, {"name", "  Desk\tfan "}},
         {{"url", "https://example.com/v?a=1"}, {"title", ""}}, "Desk fan",
         "The link is kept. Only YouTube and TikTok tell their videos' titles."},
    };
    for (const auto& c : cases) {
        const Json answer = call("gadgets:new", {c.form});
        ASSERT_EQ(answer["ok"], true) << c.form;
        EXPECT_EQ(answer["gadget"]["video"], c.video) << c.form;
        EXPECT_EQ(answer["gadget"]["name"], c.name.empty() ? "New gadget" : c.name) << c.form;
        EXPECT_EQ(answer.contains("note") ? std::optional<std::string>(answer["note"]) : std::nullopt, c.note) << c.form;
    }
    // Text that isn't a link stops the whole request, unlike a title that can't be read, which
    // only adds a note.
    EXPECT_EQ(call("gadgets:new", {{{"video", "not a link at all"}}})["error"],
              "That isn't a link to a video. Copy the link from YouTube or TikTok and paste it again.");
}

TEST_F(GadgetsModuleTest, AnswerMergesAndCounts) {
    const Json made = new_gadget("");
    // The list is wrapped in a greeting and a code fence, as a chat answer would be, so the module
    // has to find the JSON inside the text.
    const std::string reply = "Sure!\n```json\n" +
                              Json::parse(R"({"name": "Desk radar", "parts": [{"name": "A"}, {"name": "B"}]})").dump(2) +
                              "\n```\n";
    const Json answered = call("gadgets:answer", {made["id"], reply});
    // Both parts are new, so two are counted. The gadget still had its default name, and the name
    // in the reply takes its place.
    EXPECT_EQ(answered["added"], 2);
    EXPECT_EQ(answered["gadget"]["name"], "Desk radar");
    EXPECT_EQ(call("gadgets:answer", {made["id"], reply})["added"], 0) << "the same parts again are not new";
    // A number instead of text is treated as an answer without a parts list, not as a broken call.
    EXPECT_EQ(call("gadgets:answer", {made["id"], 42})["error"],
              "There is no parts list in that text. Copy the AI's whole answer and paste it again.");
    EXPECT_EQ(call("gadgets:answer", {"gone", reply})["error"], "That gadget isn't there any more.");
}

// ---- the ready-made build ---------------------------------------------------

TEST(ReadyMadeBuild, HasEveryCount) {
    const auto build = gadgets::ready_made_builds();
    ASSERT_EQ(build.size(), 1u);
    EXPECT_EQ(build[0].key, "motion-tracker");
    // Parsed a second time without the loader, because the parts with "maybe" are counted in the
    // raw text while the other counts use the loaded record.
    const Json raw = Json::parse(build[0].text);
    auto loaded = gadgets::load_ready_made(build[0].text);
    ASSERT_TRUE(loaded) << loaded.error();
    const Json& b = *loaded;

    std::map<std::string, int> groups;
    int optional = 0, maybe = 0;
    for (const auto& part : b["parts"]) {
        ++groups[part["group"]];
        optional += part["optional"].get<bool>();
    }
    for (const auto& part : raw["parts"]) maybe += part.contains("maybe");
    EXPECT_EQ(b["parts"].size(), 26u);
    // The groups add up to the total: 2 + 1 + 3 + 12 + 8 = 26. A part moved to another group
    // changes this map but not the total, so both are checked.
    EXPECT_EQ(groups, (std::map<std::string, int>{{"sensor", 2}, {"brain", 1}, {"power", 3}, {"hardware", 12}, {"tools", 8}}));
    EXPECT_EQ(optional, 11);
    EXPECT_EQ(maybe, 15);
    EXPECT_EQ(std::count_if(b["parts"].begin(), b["parts"].end(),
                            [](const Json& p) { return p["model"] == "Nitecore NB Air, 5000 mAh" && p["group"] == "power"; }),
              1);
    EXPECT_EQ(b["name"], "Motion tracker");
    EXPECT_EQ(b["look"], "radar");
    EXPECT_EQ(b["case"]["pieces"].size(), 5u);
    EXPECT_EQ(b["case"]["shops"].size(), 8u);
    EXPECT_EQ(b["case"]["tips"].size(), 11u);
    EXPECT_TRUE(b["case"]["printer"].is_object());
    EXPECT_EQ(b["wires"].size(), 9u);
    EXPECT_EQ(b["steps"].size(), 19u);
    EXPECT_EQ(b["facts"].size(), 16u);
    std::vector<std::string> worth_for;
    for (const auto& price : b["worth"]["prices"]) worth_for.push_back(price["for"]);
    // The order is checked along with the names. When the build's text changes, these counts have
    // to change with it.
    EXPECT_EQ(worth_for, (std::vector<std::string>{"print", "carbon", "aluminum"}));
    EXPECT_EQ(b["worth"]["like"].size(), 3u);
    EXPECT_EQ(b["worth"]["before"].size(), 4u);
    EXPECT_TRUE(b["video"]["url"].get<std::string>().starts_with("https://www.youtube.com/watch?v="));
}

TEST_F(GadgetsModuleTest, ReadyListAndAdd) {
    const Json ready = call("gadgets:ready");
    ASSERT_EQ(ready["list"].size(), 1u);
    const Json& summary = ready["list"][0];
    EXPECT_EQ(summary["key"], "motion-tracker");
    EXPECT_EQ(summary["name"], "Motion tracker");
    EXPECT_TRUE(summary["about"].get<std::string>().starts_with("A handheld radar"));
    // The summary gives the number of parts, not the parts themselves.
    EXPECT_EQ(summary["parts"], 26);

    for (int i = 0; i < 2; ++i) EXPECT_EQ(call("gadgets:add-ready", {"motion-tracker"})["gadget"]["parts"].size(), 26u);
    EXPECT_EQ(call("gadgets:list")["list"].size(), 2u) << "every add makes a new gadget";
    // Keys are matched with case, so "Motion-Tracker" is unknown. A number and a missing key get
    // the same sentence.
    for (const Json& args : {Json::array({"Motion-Tracker"}), Json::array({5}), Json::array()})
        EXPECT_EQ(call("gadgets:add-ready", args)["error"], "That ready-made build isn't there.") << args;
}

TEST_F(GadgetsModuleTest, StartWorkByTheMarks) {
    // "seeded" is judged by truth: missing, false and "" lead to seeding whatever the other mark
    // says, and 1 counts as true. After that, "motionTracker" must be a whole number of at least 4
    // to leave nothing to do; 3, -4, the text "4" and the floating-point 4.0 and 4e0 all lead to
    // an upgrade.
    const std::pair<const char*, gadgets::StartWork> cases[] = {
        {"{}", gadgets::StartWork::seed},
        {R"({"seeded": false, "motionTracker": 4})", gadgets::StartWork::seed},
        {R"({"seeded": "", "motionTracker": 4})", gadgets::StartWork::seed},
        {R"({"seeded": true})", gadgets::StartWork::upgrade},
        {R"({"seeded": true, "motionTracker": 3})", gadgets::StartWork::upgrade},
        {R"({"seeded": true, "motionTracker": 4.0})", gadgets::StartWork::upgrade},
        {R"({"seeded": true, "motionTracker": 4e0})", gadgets::StartWork::upgrade},
        {R"({"seeded": true, "motionTracker": "4"})", gadgets::StartWork::upgrade},
        {R"({"seeded": true, "motionTracker": -4})", gadgets::StartWork::upgrade},
        {R"({"seeded": true, "motionTracker": 4})", gadgets::StartWork::nothing},
        {R"({"seeded": 1, "motionTracker": 5})", gadgets::StartWork::nothing},
    };
    for (const auto& [text, want] : cases) {
        // The file is written and opened afresh for each case, so no mark is carried over from the
        // one before.
        qf::test::write_text(dir / "marks.json", text);
        auto file = qf::open_json_file(dir / "marks.json", Json::object(), qf::JsonFileOptions{});
        EXPECT_EQ(gadgets::start_work(*file), want) << text;
    }
}

TEST_F(GadgetsModuleTest, FirstStartSeedsTheBuildOnce) {
    EXPECT_EQ(start(), Json());
    const Json list = call("gadgets:list")["list"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Motion tracker");
    EXPECT_TRUE(list[0]["cover"].is_null());
    EXPECT_EQ(call("gadgets:open", {list[0]["id"]})["gadget"]["parts"].size(), 26u);
    // Read from the file rather than the context, to show that the marks reached the disk.
    const Json on_disk = Json::parse(qf::test::read_text(dir / "settings.json"));
    EXPECT_EQ(on_disk["seeded"], true);
    // The dumped text pins the number's type. A 4.0 would compare equal to 4, but start_work()
    // would then ask for an upgrade at the next start.
    EXPECT_EQ(on_disk["motionTracker"].dump(), "4");

    // A new module over the same settings plays the second start, which must find the marks and
    // add nothing.
    make_module();
    EXPECT_EQ(start(), Json());
    EXPECT_EQ(call("gadgets:list")["list"].size(), 1u);
}

TEST_F(GadgetsModuleTest, FirstStartWithGadgetsOnlyWritesTheMarks) {
    new_gadget("Mine");
    EXPECT_EQ(start(), Json());
    const Json list = call("gadgets:list")["list"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Mine");
    // Both marks are written although nothing was seeded, so a later start sees no work either and
    // the ready-made build isn't added then.
    EXPECT_EQ(ctx->settings->value_at("/seeded"), true);
    EXPECT_EQ(ctx->settings->value_at("/motionTracker"), 4);
}

TEST_F(GadgetsModuleTest, UpgradeBringsOldBuildsUpToDate) {
    // Loaded for its video, which the second gadget below borrows to look partly like an old
    // build.
    const Json build = *gadgets::load_ready_made(gadgets::ready_made_builds()[0].text);
    // A gadget of an older version of the build: its power bank, a part
    // the person has and one they ordered.
    Json old = call("gadgets:add-ready", {"motion-tracker"})["gadget"];
    old["parts"] = Json::parse(R"([
      {"name": "Power bank", "model": "Adafruit 4288, 5000 mAh", "group": "power", "state": "have"},
      {"name": "Old screen", "model": "S-1", "state": "ordered"},
      {"name": "Old knob", "model": "K-1"}])");
    old = call("gadgets:save", {old})["gadget"];
    // This gadget has the build's video but another power bank model; the next one has the old
    // model but not the video. Neither may be touched, so an old build is recognised by both
    // together.
    Json other_model = new_gadget("Same video, other parts");
    other_model["video"] = build["video"];
    other_model["parts"] = Json::parse(R"([{"name": "Power bank", "model": "Another 5000 mAh"}])");
    other_model = call("gadgets:save", {other_model})["gadget"];
    Json other_video = new_gadget("Other video");
    other_video["parts"] = Json::parse(R"([{"name": "Power bank", "model": "Adafruit 4288, 5000 mAh"}])");
    other_video = call("gadgets:save", {other_video})["gadget"];

    // A mark of 3 is below 4, so the start takes the upgrade path. The notes are then taken once
    // to empty them, so that what is read later comes from the start alone.
    ctx->settings->apply_patch({{"seeded", true}, {"motionTracker", 3}});
    ctx->notes->take_notes();
    EXPECT_EQ(start(), Json());

    const Json upgraded = call("gadgets:open", {old["id"]})["gadget"];
    std::vector<std::string> kept;
    // New parts come in as "need" or "skip", so whatever else is left was marked by the person.
    // The old screen stays because it was ordered, even though the build may no longer list it;
    // the unmarked knob isn't among them.
    for (const auto& part : upgraded["parts"])
        if (part["state"] != "need" && part["state"] != "skip") kept.push_back(part["name"]);
    EXPECT_EQ(kept, (std::vector<std::string>{"Power bank", "Old screen"})) << "ordered and at-hand parts stay";
    // At least 26 rather than exactly, since kept old parts may stand beside the full new list.
    EXPECT_GE(upgraded["parts"].size(), 26u);
    EXPECT_EQ(call("gadgets:open", {other_model["id"]})["gadget"]["edited"], other_model["edited"]);
    EXPECT_EQ(call("gadgets:open", {other_video["id"]})["gadget"]["edited"], other_video["edited"]);
    // One note for three gadgets: it names the upgraded one and says nothing about the two left
    // alone.
    EXPECT_EQ(ctx->notes->take_notes(),
              std::vector<std::string>{"\u201CMotion tracker\u201D has a newer list, with tools, optional parts and what a "
                                       "finished one could sell for. What you marked as ordered or have stays."});
    EXPECT_EQ(ctx->settings->value_at("/motionTracker"), 4);

    // Run again over the same gadgets: nothing changes, nobody is told.
    ctx->settings->apply_patch({{"motionTracker", 3}});
    make_module();
    EXPECT_EQ(start(), Json());
    EXPECT_TRUE(ctx->notes->take_notes().empty());
    EXPECT_EQ(call("gadgets:open", {old["id"]})["gadget"]["edited"], upgraded["edited"]);
}

// A gadget that can't be written is skipped; the others still get the new
// list, and the mark stays so that the next start tries again.
TEST_F(GadgetsModuleTest, UpgradeSkipsAGadgetThatCantBeSaved) {
    // Starting from the ready-made build keeps its video in the record, and the replaced parts
    // hold the old power bank model, so the upgrade recognises both gadgets.
    auto make_old = [&](const char* name) {
        Json old = call("gadgets:add-ready", {"motion-tracker"})["gadget"];
        old["name"] = name;
        old["parts"] = Json::parse(R"([{"name": "Power bank", "model": "Adafruit 4288, 5000 mAh", "state": "have"}])");
        return call("gadgets:save", {old})["gadget"];
    };
    const Json stuck = make_old("Stuck");
    const Json fine = make_old("Fine");
    const fs::path stuck_folder = folder_of(stuck["id"]);
    // Fails just for files directly inside the stuck gadget's folder and writes the others for
    // real. The folder is looked up beforehand and captured by value, and both gadgets are saved
    // before this writer is in use.
    options.writer = [stuck_folder](const fs::path& path, std::string_view bytes) -> qf::FileStatus {
        if (path.parent_path() == stuck_folder) return tl::unexpected(std::make_error_code(std::errc::io_error));
        return qf::write_file_atomically(path, bytes);
    };
    make_module();
    ctx->settings->apply_patch({{"seeded", true}, {"motionTracker", 3}});
    ctx->notes->take_notes();

    // The start reports the failed save, yet the checks below find the other gadget upgraded, so
    // one failure doesn't end the pass over the gadgets.
    const Json outcome = start();
    ASSERT_TRUE(outcome.is_string());
    EXPECT_TRUE(outcome.get<std::string>().starts_with("The gadget couldn't be saved.")) << outcome;
    EXPECT_GE(call("gadgets:open", {fine["id"]})["gadget"]["parts"].size(), 26u);
    EXPECT_EQ(call("gadgets:open", {stuck["id"]})["gadget"]["parts"].size(), 1u);
    const auto notes = ctx->notes->take_notes();
    ASSERT_EQ(notes.size(), 1u);
    // The note is about the gadget that was really written; the stuck one gets none.
    EXPECT_TRUE(notes[0].starts_with("\u201CFine\u201D has a newer list")) << notes[0];
    EXPECT_EQ(ctx->settings->value_at("/motionTracker"), 3);
}

TEST_F(GadgetsModuleTest, StartLetsPagesLoadOnlyCovers) {
    EXPECT_EQ(start(), Json());
    // The canonical form matches the paths asked about below, which are made canonical too; a
    // temporary folder reached through a link would otherwise look like a different place.
    const fs::path folder = fs::canonical(module->store()->root());
    // The start has just seeded a single gadget, so the first entry found is its folder. This
    // holds as long as nothing else lies in the store's root.
    const fs::path gadget_folder = *fs::directory_iterator(folder);
    // One path fits and three miss it narrowly: a different file name, a cover one level too high,
    // and a cover one level too deep.
    for (const auto& [path, allowed] : std::vector<std::pair<fs::path, bool>>{
             {gadget_folder / "cover.jpg", true},
             {gadget_folder / "other.jpg", false},
             {folder / "cover.jpg", false},
             {gadget_folder / "sub" / "cover.jpg", false}}) {
        // The file has to exist before the check, because fs::canonical throws for a missing path.
        qf::test::write_text(path, "\xFF\xD8\xFF");
        EXPECT_EQ(qf::is_allowed_file(*ctx->file_roots, fs::canonical(path)), allowed) << path;
    }
}

// ---- build guides -----------------------------------------------------------------

TEST_F(GadgetsModuleTest, PaperPrintsTheDrawnPage) {
    const Json made = new_gadget("Desk lamp");
    const Json first = call("gadgets:paper", {made["id"], "save"});
    // The fixed clock reads 26 December 2026, 09:00, which gives the "20261226-0900" at the front
    // of the name.
    EXPECT_EQ(first.dump(), Json({{"name", "20261226-0900 Desk lamp guide.pdf"},
                                  {"path", (gadgets::guides_folder(ctx->paths) / "20261226-0900 Desk lamp guide.pdf").string()},
                                  {"ok", true}})
                                .dump());
    // The host's bytes name the window, so the saved file is traced back to the one print window,
    // which was opened once and closed once.
    EXPECT_EQ(qf::test::read_text(first["path"].get<std::string>()), "%PDF-1.4 printed from print-1");
    EXPECT_EQ(host->opened, std::vector<std::string>{"print-1"});
    EXPECT_EQ(host->closed, std::vector<std::string>{"print-1"});
    ASSERT_EQ(host->sheets.size(), 1u);
    EXPECT_EQ(host->sheets[0]["gadget"]["id"], made["id"]);
    ASSERT_EQ(host->prints.size(), 1u);
    const qf::PdfOptions& pdf = host->prints[0];
    EXPECT_EQ(std::make_tuple(pdf.paper_width, pdf.paper_height, pdf.landscape, pdf.background),
              std::make_tuple(8.5, 11.0, false, true));
    EXPECT_EQ(std::make_tuple(pdf.margin_top, pdf.margin_right, pdf.margin_bottom, pdf.margin_left),
              std::make_tuple(0.5, 0.5, 0.5, 0.5));
    // The page placeholders must reach the host unfilled; the gadget's name is already put in on
    // the left.
    ASSERT_TRUE(pdf.footer);
    EXPECT_EQ(std::make_tuple(pdf.footer->left, pdf.footer->center, pdf.footer->right),
              std::make_tuple(std::string("Desk lamp"), std::string(), std::string("Page {page} of {pages}")));

    // The same minute twice more: the next free numbers.
    EXPECT_EQ(call("gadgets:paper", {made["id"], "save"})["name"], "20261226-0900 Desk lamp guide-2.pdf");
    // A second argument that isn't text is taken as "save": this guide gets the next number in the
    // same series.
    EXPECT_EQ(call("gadgets:paper", {made["id"], 7})["name"], "20261226-0900 Desk lamp guide-3.pdf");
    EXPECT_EQ(call("gadgets:sheet", Json::array(), "main").dump(), R"({"gadget":null,"ok":true})");
    EXPECT_EQ(call("gadgets:sheet", Json::array(), "print-1").dump(), R"({"gadget":null,"ok":true})")
        << "the entry is gone after its print";
}

TEST_F(GadgetsModuleTest, PaperWithoutADrawnPage) {
    // Shortens the wait so that the page that never reports ends the request within a fraction of
    // a second. The module has to be built again to get the new value.
    options.paper_wait = std::chrono::milliseconds(200);
    make_module();
    const Json made = new_gadget("Lamp");
    struct Case {
        std::optional<Json> drawn;
        const char* reason;
    };
    // Zero and 2.5 both fail drew_something(), so they give the same reason. No value means the
    // page stays silent and the wait runs out.
    const Case cases[] = {{Json(0), "the page for paper was empty"},
                          {Json(2.5), "the page for paper was empty"},
                          {std::nullopt, "the page for paper never finished"}};
    for (const auto& c : cases) {
        host->page = [&](const std::string&) { return c.drawn; };
        host->closed.clear();
        // The window gets one sentence for all three cases; the log tells them apart.
        EXPECT_EQ(call("gadgets:paper", {made["id"], "save"}).dump(),
                  R"({"ok":false,"error":"The PDF couldn't be made. Try again."})");
        EXPECT_TRUE(has_log_line(qf::fill("[guide] the PDF: {}", c.reason))) << c.reason;
        // The print window has to be closed after a failure too, or hidden windows would pile up.
        EXPECT_EQ(host->closed.size(), 1u) << c.reason;
    }
    EXPECT_TRUE(host->prints.empty());
    EXPECT_TRUE(gadgets::list_guides(gadgets::guides_folder(ctx->paths)).empty());
}

// Two guides of the same gadget printed at once get a name each.
TEST_F(GadgetsModuleTest, PapersAtOnceNeverShareAFile) {
    const Json made = new_gadget("Lamp");
    std::vector<Json> answers;
    // All the coroutine needs comes in as parameters, which are kept in its own frame, whereas
    // captures would stay in the lambda object. It returns a 0 nobody reads because run() can't
    // hold a void result.
    auto both = [](GadgetsModule* m, Json id, std::vector<Json>* out) -> qf::Task<int> {
        auto a = m->handle("gadgets:paper", args_of(Json::array({id, "save"})), "main");
        auto b = m->handle("gadgets:paper", args_of(Json::array({id, "save"})), "main");
        auto executor = co_await asio::this_coro::executor;
        auto fa = asio::co_spawn(executor, std::move(a), asio::use_awaitable);
        auto fb = asio::co_spawn(executor, std::move(b), asio::use_awaitable);
        out->push_back(*co_await std::move(fa));
        out->push_back(*co_await std::move(fb));
        co_return 0;
    };
    run(both(module.get(), made["id"], &answers));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0]["name"], answers[1]["name"]);
    EXPECT_EQ(gadgets::list_guides(gadgets::guides_folder(ctx->paths)).size(), 2u);
}

TEST_F(GadgetsModuleTest, PaperToOpenGoesToTheCacheFolder) {
    const Json made = new_gadget("Lamp");
    const fs::path want = dir / "cache" / "Guides" / "20261226-0900 Lamp guide.pdf";
    // Unlike a saved guide, one made to be opened reuses its name within the same minute, so the
    // second round gives no "-2" and the path stays the same.
    for (int i = 0; i < 2; ++i) {
        const Json opened = call("gadgets:paper", {made["id"], "open"});
        EXPECT_EQ(opened["path"], want.string());
    }
    EXPECT_EQ(qf::test::read_text(want), "%PDF-1.4 printed from print-2") << "opened again, the file is replaced";
    EXPECT_EQ(fake().recorded_opened().size(), 2u) << "without a self-test root the guide is opened";
}

TEST_F(GadgetsModuleTest, FoldersThatCantBeMade) {
    const Json made = new_gadget("Lamp");
    // A file where the Guides folder and the open folder belong.
    qf::test::write_text(gadgets::guides_folder(ctx->paths), "in the way");
    qf::test::write_text(dir / "cache" / "Guides", "in the way");
    // Only the opening of the sentence is compared, because the reason after it isn't fixed by
    // this test.
    EXPECT_TRUE(call("gadgets:paper", {made["id"], "save"})["error"].get<std::string>().starts_with(
        "The Guides folder couldn't be made. "));
    EXPECT_TRUE(call("gadgets:paper", {made["id"], "open"})["error"].get<std::string>().starts_with(
        "The PDF couldn't be made. "));
    EXPECT_TRUE(host->opened.empty()) << "no print window without a place for the guide";
    // A plain file where the folder belongs counts as having no guides, not as an error.
    EXPECT_EQ(call("gadgets:guides").dump(), R"({"list":[],"ok":true})");

    // The store's root is replaced by a file as well, so the folder can be neither found nor made.
    fs::remove_all(module->store()->root());
    qf::test::write_text(module->store()->root(), "in the way");
    EXPECT_TRUE(call("gadgets:show-folder")["error"].get<std::string>().starts_with("The Gadgets folder couldn't be made. "));
}

TEST_F(GadgetsModuleTest, GuideActions) {
    const fs::path guides = gadgets::guides_folder(ctx->paths);
    // Two of these are guides, since the ending counts in capitals too. The text file, the hidden
    // file and the folder with a .pdf name must not be taken for guides.
    qf::test::write_text(guides / "20261226-0900 Lamp guide.pdf", "pdf");
    qf::test::write_text(guides / "Upper.PDF", "upper");
    qf::test::write_text(guides / "notes.txt", "txt");
    qf::test::write_text(guides / ".hidden.pdf", "x");
    fs::create_directories(guides / "folder.pdf");

    const std::string gone = "That guide isn't there any more.";
    // The first name leads through ".." to a guide that does exist and is still refused, so a name
    // must be a plain file name within the folder.
    for (const char* name : {"../Guides/20261226-0900 Lamp guide.pdf", "sub/x.pdf", ".hidden.pdf", "notes.txt",
                             "folder.pdf", "missing.pdf", ""})
        EXPECT_EQ(call("gadgets:guide", {name, "show"})["error"], gone) << name;
    EXPECT_EQ(call("gadgets:guide", {"Upper.PDF", "show"}).dump(), R"({"ok":true})");
    // The guide exists, so this gets the sentence about an unknown action instead of the one about
    // a missing guide.
    EXPECT_EQ(call("gadgets:guide", {"Upper.PDF", "burn"})["error"], "Partwise doesn't know how to do that.");

    // Copy: cancelled, onto itself, then somewhere else.
    host->save_answers = {std::nullopt, guides / "Upper.PDF", dir / "copy.pdf"};
    EXPECT_EQ(call("gadgets:guide", {"Upper.PDF", "copy"}).dump(), R"({"canceled":true,"ok":true})");
    // Choosing the guide itself counts as success and has to leave its content alone; opening the
    // target for writing first would empty the source.
    EXPECT_EQ(call("gadgets:guide", {"Upper.PDF", "copy"}).dump(), R"({"ok":true})");
    EXPECT_EQ(qf::test::read_text(guides / "Upper.PDF"), "upper");
    EXPECT_EQ(call("gadgets:guide", {"Upper.PDF", "copy"}).dump(), R"({"ok":true})");
    EXPECT_EQ(qf::test::read_text(dir / "copy.pdf"), "upper");
    ASSERT_EQ(host->dialogs.size(), 3u);
    EXPECT_EQ(host->dialogs[0].first, "main");
    EXPECT_EQ(host->dialogs[0].second.title, "Save a copy of the guide");
    // The dialog starts in the documents folder with the guide's own name filled in.
    EXPECT_EQ(host->dialogs[0].second.start, dir / "documents" / "Upper.PDF");
    ASSERT_EQ(host->dialogs[0].second.kinds.size(), 1u);
    EXPECT_EQ(host->dialogs[0].second.kinds[0].name, "PDF");
    EXPECT_EQ(host->dialogs[0].second.kinds[0].endings, std::vector<std::string>{"pdf"});

    EXPECT_EQ(call("gadgets:guide", {"20261226-0900 Lamp guide.pdf", "remove"}).dump(), R"({"ok":true})");
    EXPECT_FALSE(fs::exists(guides / "20261226-0900 Lamp guide.pdf"));
    // Removing moves the file to the trash, so it can still be brought back.
    EXPECT_TRUE(fs::exists(dir / "trash" / "20261226-0900 Lamp guide.pdf"));

    const Json listed = call("gadgets:guides")["list"];
    // The text file, the hidden file and the folder are still there, so one entry shows that the
    // list leaves them out.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Upper.PDF");

    EXPECT_EQ(call("gadgets:show-folder").dump(), R"({"ok":true})");
    // No gadget was made in this test, yet the folder must exist once it has been shown.
    EXPECT_TRUE(fs::is_directory(module->store()->root()));
}

}  // namespace
