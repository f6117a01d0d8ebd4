/*
 * Pins down how the fakes behave that stand in for the desktop in tests. FakePlatform really moves
 * files, into a trash folder it is given, but only notes down requests to open things and keeps
 * its clipboard and login setting to itself. FakeHost takes its dialog answers from queues filled
 * beforehand and records what it was asked. Each test builds its own fakes, so nothing carries
 * over from one to the next.
 */
#include "qf/testing.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace qf {
namespace {

namespace fs = std::filesystem;

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(FakeTrash, SameNamesFromDifferentFoldersGetNumberedAfterTheWholeName) {
    TempDir dir;
    FakePlatform platform(dir.path() / "trash");
    // Each file's text is the name of its folder, so the checks below can tell which one got which
    // name in the trash.
    for (const char* folder : {"a", "b", "c"}) {
        const fs::path file = dir.path() / folder / "notes.txt";
        write_text(file, folder);
        ASSERT_TRUE(platform.move_to_trash(file).has_value()) << folder;
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(read_text(dir.path() / "trash" / "notes.txt"), "a");
    // Numbering starts at 2 and comes after the ending, so the name is notes.txt-2 and not
    // notes-2.txt.
    EXPECT_EQ(read_text(dir.path() / "trash" / "notes.txt-2"), "b");
    EXPECT_EQ(read_text(dir.path() / "trash" / "notes.txt-3"), "c");
}

TEST(FakeTrash, MovesFoldersWithTheirContentAndNamesTrailingSlashPaths) {
    TempDir dir;
    // Neither "deep" nor "trash" exists yet, so the move has to make both.
    FakePlatform platform(dir.path() / "deep" / "trash");
    write_text(dir.path() / "gadget" / "gadget.json", "{}");
    // Joined as a string to keep the slash at the end. The filename() of such a path is empty, so
    // the name has to come from the part before the slash.
    ASSERT_TRUE(platform.move_to_trash(dir.path().string() + "/gadget/").has_value());
    EXPECT_EQ(read_text(dir.path() / "deep" / "trash" / "gadget" / "gadget.json"), "{}");
}

TEST(FakeTrash, RefusesPathsWithoutANameAndReportsMissingItems) {
    TempDir dir;
    FakePlatform platform(dir.path() / "trash");
    // The last part of each of these is missing or only points at a folder, so there is no name to
    // use in the trash.
    for (const char* p : {"/", "..", "a/..", "."}) {
        auto r = platform.move_to_trash(p);
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error(), "That isn't a file.") << p;
    }
    auto missing = platform.move_to_trash(dir.path() / "nothing-here");
    ASSERT_FALSE(missing.has_value());
    // The expected text is built from the error number, so the test doesn't depend on the system's
    // wording.
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::generic_category()).message());
}

TEST(FakeTrash, GivesUpAfterNineHundredNinetyNineNames) {
    TempDir dir;
    FakePlatform platform(dir.path() / "trash");
    write_text(dir.path() / "trash" / "x", "");
    // Together with plain "x" this takes 1 + 998 = 999 names, so the next move finds none free.
    for (int n = 2; n <= 999; ++n) write_text(dir.path() / "trash" / ("x-" + std::to_string(n)), "");
    write_text(dir.path() / "x", "keep");
    auto r = platform.move_to_trash(dir.path() / "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Too many files with the same name.");
    // Giving up must leave the file where it was, with its content.
    EXPECT_EQ(read_text(dir.path() / "x"), "keep");
}

TEST(FakeTrash, AFileInTheWayOfTheTrashFolderFailsWithTheSystemsText) {
    TempDir dir;
    write_text(dir.path() / "trash", "not a folder");
    write_text(dir.path() / "x", "keep");
    // "trash" is a plain file, so the folder "inner" can't be made inside it.
    FakePlatform platform(dir.path() / "trash" / "inner");
    auto r = platform.move_to_trash(dir.path() / "x");
    ASSERT_FALSE(r.has_value());
    // The wording is the system's, so the test only asks for some text.
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(fs::exists(dir.path() / "x"));
}

TEST(FakePlatformRecords, OpenRequestsAreWrittenDownInOrderAndNothingOpens) {
    // This folder doesn't exist, and the paths and links below needn't either: the requests
    // succeed because they are only written down.
    FakePlatform platform("/nonexistent/trash");
    platform.show_in_folder("/home/a/b.txt");
    EXPECT_TRUE(platform.open_path("/missing/file.pdf").has_value());
    EXPECT_TRUE(platform.open_url("not even a link").has_value());
    EXPECT_TRUE(platform.launch("/usr/bin/app", {"/x/1", "/x/2"}).has_value());
    // The byte FF can't occur in UTF-8, so the record has to hold the replacement character U+FFFD
    // in its place.
    platform.show_in_folder(std::string("/bad-\xFF-name"));

    const std::vector<Json> want = {
        Json::parse(R"({"kind":"reveal","path":"/home/a/b.txt"})"),
        Json::parse(R"({"kind":"open","path":"/missing/file.pdf"})"),
        Json::parse(R"({"kind":"url","url":"not even a link"})"),
        Json::parse(R"({"kind":"app","path":"/usr/bin/app","files":["/x/1","/x/2"]})"),
        Json::parse(R"({"kind":"reveal","path":"/bad-\ufffd-name"})"),
    };
    const auto got = platform.recorded_opened();
    // Stops the test on a different length, as the loop below uses the same index for both lists.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].dump(), want[i].dump()) << i;

    platform.notify("Done", "It is printed.");
    platform.notify("Again", "");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(platform.recorded_notices(), (Pairs{{"Done", "It is printed."}, {"Again", ""}}));
}

TEST(FakePlatformClipboard, EachCopyReplacesTheWholeValue) {
    FakePlatform platform("/nonexistent/trash");
    using Kind = FakeClipboard::Kind;
    EXPECT_EQ(platform.read_fake_clipboard().kind, Kind::empty);
    // An empty clipboard gives nothing, not an empty string.
    EXPECT_EQ(platform.read_clipboard_text(), std::nullopt);

    struct Step {
        std::function<void()> copy;
        Kind kind;
        std::optional<std::string> readable;
    };
    // Copies with readable text alternate with ones without, so text left over from the step
    // before would show up. Sensitive text can still be read back, and HTML is read as its plain
    // text.
    const std::vector<Step> steps = {
        {[&] { (void)platform.copy_text("plain"); }, Kind::text, "plain"},
        {[&] { (void)platform.copy_image({1, 2, 3}); }, Kind::picture, std::nullopt},
        {[&] { (void)platform.copy_sensitive_text("pin"); }, Kind::sensitive_text, "pin"},
        {[&] { (void)platform.copy_files({}); }, Kind::files, std::nullopt},
        {[&] { (void)platform.copy_html("<b>bold</b>", "bold"); }, Kind::html, "bold"},
        {[&] { (void)platform.clear_clipboard(); }, Kind::empty, std::nullopt},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].copy();
        const auto value = platform.read_fake_clipboard();
        EXPECT_EQ(value.kind, steps[i].kind) << i;
        EXPECT_EQ(platform.read_clipboard_text(), steps[i].readable) << i;
    }

    (void)platform.copy_html("<i>x</i>", "x");
    auto html = platform.read_fake_clipboard();
    EXPECT_EQ(html.html, "<i>x</i>");
    EXPECT_EQ(html.text, "x");
    (void)platform.copy_image({9, 8});
    auto picture = platform.read_fake_clipboard();
    EXPECT_EQ(picture.png, (std::vector<std::uint8_t>{9, 8}));
    // The HTML copy just before had set both text and html, so the picture must have cleared them.
    EXPECT_TRUE(picture.text.empty());
    EXPECT_TRUE(picture.html.empty());
}

TEST(FakePlatformLogin, FollowsTheLastRequest) {
    FakePlatform platform("/nonexistent/trash");
    EXPECT_FALSE(platform.starts_at_login());
    EXPECT_TRUE(platform.set_start_at_login(true, {"--hidden"}).has_value());
    EXPECT_TRUE(platform.starts_at_login());
    EXPECT_TRUE(platform.set_start_at_login(false, {}).has_value());
    EXPECT_FALSE(platform.starts_at_login());
}

// Does nothing and reports success, just enough to be a Platform that isn't the fake.
class OtherPlatform : public Platform {
public:
    std::type_index type_id() const override { return typeid(OtherPlatform); }
    Result<void> move_to_trash(const fs::path&) override { return {}; }
    void show_in_folder(const fs::path&) override {}
    Result<void> open_path(const fs::path&) override { return {}; }
    Result<void> open_url(const std::string&) override { return {}; }
    Result<void> launch(const fs::path&, const std::vector<fs::path>&) override { return {}; }
    Result<void> copy_text(const std::string&) override { return {}; }
    Result<void> copy_image(const std::vector<std::uint8_t>&) override { return {}; }
    Result<void> copy_files(const std::vector<fs::path>&) override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
    Result<void> copy_sensitive_text(const std::string&) override { return {}; }
    Result<void> clear_clipboard() override { return {}; }
    Result<void> copy_html(const std::string&, const std::string&) override { return {}; }
    bool starts_at_login() override { return false; }
    Result<void> set_start_at_login(bool, const std::vector<std::string>&) override { return {}; }
};

TEST(FakePlatformOf, FindsTheFakeAndRefusesAnyOtherPlatform) {
    FakePlatform fake("/t");
    Platform& as_platform = fake;
    // Compares addresses, as a test must get the very object in use and not a copy.
    EXPECT_EQ(&fake_platform_of(as_platform), &fake);
    OtherPlatform other;
    try {
        fake_platform_of(other);
        // Reached only if nothing was thrown. FAIL then records the failure and leaves the test,
        // and the catch below doesn't see it.
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "not a test's Ctx");
    }
}

TEST(FakeSecretsStore, KeepsReplacesAndDeletesByExactKey) {
    FakeSecrets secrets;
    EXPECT_EQ(secrets.get_secret("token").value(), std::nullopt);
    // Deleting a key that isn't there is no error.
    EXPECT_TRUE(secrets.delete_secret("token").has_value());
    ASSERT_TRUE(secrets.set_secret("token", {1, 2}).has_value());
    ASSERT_TRUE(secrets.set_secret("token", {3}).has_value());
    // The second value replaces the first whole; the bytes aren't joined to 1, 2, 3.
    EXPECT_EQ(secrets.get_secret("token").value(), (std::vector<std::uint8_t>{3}));
    // Keys differ by case, so "Token" finds nothing while "token" is set.
    EXPECT_EQ(secrets.get_secret("Token").value(), std::nullopt);
    ASSERT_TRUE(secrets.delete_secret("token").has_value());
    EXPECT_EQ(secrets.get_secret("token").value(), std::nullopt);
}

TEST(FakeHostDialogs, AnswerNothingWhenNothingIsQueued) {
    FakeHost host;
    EXPECT_EQ(host.fake_show_menu({}), std::nullopt);
    EXPECT_EQ(host.fake_show_tray_menu({}), std::nullopt);
    EXPECT_EQ(host.fake_choose_folder(), std::nullopt);
    EXPECT_EQ(host.fake_choose_file(), std::nullopt);
    EXPECT_EQ(host.fake_save_file_dialog("main", FileDialogOptions{"Save", {}, {}, {}}), std::nullopt);
    EXPECT_TRUE(host.fake_choose_files("main", FileDialogOptions{"Open", {}, {}, {}}).empty());
    // With no answer queued the first button, index 0, is taken, whatever the 1 at the end of this
    // question says.
    EXPECT_EQ(host.fake_ask_question(Question{"Sure?", "", {"Yes", "No"}, 1}), 0u);
    EXPECT_TRUE(host.fake_other_platform_window_op());
}

TEST(FakeHostDialogs, EachQueueFeedsOnlyItsOwnDialogInOrder) {
    FakeHost host;
    // Queued before the others and left waiting while other dialogs run, to show that none of them
    // takes it.
    host.queue_save_answer(fs::path("/r/saved.pdf"));
    EXPECT_EQ(host.fake_choose_file(), std::nullopt) << "a save answer is not a file answer";
    host.queue_file_answer(fs::path("/r/one.json"));
    host.queue_folder_answer(fs::path("/r/dir"));
    host.queue_files_answer({"/r/a", "/r/b"});
    // An empty list is queued as an answer of its own behind the first one.
    host.queue_files_answer({});
    host.queue_question_answer(7);

    EXPECT_EQ(host.fake_choose_folder(), fs::path("/r/dir"));
    EXPECT_EQ(host.fake_choose_file(), fs::path("/r/one.json"));
    EXPECT_EQ(host.fake_save_file_dialog("main", {}), fs::path("/r/saved.pdf"));
    EXPECT_EQ(host.fake_choose_files("main", {}), (std::vector<fs::path>{"/r/a", "/r/b"}));
    EXPECT_TRUE(host.fake_choose_files("main", {}).empty());
    EXPECT_EQ(host.fake_ask_question(Question{"Two buttons", "", {"A", "B"}, {}}), 7u)
        << "a queued index is answered even beyond the last button";
    // The queued 7 was used up by the question before, so this one is back to 0.
    EXPECT_EQ(host.fake_ask_question(Question{}), 0u);
}

TEST(FakeHostDialogs, WindowAndTrayMenusShareOnePickQueueAndOneRecord) {
    FakeHost host;
    // A queued none holds its place in the line. If it were dropped, the first menu would answer
    // "open".
    host.queue_menu_pick(std::nullopt);
    host.queue_menu_pick("open");
    host.queue_menu_pick("no-such-item");
    const std::vector<MenuItem> items = {MenuItem{false, "open", "Open", std::nullopt, "Ctrl+O", true},
                                         MenuItem::make_separator()};
    EXPECT_EQ(host.fake_show_menu(items), std::nullopt) << "a queued none is used up";
    EXPECT_EQ(host.fake_show_tray_menu(items), "open");
    // Picks aren't checked against the items: this menu is empty and still answers with the queued
    // name.
    EXPECT_EQ(host.fake_show_menu({}), "no-such-item");
    EXPECT_EQ(host.fake_show_menu(items), std::nullopt);
    const auto menus = host.recorded_menus();
    // Four menus were shown, and the one that found the queue empty is recorded as well.
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_EQ(menus[0], items);
    EXPECT_EQ(menus[1], items);
    EXPECT_TRUE(menus[2].empty());
}

TEST(FakeHostDialogs, OnlySaveAndChooseFilesWindowsAreWrittenDown) {
    FakeHost host;
    (void)host.fake_choose_folder();
    (void)host.fake_choose_file();
    const FileDialogOptions options{"Save the guide", {FileFilter{"PDF", {"pdf"}}}, fs::path("/docs/guide.pdf"), "Save"};
    (void)host.fake_save_file_dialog("main", options);
    (void)host.fake_choose_files("print-1", FileDialogOptions{"Pick", {}, {}, {}});
    const auto windows = host.recorded_file_windows();
    // The folder and file dialogs above left no entry, so the save dialog comes first.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].window, "main");
    EXPECT_EQ(windows[0].options.title, "Save the guide");
    ASSERT_EQ(windows[0].options.kinds.size(), 1u);
    EXPECT_EQ(windows[0].options.kinds[0].endings, (std::vector<std::string>{"pdf"}));
    EXPECT_EQ(windows[0].options.start, fs::path("/docs/guide.pdf"));
    EXPECT_EQ(windows[1].window, "print-1");
}

TEST(FakeHostRecords, KeepEveryRequestAndOwnCopies) {
    FakeHost host;
    EXPECT_EQ(host.last_keep_awake(), std::nullopt);
    EXPECT_EQ(host.last_dock_visible(), std::nullopt);
    host.record_keep_awake(true);
    // The same value twice must give two entries, so a test can count requests and not just
    // changes.
    host.record_keep_awake(true);
    host.record_dock_visible(false);
    host.record_dock_visible(true);
    host.record_attention(true);
    host.record_attention(false);
    host.record_file_drag({"/a", "/b"});
    EXPECT_EQ(host.recorded_keep_awake(), (std::vector<bool>{true, true}));
    EXPECT_EQ(host.last_keep_awake(), true);
    EXPECT_EQ(host.recorded_dock_visible(), (std::vector<bool>{false, true}));
    EXPECT_EQ(host.last_dock_visible(), true);
    EXPECT_EQ(host.recorded_attention(), (std::vector<bool>{true, false}));
    EXPECT_EQ(host.recorded_file_drags(), (std::vector<std::vector<fs::path>>{{"/a", "/b"}}));

    auto footer = std::make_shared<PageFooter>(new_page_footer("Motion tracker"));
    PdfOptions options;
    options.footer = footer;
    options.landscape = true;
    host.record_print("print-1", options);
    // Changed through the shared pointer after the recording. The record must still say "Motion
    // tracker", so it has to hold a copy of the footer itself and not just another pointer to it.
    footer->left = "changed later";
    const auto prints = host.recorded_prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].window, "print-1");
    EXPECT_TRUE(prints[0].options.landscape);
    ASSERT_TRUE(prints[0].options.footer);
    EXPECT_EQ(prints[0].options.footer->left, "Motion tracker");
}

TEST(FakeHostRecords, ConcurrentDialogsLoseNoRequestAndTakeEachAnswerOnce) {
    FakeHost host;
    constexpr int k_each = 200;
    // Queues 800 different numbers, exactly as many as the four threads will ask for.
    for (int i = 0; i < 4 * k_each; ++i) host.queue_question_answer(static_cast<std::size_t>(i));
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread fills only its own list, so the test needs
    // no lock.
    std::vector<std::vector<std::size_t>> answers(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) answers[t].push_back(host.fake_ask_question(Question{}));
        });
    for (auto& th : threads) th.join();
    std::vector<std::size_t> all;
    for (const auto& a : answers) all.insert(all.end(), a.begin(), a.end());
    std::sort(all.begin(), all.end());
    // Once sorted, the answers must be exactly 0 to 799. An answer given twice or lost would put a
    // wrong number at some index.
    for (int i = 0; i < 4 * k_each; ++i) ASSERT_EQ(all[i], static_cast<std::size_t>(i));
    EXPECT_EQ(host.recorded_questions().size(), 4u * k_each);
}

TEST(LossyUtf8, ReplacesEachBrokenSequenceOnce) {
    struct Case {
        std::string in, out;
    };
    // Each broken stretch becomes one U+FFFD, the bytes EF BF BD. E2 82 is a good start cut short,
    // so both bytes share one mark. C0 can't start a character and AF can't stand alone, which
    // makes two. After ED the byte A0 isn't allowed, so ED A0 80 gives three. The literals around
    // "b" are split because a hex escape would otherwise take in the b as another digit.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},          // valid two-byte
        {"\xF0\x9F\x94\xA7", "\xF0\x9F\x94\xA7"},            // valid four-byte
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                   // bad lead byte
        {"\xE2\x82", "\xEF\xBF\xBD"},                         // cut short at the end
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"%PDF\x80", "%PDF\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qf
