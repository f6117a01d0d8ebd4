/*
 * Rewords interface text written for a Mac so that it fits another platform; for the Mac itself
 * the text comes back as it is. The entry point, reword_for_platform, runs the phrase table over a
 * copy of the text, row after row, and then hands the result to rewrite_shortcuts, which turns
 * runs of key symbols into names such as "Ctrl+". The tables are constant and nothing is kept
 * between calls.
 */
#include "qf/words.hpp"

#include <array>

namespace qf {
namespace {

// With whole_word set, a match counts only if no word character touches it: "the Trash" is
// replaced in "the Trash." but not in "the Trashcan".
struct WordingRow {
    std::string_view mac;
    std::string_view windows;
    bool whole_word;
};

// Longer phrases come before the shorter ones they contain; each row works
// on the output of the rows before it.
constexpr std::array<WordingRow, 14> k_wording_table{{
    {"Match my Mac", "Match my system", false},
    {"whatever your Mac is set to", "whatever your system is set to", false},
    {"your Mac's Trash", "the Recycle Bin", false},
    {"your Mac\u2019s Trash", "the Recycle Bin", false},
    {"Move to Trash", "Move to Recycle Bin", false},
    {"the Trash", "the Recycle Bin", true},
    {"into a chat, an email or a Finder folder", "into a chat, an email or a folder", false},
    {"Show in Finder", "Show in File Explorer", false},
    {"Finder", "File Explorer", true},
    {"System Settings \u2192 Privacy & Security", "Settings \u2192 Privacy & security", false},
    {"System Settings \u2192 Privacy", "Settings \u2192 Privacy & security", false},
    {"this Mac", "this computer", true},
    {"your Mac", "your computer", true},
    {"the Mac", "the computer", true},
}};

constexpr std::string_view k_control = "\u2303";
constexpr std::string_view k_command = "\u2318";
constexpr std::string_view k_option = "\u2325";
constexpr std::string_view k_shift = "\u21E7";
constexpr std::array<std::string_view, 4> k_key_words{"Esc", "Return", "Space", "Delete"};

// ASCII only, so a byte of a multi-byte character counts as a word boundary.
bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Makes one pass from left to right. The search goes on behind the match in the input, so a row
// never works on its own output.
std::string replace_row(const std::string& text, const WordingRow& row) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (true) {
        const std::size_t at = text.find(row.mac, i);
        if (at == std::string::npos) break;
        out.append(text, i, at - i);
        const std::size_t end = at + row.mac.size();
        bool replace = true;
        if (row.whole_word) {
            const bool before_ok = out.empty() || !is_word_char(out.back());
            const bool after_ok = end >= text.size() || !is_word_char(text[end]);
            replace = before_ok && after_ok;
        }
        // A rejected match is copied unchanged and then skipped. The mac phrase must not be empty:
        // i would stay put and the loop would never end.
        out.append(replace ? row.windows : row.mac);
        i = end;
    }
    out.append(text, i, std::string::npos);
    return out;
}

// i may equal the text's size, which gives no match, but must not exceed it, or substr throws.
bool starts_with_at(std::string_view text, std::size_t i, std::string_view what) {
    return text.substr(i, what.size()) == what;
}

std::string rewrite_shortcuts(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool ctrl = false;
        bool alt = false;
        bool shift = false;
        std::size_t j = i;
        for (;;) {
            // Control and Command both become Ctrl, so a run with both names it once.
            if (starts_with_at(text, j, k_control) || starts_with_at(text, j, k_command)) {
                ctrl = true;
            } else if (starts_with_at(text, j, k_option)) {
                alt = true;
            } else if (starts_with_at(text, j, k_shift)) {
                shift = true;
            } else {
                break;
            }
            j += 3;  // every symbol is three bytes of UTF-8
        }
        if (j == i) {
            out += text[i++];
            continue;
        }
        std::string_view key;
        for (const auto word : k_key_words) {
            if (starts_with_at(text, j, word)) {
                key = text.substr(j, word.size());
                break;
            }
        }
        if (key.empty() && j < text.size()) {
            const char c = text[j];
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key = text.substr(j, 1);
        }
        // Symbols with no known key behind them, as in "hold ⌘ and", stay as they were.
        if (key.empty()) {
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        // The order is fixed whatever the input's order: "⇧⌘S" becomes "Ctrl+Shift+S".
        if (ctrl) out += "Ctrl+";
        if (alt) out += "Alt+";
        if (shift) out += "Shift+";
        out.append(key);
        i = j + key.size();
    }
    return out;
}

}  // namespace

std::string reword_for_platform(WordingPlatform platform, std::string_view text) {
    if (platform == WordingPlatform::mac) return std::string(text);
    std::string current(text);
    for (const auto& row : k_wording_table) current = replace_row(current, row);
    return rewrite_shortcuts(current);
}

}  // namespace qf
