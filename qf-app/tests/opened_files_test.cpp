/*
 * Checks the path that file names take between copies of the program and on to the window: lists
 * written as JSON into a folder, read back and removed, and an in-memory queue that holds files
 * until the command line has been handed over. The folder tests share a fresh temporary directory,
 * while the queue test depends on the strict order of its calls, since each step changes what the
 * next delivery does.
 */
#include "qf/app/opened_files.hpp"

#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

#include "qf/ctx.hpp"
#include "temp_dir.hpp"

namespace qf::app {
namespace {

namespace fs = std::filesystem;

class HandOff : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& text) { std::ofstream(m_dir / name) << text; }
    qf::test::TempDir m_temp{"qf-handoff"};
    fs::path m_dir = m_temp.path();
};

// The numeric prefix decides the order, so 100-9 comes before 200-7. Lists with a non-string
// entry, an object or trailing text yield no paths, yet are deleted too. The .part file and the
// bare ".json", which has no extension in filesystem terms, stay.
TEST_F(HandOff, ListsAreReadOldestFirstAndAllRemoved) {
    write("200-7.json", R"([ "/c" ])");
    write("100-9.json", R"(["/a","/b"])");
    write("150-1.json", "[1]");
    write("160-1.json", "{}");
    write("170-1.json", R"(["/x"] trailing)");
    write("180-1.part", R"(["/never"])");
    write(".json", R"(["/no-stem"])");
    EXPECT_EQ(read_handed_files(m_dir), (std::vector<fs::path>{"/a", "/b", "/c"}));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(m_dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".json", "180-1.part"}));
    EXPECT_TRUE(read_handed_files(m_dir / "missing").empty());
}

TEST_F(HandOff, WrittenListReadsBack) {
    hand_files_to_running_copy(m_dir / "opening", {});
    EXPECT_FALSE(fs::exists(m_dir / "opening"));
    hand_files_to_running_copy(m_dir / "opening", {"/home/a b.png", "/tmp/\xff.jpg"});
    const auto lists = json_files_in(m_dir / "opening");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_NE(lists[0].filename().string().find(qf::fill("-{}.json", static_cast<long>(::getpid()))), std::string::npos);
    // The byte 0xff isn't valid UTF-8, so it comes back as U+FFFD (ef bf bd), and that path no
    // longer names the original file.
    EXPECT_EQ(read_handed_files(m_dir / "opening"), (std::vector<fs::path>{"/home/a b.png", "/tmp/\xef\xbf\xbd.jpg"}));
}

TEST_F(HandOff, CommandLineFilesExistAndAreNotOptions) {
    write("one.txt", "1");
    const auto one = (m_dir / "one.txt").string();
    // The repeated file appears once, and a directory counts as an existing path.
    EXPECT_EQ(command_line_files({one, one, "--hidden", "-x", (m_dir / "nope").string(), m_dir.string()}),
              (std::vector<fs::path>{one, m_dir}));
}

TEST(OpenedFilesQueue, WaitsUntilReadyThenHandsOverInOneCallAfterTheCommandLine) {
    std::mutex lock;
    std::vector<std::vector<fs::path>> calls;
    int shown = 0;
    deliver_opened_files({"/dropped"});  // no queue yet: dropped
    make_opened_files_queue([&](std::shared_ptr<Ctx>, std::vector<fs::path> files) {
        std::lock_guard g(lock);
        calls.push_back(std::move(files));
    });
    set_show_main_for_files([&] { ++shown; });
    deliver_opened_files({"/early-1"});
    deliver_opened_files({"/early-2"});
    EXPECT_TRUE(calls.empty());

    const auto self = fs::read_symlink("/proc/self/exe");
    hand_over_command_line_files(std::make_shared<Ctx>(), {"program", self.string(), "--hidden"});
    ASSERT_EQ(calls.size(), 1u);
    // The command line's file goes first although the other two were queued earlier.
    EXPECT_EQ(calls[0], (std::vector<fs::path>{self, "/early-1", "/early-2"}));
    deliver_opened_files({"/late"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::vector<fs::path>{"/late"});
    deliver_opened_files({});
    EXPECT_EQ(calls.size(), 2u);
    // One showing per non-empty hand-over: the joined batch and "/late". The empty delivery adds
    // neither a call nor a showing.
    EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace qf::app
