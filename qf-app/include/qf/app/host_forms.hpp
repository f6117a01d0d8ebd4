#pragma once
// The shapes the window host hands the toolkit and the desktop services:
// key events for a page, file dialog requests, menu lines, question answers,
// theme words, window style members, power words and the texts that are cut
// or escaped on the way. Pure functions, so they are tested without a
// display; the toolkit code in src/gtk only carries them out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common.hpp"
#include "qf/file_dialog.hpp"
#include "qf/host.hpp"

namespace qf::app {

// Whether the environment names a hosted test machine ("GITHUB_ACTIONS",
// set to anything, even empty): self-tests there use the real desktop.
bool github_actions_present();

// ---- Key presses into pages ------------------------------------------------

struct EditKey {
    std::string_view name;     // "Cut", "Copy", "Paste" (log lines)
    char letter;               // 'X', 'C', 'V'
    std::string_view command;  // the browser's editing command: "cut", "copy", "paste"
};
EditKey edit_key(EditCommand command);

// One key event of Ctrl plus the letter, as the page browser's input
// protocol takes it: {"type","modifiers","key","code","windowsVirtualKeyCode",
// "commands"}, written compactly.
std::string key_event_params(char letter, std::string_view type, const std::vector<std::string>& commands);

// The page script that answers the selected text (of the focused text field,
// else of the page) and deletes it when `cut` and it isn't empty.
std::string selection_script(bool cut);
// The page script that inserts `text` at the caret.
std::string paste_script(std::string_view text);

// ---- File dialogs ---------------------------------------------------------------

// What one file dialog is started with (its owner travels beside it).
struct FileDialogRequest {
    std::string title;
    std::optional<std::filesystem::path> folder;  // where it starts
    std::optional<std::string> file_name;         // proposed (save dialogs only)
    std::vector<FileFilter> kinds;
};

// The request for options of a module or the self-test: a `start` that is a
// folder starts there; otherwise its parent (when that is a folder) and its
// last part as the proposed name. The button text is not applied.
FileDialogRequest apply_file_dialog_options(const FileDialogOptions& options);

// One line of the dialog's list of kinds: its name and its glob patterns.
struct FilePattern {
    std::string name;
    std::vector<std::string> globs;
    friend bool operator==(const FilePattern&, const FilePattern&) = default;
};
// Each kind with "*." before each ending; with no kinds the one line
// "All Files" of "*" (files here need not have a dot in their name).
std::vector<FilePattern> file_dialog_patterns(const std::vector<FileFilter>& kinds);

// ---- Menus ------------------------------------------------------------------

// One accelerator word as shown in a menu ("CommandOrControl" shows "Ctrl").
std::string shortcut_key_name(std::string_view word);
// A whole shortcut ("CommandOrControl+Shift+S" shows "Ctrl+Shift+S").
std::string shortcut_text(std::string_view key);
// The line's text: the label, then the sublabel in parentheses. Shown as
// written: the toolkit's menus read no mnemonic letters from it.
std::string menu_line_text(const MenuItem& item);
// The answer for the n-th item chosen (counting from 1): its id when it is a
// line, none for a separator or a number outside the menu.
std::optional<std::string> menu_answer(const std::vector<MenuItem>& items, std::size_t number);

// ---- Questions ------------------------------------------------------------------

// The index for the dialog's response: a button's own response (0 to the
// last index) is its index; anything else (Escape, the close button, a
// failure) is the question's fallback.
std::size_t question_answer(const Question& question, int response);
// The buttons the dialog shows: the question's own, or one "OK" when it
// names none.
std::vector<std::string> question_buttons(const Question& question);

// ---- Theme --------------------------------------------------------------------

enum class ThemeChoice : std::uint8_t { system, light, dark };
// "dark" and "light" exactly; any other word follows the system.
ThemeChoice theme_choice(std::string_view word);
// The desktop's color-scheme preference (1 dark, 2 light, 0 or anything
// else none) as dark or not, or none when it states no preference.
std::optional<bool> color_scheme_is_dark(std::uint32_t value);
bool theme_is_dark(ThemeChoice choice, bool system_dark);

// ---- Window styles ---------------------------------------------------------------

// What the host set on one window.
struct WindowStyle {
    bool content_protected = false;
    bool always_on_top = false;
    bool panel = false;   // a tool window (no taskbar entry)
    bool keys = true;     // takes the keyboard
    bool through = false; // clicks pass through
};
// {"protected", "level", "panel", "keys", "through"} in this order; "level"
// is 1 on top, else 0.
Json window_style_flags_json(const WindowStyle& style);

// ---- Power words -----------------------------------------------------------------

// The words of "@power".
inline constexpr std::string_view k_power_words[] = {"suspend", "resume", "lock", "unlock"};
// Nothing for a power word (exact, case-sensitive), else "There's no power
// word {}.".
Result<void> check_power_word(std::string_view word);

// ---- Texts ---------------------------------------------------------------------------

// A page's log text as it is written down: control characters escaped
// ("\n", "\t", "\x1B" ...), invalid UTF-8 as U+FFFD, and cut to
// k_page_line_chars characters (what the page shim sends at most) with "…"
// behind, so a page that goes around the shim can't forge or
// flood log lines.
inline constexpr std::size_t k_page_line_chars = 4000;
std::string page_log_text(std::string_view text);

}  // namespace qf::app
