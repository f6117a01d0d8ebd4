/*
 * Turns the app's plain descriptions of dialogs, menus, shortcuts, themes and pages' log lines
 * into the values a window host shows or sends, and turns the host's numeric replies back into
 * answers. The functions here keep no state between calls, so they need no set order. Two pairs
 * must agree with each other: question_buttons decides what is shown and question_answer reads the
 * reply, while menu_answer counts lines just as they stand in the item list. Text of uncertain
 * encoding goes through valid_utf8_text before it is shown or logged.
 */
#include "qf/app/host_forms.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "qf/app/window_pages.hpp"
#include "qf/json_text.hpp"

namespace qf::app {

bool github_actions_present() { return std::getenv("GITHUB_ACTIONS") != nullptr; }

// Paste sits after the switch so that every path returns a value; a command outside the named ones
// would also come out as Paste.
EditKey edit_key(EditCommand command) {
    switch (command) {
    case EditCommand::cut:
        return {"Cut", 'X', "cut"};
    case EditCommand::copy:
        return {"Copy", 'C', "copy"};
    case EditCommand::paste:
        break;
    }
    return {"Paste", 'V', "paste"};
}

// Either case of a letter gives the same event: 'v' and 'V' both become key "v", code "KeyV" and
// virtual key code 86, since that code is the one of the capital letter. Characters outside A to Z
// pass through unchanged.
std::string key_event_params(char letter, std::string_view type, const std::vector<std::string>& commands) {
    const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
    const char lower = (upper >= 'A' && upper <= 'Z') ? char(upper - 'A' + 'a') : upper;
    Json params = Json::object();
    params["type"] = std::string(type);
    params["modifiers"] = 2;
    params["key"] = std::string(1, lower);
    params["code"] = std::string("Key") + upper;
    params["windowsVirtualKeyCode"] = static_cast<int>(static_cast<unsigned char>(upper));
    params["commands"] = commands;
    return params.dump();
}

// The selection inside a text field isn't part of getSelection(), so a focused field is sliced by
// its own selectionStart and selectionEnd. The script's value is the selected text. Cutting
// deletes only when that text isn't empty, because execCommand('delete') with a bare caret would
// remove the character before it.
std::string selection_script(bool cut) {
    return std::string("(() => { const f = document.activeElement; const s = f && typeof f.selectionStart === "
                       "'number' ? f.value.slice(f.selectionStart, f.selectionEnd) : String(getSelection()); if (") +
           (cut ? "true" : "false") + " && s) document.execCommand('delete'); return s; })()";
}

// No quotes are added around the text here, so js_string has to supply the whole literal. The
// insertText command replaces the current selection and acts like typing, so the page gets its
// usual input events.
std::string paste_script(std::string_view text) {
    return "document.execCommand('insertText', false, " + js_string(text) + ")";
}

// ---- File dialogs ----------------------------------------------------------------

FileDialogRequest apply_file_dialog_options(const FileDialogOptions& options) {
    FileDialogRequest request;
    request.title = options.title;
    if (options.start) {
        const std::filesystem::path& start = *options.start;
        std::error_code ec;
        // The error_code overload makes a path that can't be examined count as "not a folder"
        // instead of throwing.
        if (!start.empty() && std::filesystem::is_directory(start, ec)) {
            request.folder = start;
        } else {
            // The start isn't an existing folder, so it is split: with /home/a present,
            // /home/a/new.txt opens /home/a and suggests new.txt. If the parent is missing too,
            // the name is still suggested and the folder stays unset. A bare new.txt has an empty
            // parent and gives only the name.
            const auto parent = start.parent_path();
            if (!parent.empty() && parent != start && std::filesystem::is_directory(parent, ec))
                request.folder = parent;
            const auto name = start.filename();
            if (!name.empty()) request.file_name = valid_utf8_text(name.string());
        }
    }
    request.kinds = options.kinds;
    return request;
}

std::vector<FilePattern> file_dialog_patterns(const std::vector<FileFilter>& kinds) {
    // Without kinds the dialog still gets one pattern, which matches everything.
    if (kinds.empty()) return {FilePattern{"All Files", {"*"}}};
    std::vector<FilePattern> out;
    out.reserve(kinds.size());
    for (const auto& kind : kinds) {
        FilePattern p{kind.name, {}};
        // Endings are expected without their dot: "png" becomes "*.png", while ".png" would become
        // "*..png".
        for (const auto& ending : kind.endings) p.globs.push_back("*." + ending);
        out.push_back(std::move(p));
    }
    return out;
}

// ---- Menus ----------------------------------------------------------------------

namespace {

bool digits_only(std::string_view s) {
    // Empty text is refused so that a bare "Mouse" or "num" keeps its own name instead of gaining
    // a trailing space.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Matching is exact and case-sensitive. The table is tried first, then the numbered forms:
// "Mouse4" gives "Mouse 4" and "num7" gives "Num 7", but "numadd" isn't all digits after the
// prefix and comes back unchanged, like any unknown word.
std::string shortcut_key_name(std::string_view word) {
    struct Name {
        std::string_view word;
        std::string_view shown;
    };
    static constexpr Name k_names[] = {
        {"Cmd", "Ctrl"},           {"Ctrl", "Ctrl"},
        {"Command", "Ctrl"},       {"Control", "Ctrl"},
        {"CmdOrCtrl", "Ctrl"},     {"CommandOrControl", "Ctrl"},
        {"Meta", "Win"},           {"Super", "Win"},
        {"Option", "Alt"},         {"Escape", "Esc"},
        {"Return", "Enter"},       {"PageUp", "Page Up"},
        {"PageDown", "Page Down"}, {"PrintScreen", "Print Screen"},
        {"Up", "\u2191"},          {"Down", "\u2193"},
        {"Left", "\u2190"},        {"Right", "\u2192"},
    };
    for (const auto& n : k_names)
        if (n.word == word) return std::string(n.shown);
    if (word.starts_with("Mouse") && digits_only(word.substr(5))) return "Mouse " + std::string(word.substr(5));
    if (word.starts_with("num") && digits_only(word.substr(3))) return "Num " + std::string(word.substr(3));
    return std::string(word);
}

std::string shortcut_text(std::string_view key) {
    std::string out;
    std::size_t at = 0;
    // The last piece has no plus after it, so the loop ends in the middle, after that piece is
    // added. "CmdOrCtrl+PageUp" becomes "Ctrl+Page Up". Empty pieces stay empty, which keeps a
    // plus that is itself the key: "Ctrl++" comes out as "Ctrl++".
    for (;;) {
        const auto plus = key.find('+', at);
        const auto piece = key.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
        out += shortcut_key_name(piece);
        if (plus == std::string_view::npos) break;
        out += '+';
        at = plus + 1;
    }
    return out;
}

std::string menu_line_text(const MenuItem& item) {
    std::string text = item.label;
    if (item.sublabel) text += " (" + *item.sublabel + ")";
    return text;
}

// Numbers start at 1 and separators are counted as well, so for Cut, separator, Paste the number 3
// answers Paste and 2 answers nothing. Zero stands for no choice, and it must be ruled out before
// the subtraction below, which would wrap.
std::optional<std::string> menu_answer(const std::vector<MenuItem>& items, std::size_t number) {
    if (number == 0 || number > items.size()) return std::nullopt;
    const MenuItem& item = items[number - 1];
    if (item.separator) return std::nullopt;
    return item.id;
}

// ---- Questions ----------------------------------------------------------------------

std::size_t question_answer(const Question& question, int response) {
    // The sign is checked before the cast, since a negative response would turn into a huge index.
    // A question without buttons shows "OK", but response 0 isn't below its button count of 0, so
    // that press is answered by question_fallback too.
    if (response >= 0 && static_cast<std::size_t>(response) < question.buttons.size())
        return static_cast<std::size_t>(response);
    return question_fallback(question);
}

std::vector<std::string> question_buttons(const Question& question) {
    if (question.buttons.empty()) return {"OK"};
    return question.buttons;
}

// ---- Theme --------------------------------------------------------------------------

ThemeChoice theme_choice(std::string_view word) {
    // Words are matched exactly; anything else, "Dark" and the empty word included, follows the
    // system.
    if (word == "dark") return ThemeChoice::dark;
    if (word == "light") return ThemeChoice::light;
    return ThemeChoice::system;
}

// Values other than 1 and 2 state no preference, and the empty answer leaves that decision to the
// caller.
std::optional<bool> color_scheme_is_dark(std::uint32_t value) {
    if (value == 1) return true;
    if (value == 2) return false;
    return std::nullopt;
}

// The system's setting counts only for ThemeChoice::system; an explicit choice overrides it.
bool theme_is_dark(ThemeChoice choice, bool system_dark) {
    switch (choice) {
    case ThemeChoice::dark:
        return true;
    case ThemeChoice::light:
        return false;
    case ThemeChoice::system:
        break;
    }
    return system_dark;
}

// ---- Window styles ---------------------------------------------------------------------

Json window_style_flags_json(const WindowStyle& style) {
    Json out = Json::object();
    out["protected"] = style.content_protected;
    // The level goes out as a number, 1 or 0, unlike the other flags, which are copied as they
    // are.
    out["level"] = style.always_on_top ? 1 : 0;
    out["panel"] = style.panel;
    out["keys"] = style.keys;
    out["through"] = style.through;
    return out;
}

// ---- Power words ------------------------------------------------------------------------

Result<void> check_power_word(std::string_view word) {
    for (auto w : k_power_words)
        if (w == word) return {};
    return fail(fill("There's no power word {}.", valid_utf8_text(word)));
}

// ---- Texts ------------------------------------------------------------------------------

std::string page_log_text(std::string_view text) {
    // The text is made valid first so that the loop below can step by whole sequences and never
    // cuts a character in half.
    const std::string valid = valid_utf8_text(text);
    std::string out;
    out.reserve(valid.size());
    std::size_t chars = 0;
    std::size_t at = 0;
    static constexpr char k_hex[] = "0123456789ABCDEF";
    while (at < valid.size()) {
        // Checked before a character is taken, so text of exactly k_page_line_chars characters
        // gets no ellipsis. The limit counts source characters: an escape such as \x1B takes four
        // places in the output but counts once.
        if (chars == k_page_line_chars) {
            out += "\u2026";
            break;
        }
        std::size_t bad = 0;
        // A length of at least 1 makes sure the loop moves on whatever utf8_sequence answers.
        const std::size_t len = std::max<std::size_t>(1, utf8_sequence(valid, at, bad));
        const auto c = static_cast<unsigned char>(valid[at]);
        // C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
        const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(valid[at + 1]) < 0xA0;
        // Line breaks and other controls are written as visible escapes, so one message from a
        // page stays on one log line and can't steer a terminal that shows it.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || c1) {
            // For a C1 control the second byte equals the code point: U+0085 is C2 85 and prints
            // as \x85. Both nibbles are below 16, so they stay inside k_hex.
            const unsigned code = c1 ? static_cast<unsigned char>(valid[at + 1]) : c;
            out += "\\x";
            out += k_hex[code >> 4];
            out += k_hex[code & 0xF];
        } else {
            out.append(valid, at, len);
        }
        at += len;
        ++chars;
    }
    return out;
}

}  // namespace qf::app
