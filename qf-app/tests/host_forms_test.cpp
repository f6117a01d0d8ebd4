// The shapes the window host hands the toolkit: key events, file dialog
// requests, menu lines, question answers, theme words, style members and
// the texts it cuts or escapes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qf/app/host_forms.hpp"
#include "temp_dir.hpp"

namespace qf::app {
namespace {

// Both halves of a key press are compared as text, so the order of the members counts as well as
// their values. The key going down carries the edit command, and the key going up carries an empty
// list.
TEST(KeyEvents, ParametersForEveryEditKey) {
    struct Case {
        EditCommand command;
        std::string down;
        std::string up;
    };
    const Case cases[] = {
        {EditCommand::copy,
         R"({"type":"rawKeyDown","modifiers":2,"key":"c","code":"KeyC","windowsVirtualKeyCode":67,"commands":["copy"]})",
         R"({"type":"keyUp","modifiers":2,"key":"c","code":"KeyC","windowsVirtualKeyCode":67,"commands":[]})"},
        {EditCommand::cut,
         R"({"type":"rawKeyDown","modifiers":2,"key":"x","code":"KeyX","windowsVirtualKeyCode":88,"commands":["cut"]})",
         R"({"type":"keyUp","modifiers":2,"key":"x","code":"KeyX","windowsVirtualKeyCode":88,"commands":[]})"},
        {EditCommand::paste,
         R"({"type":"rawKeyDown","modifiers":2,"key":"v","code":"KeyV","windowsVirtualKeyCode":86,"commands":["paste"]})",
         R"({"type":"keyUp","modifiers":2,"key":"v","code":"KeyV","windowsVirtualKeyCode":86,"commands":[]})"},
    };
    for (const auto& c : cases) {
        const EditKey key = edit_key(c.command);
        // One EditKey supplies the letter and the command, so the two events of a press can't
        // drift apart.
        EXPECT_EQ(key_event_params(key.letter, "rawKeyDown", {std::string(key.command)}), c.down) << key.name;
        EXPECT_EQ(key_event_params(key.letter, "keyUp", {}), c.up) << key.name;
    }
}

// The pasted text has to stay inside one double-quoted literal. Its double quotes and line break
// are escaped, while the single quotes can stay because they don't end such a literal.
TEST(KeyEvents, PasteScriptCarriesHostileTextAsOneStringLiteral) {
    EXPECT_EQ(paste_script("a'); alert(1); ('\n\"x\""),
              R"(document.execCommand('insertText', false, "a'); alert(1); ('\n\"x\""))");
    // The flag is written into the script as a plain true or false, so the text is searched for
    // the finished condition.
    EXPECT_NE(selection_script(true).find("if (true && s)"), std::string::npos);
    EXPECT_NE(selection_script(false).find("if (false && s)"), std::string::npos);
}

TEST(FileDialogs, StartFolderAndProposedName) {
    test::TempDir dir("qf-dialog");
    const auto folder = dir.path() / "guides";
    std::filesystem::create_directories(folder);
    // The link leads to a real folder, and the case below expects the link's own path back, not
    // the path it points to.
    std::filesystem::create_symlink(folder, dir.path() / "link");
    struct Case {
        std::string what;
        std::optional<std::filesystem::path> start;
        std::optional<std::filesystem::path> folder;
        std::optional<std::string> name;
    };
    // The proposed name survives even when its folder doesn't exist. In the last case the
    // surrogate is three bytes that are invalid in UTF-8, and each becomes its own U+FFFD, hence
    // three in a row. That literal is split before "b.pdf" because b is a hex digit and would
    // otherwise be read as part of the \x80 escape.
    const Case cases[] = {
        {"no start", std::nullopt, std::nullopt, std::nullopt},
        {"an existing folder, no name", folder, folder, std::nullopt},
        {"a link to a folder is followed", dir.path() / "link", dir.path() / "link", std::nullopt},
        {"a file in an existing folder", folder / "Lamp.pdf", folder, "Lamp.pdf"},
        {"a missing parent still proposes the name", dir.path() / "gone" / "Lamp.pdf", std::nullopt, "Lamp.pdf"},
        {"a bare name has no parent", std::filesystem::path("Lamp.pdf"), std::nullopt, "Lamp.pdf"},
        {"a lone surrogate becomes U+FFFD", folder / "a\xED\xA0\x80" "b.pdf", folder,
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b.pdf"},
    };
    for (const auto& c : cases) {
        FileDialogOptions options = new_file_dialog_options("Save a copy");
        options.start = c.start;
        options.button = "Keep";
        const FileDialogRequest request = apply_file_dialog_options(options);
        EXPECT_EQ(request.title, "Save a copy") << c.what;
        EXPECT_EQ(request.folder, c.folder) << c.what;
        EXPECT_EQ(request.file_name, c.name) << c.what;
    }
}

TEST(FileDialogs, KindsBecomePatternsInOrder) {
    // Without any kinds the dialog still gets one pattern that matches everything.
    EXPECT_EQ(file_dialog_patterns({}), (std::vector<FilePattern>{{"All Files", {"*"}}}));
    // add_file_filter takes the ending with or without its dot: ".pdf" and "jpg" give "*.pdf" and
    // "*.jpg". The dot is dropped there and not in file_dialog_patterns, as the next case shows.
    const auto made = add_file_filter(add_file_filter(new_file_dialog_options(""), "Pictures", {"jpg", "jpeg"}),
                                      "PDF", {".pdf"});
    EXPECT_EQ(file_dialog_patterns(made.kinds),
              (std::vector<FilePattern>{{"Pictures", {"*.jpg", "*.jpeg"}}, {"PDF", {"*.pdf"}}}));
    // The self-test's JSON road keeps a leading dot; a kind without endings stays.
    EXPECT_EQ(file_dialog_patterns({FileFilter{"Odd", {".pdf"}}, FileFilter{"None", {}}}),
              (std::vector<FilePattern>{{"Odd", {"*..pdf"}}, {"None", {}}}));
    // Passing through the request leaves the kinds as they were.
    EXPECT_EQ(file_dialog_patterns(apply_file_dialog_options(made).kinds), file_dialog_patterns(made.kinds));
}

TEST(Menus, ShortcutTexts) {
    // Each word between the plus signs is translated on its own, and unknown words stay. "Ctrl++"
    // must come through whole, with the second plus as the key itself. Matching minds case and
    // spaces, so "Cmd" becomes "Ctrl" while "cmd" is left alone, and "num5" changes while "num"
    // and "numpad1" don't.
    const std::pair<std::string, std::string> cases[] = {
        {"CommandOrControl+Shift+S", "Ctrl+Shift+S"},
        {"Meta+Up", "Win+\u2191"},
        {"Alt+Mouse3", "Alt+Mouse 3"},
        {"num5", "Num 5"},
        {"Cmd+Option+Escape", "Ctrl+Alt+Esc"},
        {"Return", "Enter"},
        {"PageUp+PageDown+PrintScreen", "Page Up+Page Down+Print Screen"},
        {"Down+Left+Right", "\u2193+\u2190+\u2192"},
        {"Ctrl++", "Ctrl++"},
        {"", ""},
        // Only exact words change.
        {"cmd+Num7+numpad1+Mouse+num", "cmd+Num7+numpad1+Mouse+num"},
        {" Ctrl", " Ctrl"},
    };
    for (const auto& [key, shown] : cases) EXPECT_EQ(shortcut_text(key), shown) << key;
}

TEST(Menus, LineTextAndAnswers) {
    // The extra text follows in brackets and the shortcut isn't part of the line. Ampersands stay
    // single in both texts.
    MenuItem save{false, "save", "Save & Close", "A&B", "Ctrl+S", true};
    EXPECT_EQ(menu_line_text(save), "Save & Close (A&B)");
    MenuItem plain{false, "b", "B", std::nullopt, std::nullopt, false};
    EXPECT_EQ(menu_line_text(plain), "B");

    // Answers count from 1, with 0 for a menu closed without a choice. The separator takes up
    // number 2 though it can't be chosen, which makes the last item 3 and not 2; number 4 is past
    // the end and gives nothing.
    const std::vector<MenuItem> items{MenuItem{false, "a", "A", {}, {}, true}, MenuItem::make_separator(), plain};
    EXPECT_EQ(menu_answer(items, 1), "a");
    EXPECT_EQ(menu_answer(items, 2), std::nullopt);  // the separator
    EXPECT_EQ(menu_answer(items, 3), "b");
    EXPECT_EQ(menu_answer(items, 0), std::nullopt);  // dismissed
    EXPECT_EQ(menu_answer(items, 4), std::nullopt);
}

TEST(Questions, EscapeAndCancelAnswers) {
    constexpr int k_escape = -4;  // what the toolkit answers for Escape or the close button
    struct Case {
        std::vector<std::string> buttons;
        std::optional<std::size_t> escape;
        int response;
        std::size_t answer;
    };
    const std::vector<std::string> three{"Save", "Don't save", "Cancel"};
    // Escape gives the named button if there is one at that index, else the last: with three
    // buttons and escape 9 the answer is 2. A response that fits no button, such as 3, is handled
    // like Escape. Without buttons the answer is 0, which fits the single "OK" that
    // question_buttons then puts in.
    const Case cases[] = {
        {three, 2, k_escape, 2},
        {three, 2, 1, 1},
        {three, std::nullopt, k_escape, 2},
        {three, 0, k_escape, 0},
        {three, 9, k_escape, 2},
        {three, 9, 3, 2},  // no such button
        {{}, std::nullopt, 0, 0},
        {{}, 5, k_escape, 0},
    };
    for (const auto& c : cases) {
        const Question q{"Save the guide?", "", c.buttons, c.escape};
        EXPECT_EQ(question_answer(q, c.response), c.answer)
            << c.buttons.size() << " buttons, response " << c.response;
    }
    EXPECT_EQ(question_buttons(Question{"m", "", {}, {}}), std::vector<std::string>{"OK"});
    EXPECT_EQ(question_buttons(Question{"m", "", three, {}}), three);
}

TEST(Theme, WordsAreExact) {
    // A word that isn't an exact match falls back to the system's choice, including a capital
    // letter or a leading space.
    const std::pair<std::string, ThemeChoice> cases[] = {
        {"dark", ThemeChoice::dark},     {"light", ThemeChoice::light}, {"system", ThemeChoice::system},
        {"", ThemeChoice::system},       {"Dark", ThemeChoice::system}, {" dark", ThemeChoice::system},
    };
    for (const auto& [word, choice] : cases) EXPECT_EQ(theme_choice(word), choice) << word;
    // The second argument is the system's own state, and it decides only when the choice is
    // system; the first two lines set it against the choice to show that it is ignored.
    EXPECT_TRUE(theme_is_dark(ThemeChoice::dark, false));
    EXPECT_FALSE(theme_is_dark(ThemeChoice::light, true));
    EXPECT_TRUE(theme_is_dark(ThemeChoice::system, true));
    EXPECT_EQ(color_scheme_is_dark(1), true);
    EXPECT_EQ(color_scheme_is_dark(2), false);
    // Other numbers give no answer at all, which differs from false: the caller can tell "light"
    // from "not known".
    EXPECT_EQ(color_scheme_is_dark(0), std::nullopt);
    EXPECT_EQ(color_scheme_is_dark(7), std::nullopt);
}

TEST(WindowStyles, FlagShapes) {
    // An untouched style takes keys by default. The expected text isn't in alphabetical order, so
    // it also requires that the JSON members keep the order in which they were added.
    EXPECT_EQ(window_style_flags_json({}).dump(),
              R"({"protected":false,"level":0,"panel":false,"keys":true,"through":false})");
    // Every member is set against its default, so a flag that was left out of the JSON or tied to
    // a constant would show. The level is written as the number 1 and not as true.
    WindowStyle all{true, true, true, false, true};
    EXPECT_EQ(window_style_flags_json(all).dump(),
              R"({"protected":true,"level":1,"panel":true,"keys":false,"through":true})");
}

TEST(PowerWords, OnlyTheFourExactWords) {
    for (auto word : {"suspend", "resume", "lock", "unlock"}) EXPECT_TRUE(check_power_word(word)) << word;
    for (auto word : {"Lock", "", "sleep", "lock "}) {
        const auto r = check_power_word(word);
        // ASSERT ends the test here, so error() is never asked of a result that holds no error.
        ASSERT_FALSE(r) << word;
        // The word is quoted back unchanged, so "lock " leaves its space before the full stop.
        EXPECT_EQ(r.error(), std::string("There's no power word ") + word + ".");
    }
}

TEST(Texts, PageLogLinesCannotForgeLines) {
    // A line break becomes a backslash and an n, so the page's text stays on one log line. The
    // bytes C2 85 are one control character, U+0085, and are written as \x85 by its number and not
    // byte by byte. Ordinary accented letters stay, and an invalid byte becomes U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"one\nhost: forged", "one\\nhost: forged"},
        {"a\r\tb", "a\\r\\tb"},
        {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
        {"c1\xC2\x85next", "c1\\x85next"},
        {"\xC3\xA9 stays", "\xC3\xA9 stays"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(page_log_text(text), written) << text;
    // The mark comes on top of the limit, so a cut line holds k_page_line_chars characters and the
    // ellipsis. A text of exactly the limit, below, gets no mark.
    const std::string flood(k_page_line_chars + 50, 'x');
    EXPECT_EQ(page_log_text(flood), std::string(k_page_line_chars, 'x') + "\u2026");
    EXPECT_EQ(page_log_text(std::string(k_page_line_chars, 'y')), std::string(k_page_line_chars, 'y'));
    // Cut at a character, never inside one.
    std::string accents, kept;
    // One letter more than the limit, at two bytes each. Counting bytes instead of characters
    // would keep only about half of them, and an odd limit would split a letter.
    for (std::size_t i = 0; i <= k_page_line_chars; ++i) accents += "\xC3\xA9";
    for (std::size_t i = 0; i < k_page_line_chars; ++i) kept += "\xC3\xA9";
    EXPECT_EQ(page_log_text(accents), kept + "\u2026");
}

}  // namespace
}  // namespace qf::app
