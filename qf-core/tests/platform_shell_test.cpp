#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qf/linux_platform.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// GIO reads HOME and XDG_DATA_HOME once, on first use: point them at a folder
// of this test before anything asks, so the trash is on the same file system
// as the files trashed (GIO picks the home trash by the home's device).
const qf::test::TempDir k_temp("qf-shell");
const fs::path& k_root = k_temp.path();
// Runs during static initialisation, after k_temp and k_root above it and before main, so the
// variables are in place ahead of the first GIO call in a test.
const bool k_env_ready = [] {
    fs::create_directories(k_root / "data");
    ::setenv("HOME", k_root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (k_root / "data").c_str(), 1);
    return true;
}();

fs::path make_file(const std::string& name, const std::string& text = "x") {
    fs::path p = k_root / "files" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
}

TEST(MoveToTrash, GoesToTheDesktopTrash) {
    ASSERT_TRUE(k_env_ready);
    auto platform = qf::new_linux_platform();
    const fs::path file = make_file("guide one.pdf");
    const fs::path folder = k_root / "files" / "Gadget 1";
    fs::create_directories(folder / "inner");
    std::ofstream(folder / "inner" / "gadget.json") << "{}";

    // A trashed item leaves a pair: the item itself under files, and a .trashinfo of the same name
    // under info, which records where it came from.
    for (const fs::path& item : {file, folder}) {
        auto r = platform->move_to_trash(item);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(fs::exists(item));
        EXPECT_TRUE(fs::exists(k_root / "data" / "Trash" / "files" / item.filename())) << item;
        EXPECT_TRUE(fs::exists(k_root / "data" / "Trash" / "info" / (item.filename().string() + ".trashinfo")));
    }
    EXPECT_TRUE(fs::exists(k_root / "data" / "Trash" / "files" / "Gadget 1" / "inner" / "gadget.json"));
}

TEST(MoveToTrash, AnswersForEachWayItCanGoWrong) {
    struct Case {
        const char* what;
        bool exists;
        tl::expected<void, qf::TrashFailure> trash_answer;
        bool removes;  // whether the stand-in trash takes the file away
        std::string words;
    };
    const fs::path file = k_root / "files" / "stays.txt";
    const Case cases[] = {
        {"nothing there", false, {}, false, file.string() + " isn't there any more."},
        {"a file system without a trash", true,
         tl::unexpected(qf::TrashFailure{G_IO_ERROR_NOT_SUPPORTED, "Trashing on system internal mounts is not supported"}),
         false, file.string() + " can't go to the Recycle Bin, so Test App left it where it is."},
        {"the trash refuses", true,
         tl::unexpected(qf::TrashFailure{G_IO_ERROR_PERMISSION_DENIED, "Permission denied"}), false,
         "Windows couldn't move it to the Recycle Bin: Permission denied"},
        {"reported done but still there", true, {}, false,
         file.string() + " can't go to the Recycle Bin, so Test App left it where it is."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The cases share one path, so a file left by the round before has to go before this case
        // sets up its own state.
        fs::remove(file, ec);
        if (c.exists) make_file("stays.txt");
        int calls = 0;
        qf::LinuxPlatformOptions options;
        options.trash = [&](const fs::path&) {
            ++calls;
            return c.trash_answer;
        };
        auto r = qf::new_linux_platform(options)->move_to_trash(file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.words);
        // A missing file must be noticed before the trash is asked, so that case sees no call. In
        // the last case the trash claims success while the file stays, so move_to_trash has to
        // look again afterwards.
        EXPECT_EQ(calls, c.exists ? 1 : 0);
        EXPECT_EQ(fs::exists(file), c.exists);
    }
}

// The desktop's own trash refuses a RAM-backed file system: the item stays
// where it is and the person is told so.
TEST(MoveToTrash, FileSystemWithoutTrashKeepsTheItem) {
    ASSERT_TRUE(k_env_ready);
    const fs::path shm = "/dev/shm";
    if (::access(shm.c_str(), W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
    const fs::path folder = shm / ("qf-shell-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "guide.pdf";
    std::ofstream(file) << "pdf";
    auto r = qf::new_linux_platform()->move_to_trash(file);
    // The state is noted and the folder removed before the first check, because a skip or a failed
    // assertion leaves the function and would leave the folder behind in /dev/shm.
    const bool still_there = fs::exists(file);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (r) GTEST_SKIP() << "this system keeps a trash on /dev/shm";
    EXPECT_EQ(r.error(), file.string() + " can't go to the Recycle Bin, so Test App left it where it is.");
    EXPECT_TRUE(still_there);
}

TEST(OpenPath, MissingItemIsNamed) {
    auto r = qf::new_linux_platform()->open_path(k_root / "no such guide.pdf");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (k_root / "no such guide.pdf").string() + " isn't there any more.");
}

// A file no app opens by default is offered to the chooser of apps, and the
// open counts as done; a chooser that can't be shown leaves the launch's words.
TEST(OpenPath, AFileNoAppOpensGoesToTheChooser) {
    const fs::path file = k_root / "parts.qfnone";
    // The literal has 12 characters, three control bytes and nine of text; the length 13 takes in
    // its closing NUL as well. Neither the bytes nor the ending point to a known type.
    std::ofstream(file, std::ios::binary) << std::string("\x01\x02\x03 not text", 13);
    auto alone = qf::new_linux_platform()->open_path(file);
    if (alone) GTEST_SKIP() << "an app on this system opens any file";

    std::vector<fs::path> offered;
    qf::LinuxPlatformOptions options;
    options.open_with = [&](const fs::path& p) -> qf::Result<void> {
        offered.push_back(p);
        return {};
    };
    auto chosen = qf::new_linux_platform(options)->open_path(file);
    EXPECT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(offered, std::vector<fs::path>{file});

    options.open_with = [](const fs::path&) -> qf::Result<void> { return qf::fail("no windows"); };
    auto refused = qf::new_linux_platform(options)->open_path(file);
    ASSERT_FALSE(refused);
    // The chooser's own words, "no windows", are dropped; the caller gets the error of the plain
    // open above, which is why that result was kept.
    EXPECT_EQ(refused.error(), alone.error());
}

TEST(OpenUrl, OnlyTextsWithASchemeAreLinks) {
    // At least two characters must stand before the colon, which keeps drive letters such as C:
    // from counting as links. ASCII letters, digits, plus, minus and dot pass in these cases; an
    // accented letter or a space rules the text out.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/part?id=1", true},
        {"mailto:someone@example.com", true},
        {"web+shop:item", true},
        {"x-1.2:thing", true},
        {"3d:print", true},  // a digit may come first
        {"C:\\Users\\me\\guide.pdf", false},
        {"c:/guide.pdf", false},
        {":no-scheme", false},
        {"h:one-letter", false},
        {"caf\xC3\xA9:x", false},
        {"ht tp://x", false},
        {"no colon at all", false},
        {"", false},
    };
    auto platform = qf::new_linux_platform();
    for (const auto& [text, link] : cases) {
        EXPECT_EQ(qf::has_link_scheme(text), link) << text;
        // Only the refused texts go on to open_url; a real link would open an app on the desktop.
        if (!link) {
            auto r = platform->open_url(text);
            ASSERT_FALSE(r) << text;
            EXPECT_EQ(r.error(), std::string(text) + " isn't a link.");
        }
    }
}

// Reads what a launched script wrote, waiting for it a few seconds at most.
std::string wait_for_file(const fs::path& p) {
    // 100 rounds of 50 ms make 5 seconds. Running out of time gives an empty string, which the
    // caller's comparison then reports as a failure.
    for (int i = 0; i < 100; ++i) {
        if (fs::exists(p) && fs::file_size(p) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return qf::test::read_text(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

TEST(Launch, FilesArriveAsSeparateUntouchedArguments) {
    const fs::path out = k_root / "argv.txt";
    const fs::path script = k_root / "record args.sh";
    // The script puts brackets round each argument, so a split or merged one shows. It writes to a
    // .tmp name and moves that into place, so the waiting test can't read half the output.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << out.string()
                          << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);

    // If a shell expanded these words, $(touch pwned) would run and * would turn into file names.
    // The relative path must also arrive as it is, not made absolute.
    auto r = qf::new_linux_platform()->launch(
        script, {"/tmp/a guide.pdf", "it's; $(touch pwned) `x` \"q\"", "relative/dir\\name", "*"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(wait_for_file(out), "[/tmp/a guide.pdf][it's; $(touch pwned) `x` \"q\"][relative/dir\\name][*]");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(Launch, ProgramsAreFoundOnThePathOrRefused) {
    auto platform = qf::new_linux_platform();
    EXPECT_TRUE(platform->launch("true", {}));
    auto missing = platform->launch(k_root / "no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // A folder exists but can't be executed, so the answer differs from the one for a missing
    // program.
    auto not_a_program = platform->launch(k_root, {});
    ASSERT_FALSE(not_a_program);
    EXPECT_EQ(not_a_program.error(), "Permission denied (os error 13)");
}

}  // namespace
