#include "qf/words.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "programs.hpp"
#include "qf/common.hpp"
#include "temp_dir.hpp"

namespace qf {
namespace {

// Mac wording and the Windows wording it becomes.
const std::pair<const char*, const char*> k_cases[] = {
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

TEST(RewordForPlatform, TurnsMacWordingIntoWindowsWording) {
    for (const auto& [mac, windows] : k_cases) {
        EXPECT_EQ(reword_for_platform(WordingPlatform::windows, mac), windows) << mac;
        EXPECT_EQ(reword_for_platform(WordingPlatform::mac, mac), mac);
    }
}

// The pages reword what they show with their own table (renderer/platform.js);
// run it under node on the same sentences and expect the same words.
TEST(RewordForPlatform, ThePagesRewordAsTheAppDoes) {
    if (!test::have("node")) GTEST_SKIP() << "node isn't installed";
    test::TempDir dir("qf-words");
    Json sentences = Json::array();
    for (const auto& [mac, windows] : k_cases) sentences.push_back(mac);
    test::write_text(dir / "in.json", sentences.dump());
    test::write_text(dir / "run.js", R"(
const fs = require('fs');
const vm = require('vm');
const [script, input, output] = process.argv.slice(2);
const stub = { classList: { add() {} } };
const window = { app: { platform: 'win32' } };
const context = vm.createContext({
  window,
  document: { documentElement: stub, readyState: 'complete', title: '',
              createTreeWalker: () => ({ nextNode: () => null }) },
  MutationObserver: class { observe() {} disconnect() {} },
  NodeFilter: { SHOW_ELEMENT: 1, SHOW_TEXT: 4 },
});
vm.runInContext(fs.readFileSync(script, 'utf8'), context);
const said = JSON.parse(fs.readFileSync(input, 'utf8')).map((t) => window.AppPlatform.say(t));
fs.writeFileSync(output, JSON.stringify(said));
)");
    const std::string node = test::find_program("node")->string();
    const std::string script = std::string(QF_SOURCE_DIR) + "/renderer/platform.js";
    const std::string run = (dir / "run.js").string(), in = (dir / "in.json").string(),
                      out = (dir / "out.json").string();
    std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(run.c_str()),
                            const_cast<char*>(script.c_str()), const_cast<char*>(in.c_str()),
                            const_cast<char*>(out.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, node.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node failed";

    const Json said = Json::parse(test::read_text(dir / "out.json"));
    ASSERT_EQ(said.size(), std::size(k_cases));
    for (std::size_t i = 0; i < said.size(); ++i)
        EXPECT_EQ(said[i].get<std::string>(), reword_for_platform(WordingPlatform::windows, k_cases[i].first))
            << k_cases[i].first;
}

}  // namespace
}  // namespace qf
