#include "qf/words.hpp"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(RewordForPlatform, TurnsMacWordingIntoWindowsWording) {
    const std::pair<const char*, const char*> cases[] = {
        {"Move to Trash", "Move to Recycle Bin"},
        {"It went to your Mac's Trash.", "It went to the Recycle Bin."},
        {"It went to your Mac\u2019s Trash.", "It went to the Recycle Bin."},
        {"The gadget couldn't go to the Trash. The disk is busy.",
         "The gadget couldn't go to the Recycle Bin. The disk is busy."},
        {"Empty the Trash", "Empty the Recycle Bin"},
        {"the Trashcan", "the Trashcan"},
        {"the trash", "the trash"},
        {"Show in Finder", "Show in File Explorer"},
        {"Open Finder.", "Open File Explorer."},
        {"Finders and FinderX", "Finders and FinderX"},
        {"Drop it into a chat, an email or a Finder folder", "Drop it into a chat, an email or a folder"},
        {"System Settings \u2192 Privacy & Security", "Settings \u2192 Privacy & security"},
        {"System Settings \u2192 Privacy", "Settings \u2192 Privacy & security"},
        {"Match my Mac", "Match my system"},
        {"whatever your Mac is set to", "whatever your system is set to"},
        {"your Mac", "your computer"},
        {"on this Mac.", "on this computer."},
        {"the Mac's disk", "the computer's disk"},
        {"your Macintosh", "your Macintosh"},
        {"_the Mac", "_the Mac"},
        {"\u00e9the Mac", "\u00e9the computer"},  // a letter outside ASCII is a boundary
        {"\u2318\u21e7S", "Ctrl+Shift+S"},
        {"\u21e7\u2318S", "Ctrl+Shift+S"},
        {"\u2303\u2318Q", "Ctrl+Q"},
        {"\u2325\u2318Esc", "Ctrl+Alt+Esc"},
        {"\u2318Return", "Ctrl+Return"},
        {"\u2318Delete", "Ctrl+Delete"},
        {"\u2318\u2325\u21e7\u2318Space", "Ctrl+Alt+Shift+Space"},
        {"Press \u23181 or \u2318N.", "Press Ctrl+1 or Ctrl+N."},
        {"\u2318,", "\u2318,"},
        {"\u2318s", "\u2318s"},
        {"\u2318 S", "\u2318 S"},
        {"end \u2318", "end \u2318"},
        {"Nothing to change.", "Nothing to change."},
        {"", ""},
    };
    for (const auto& [mac, windows] : cases) {
        EXPECT_EQ(reword_for_platform(WordingPlatform::windows, mac), windows) << mac;
        EXPECT_EQ(reword_for_platform(WordingPlatform::mac, mac), mac);
    }
}

}  // namespace
}  // namespace qf
