#pragma once
// Sentences are written once in Mac wording; this turns them into Windows
// wording: fixed phrases ("your Mac's Trash" becomes "the Recycle Bin") and
// shortcut symbols (⌘⇧S becomes Ctrl+Shift+S).

#include <string>
#include <string_view>

namespace qf {

enum class WordingPlatform { mac, windows };

// On a Mac a copy of the text; otherwise the text in Windows wording.
std::string reword_for_platform(WordingPlatform platform, std::string_view text);

}  // namespace qf
