#include "qf/files.hpp"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace qf {
namespace {
namespace fs = std::filesystem;
namespace chr = std::chrono;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteFileAtomically, CreatesFoldersAndLeavesOnlyTheTarget) {
    test::TempDir dir;
    const fs::path target = dir / "a/b/settings.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second"));
    EXPECT_EQ(test::read_text(target), "second");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomically, TempNameIsPidAndEightLowerHexDigits) {
    const std::string name = temp_sibling_name("/x/settings.json").filename().string();
    const std::string prefix = "settings.json.tmp-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::string hex = name.substr(prefix.size());
    ASSERT_EQ(hex.size(), 8u) << name;
    for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << name;
    EXPECT_NE(temp_sibling_name("/x/settings.json"), temp_sibling_name("/x/settings.json"));
}

TEST(WriteFileAtomically, RetriesARefusedRenameThenGivesUpCleanly) {
    struct Case {
        int error;
        int failures;         // how many renames fail before one works
        bool ok;
        std::vector<int> waits;
    };
    const Case cases[] = {
        {EACCES, 100, false, {40, 80, 120, 160, 200}},
        {EBUSY, 2, true, {40, 80}},
        {ETXTBSY, 5, true, {40, 80, 120, 160, 200}},
        {EXDEV, 100, false, {}},   // not a refusal: fails at once
        {ENOSPC, 100, false, {}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path target = dir / "doc.json";
        test::write_text(target, "old");
        int calls = 0;
        std::vector<int> waits;
        AtomicWriteHooks hooks;
        hooks.rename = [&](const char* from, const char* to) {
            if (calls++ < c.failures) {
                errno = c.error;
                return -1;
            }
            return std::rename(from, to);
        };
        hooks.sleep = [&](chr::milliseconds ms) { waits.push_back(static_cast<int>(ms.count())); };
        const FileStatus done = write_file_atomically(target, "new", hooks);
        EXPECT_EQ(done.has_value(), c.ok) << c.error;
        if (!c.ok) {
            EXPECT_EQ(done.error().value(), c.error);
        }
        EXPECT_EQ(waits, c.waits) << c.error;
        EXPECT_EQ(calls, c.ok ? c.failures + 1 : static_cast<int>(c.waits.size()) + 1);
        EXPECT_EQ(test::read_text(target), c.ok ? "new" : "old");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"}) << "no temporary file left";
    }
}

TEST(WriteFileAtomically, ACrashBetweenAnyStepsLeavesTheOldOrTheNewText) {
    const AtomicWriteStep steps[] = {AtomicWriteStep::created, AtomicWriteStep::written,
                                     AtomicWriteStep::synced,  AtomicWriteStep::closed,
                                     AtomicWriteStep::renamed, AtomicWriteStep::folder_synced};
    for (const auto step : steps) {
        test::TempDir dir;
        const fs::path target = dir / "doc.json";
        test::write_text(target, "old text");
        AtomicWriteHooks hooks;
        hooks.die_after = [&](AtomicWriteStep at) { return at == step; };
        EXPECT_FALSE(write_file_atomically(target, "new text", hooks));
        const bool renamed = step == AtomicWriteStep::renamed || step == AtomicWriteStep::folder_synced;
        EXPECT_EQ(test::read_text(target), renamed ? "new text" : "old text") << static_cast<int>(step);
    }
}

TEST(WriteFileAtomically, FailsWithoutTouchingTheTargetWhenTheFolderCantBeMade) {
    test::TempDir dir;
    test::write_text(dir / "file", "x");
    const FileStatus done = write_file_atomically(dir / "file/inner/doc.json", "new");
    ASSERT_FALSE(done);
    EXPECT_EQ(test::read_text(dir / "file"), "x");

    // A folder in the target's place: the rename fails, nothing is left behind.
    fs::create_directories(dir / "taken");
    ASSERT_FALSE(write_file_atomically(dir / "taken", "new"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "taken"}));
}

TEST(PathWithSuffix, LengthensTheLastPart) {
    EXPECT_EQ(path_with_suffix("/a/settings.json", ".bak"), fs::path("/a/settings.json.bak"));
    EXPECT_EQ(path_with_suffix("settings.json", ".bad-1"), fs::path("settings.json.bad-1"));
}

TEST(MakeUniqueFolder, TakesTheFirstFreeNumberFromTwo) {
    test::TempDir dir;
    auto first = make_unique_folder(dir.path(), "Lamp");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, dir / "Lamp");
    fs::create_directory(dir / "Lamp-2");
    test::write_text(dir / "Lamp-3", "a file takes the name too");
    auto next = make_unique_folder(dir.path(), "Lamp");
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, dir / "Lamp-4");
    EXPECT_TRUE(fs::is_directory(*next));

    EXPECT_FALSE(make_unique_folder(dir / "missing", "Lamp"));  // no parent is made
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(MakeUniqueFolder, GivesUpAfterNineHundredNinetyNine) {
    test::TempDir dir;
    fs::create_directory(dir / "Lamp");
    for (int n = 2; n <= 999; ++n) fs::create_directory(dir / ("Lamp-" + std::to_string(n)));
    auto full = make_unique_folder(dir.path(), "Lamp");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Too many folders named Lamp in " + dir.path().string() + ".");
    EXPECT_FALSE(fs::exists(dir / "Lamp-1000"));
}

TEST(PlainFileName, AcceptsOnlyOnePlainName) {
    for (const char* ok : {"guide.pdf", "My guide (2).pdf", "a"}) EXPECT_EQ(plain_file_name(ok), ok);
    for (const char* bad : {"", ".hidden", "..", ".", "a/b.pdf", "a\\b.pdf", "guide.pdf/", "guide.pdf\\",
                            "C:guide.pdf", "C:\\guide.pdf", "/guide.pdf"}) {
        EXPECT_FALSE(plain_file_name(bad)) << bad;
    }
    EXPECT_FALSE(plain_file_name(std::string("a\0b", 3)));
}

chr::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return chr::sys_days(chr::year(y) / mo / d) + chr::hours(h) + chr::minutes(mi) + chr::seconds(s) +
           chr::milliseconds(ms);
}

TEST(Stamps, FormatTheWallClockOfTheirOffset) {
    const auto at = utc(2024, 3, 5, 22, 7, 9, 4);
    EXPECT_EQ(minute_stamp(utc_date_time(at)), "20240305-2207");
    EXPECT_EQ(second_stamp(utc_date_time(at)), "20240305-220709");
    // Two hours east of UTC the wall clock is already on the next day.
    EXPECT_EQ(second_stamp(DateTime{at, chr::hours(2)}), "20240306-000709");
    EXPECT_EQ(minute_stamp(DateTime{at, -chr::minutes(330)}), "20240305-1637");

    EXPECT_EQ(format_iso_time(at), "2024-03-05T22:07:09.004Z");
    // Milliseconds are cut, never rounded up into the next second.
    EXPECT_EQ(format_iso_time(utc(2024, 12, 31, 23, 59, 59) + chr::microseconds(999'900)),
              "2024-12-31T23:59:59.999Z");
    EXPECT_EQ(format_iso_time(utc(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59.500Z");
}

TEST(Stamps, ClockReadingsHaveTheirShape) {
    const std::string iso = now_iso();
    ASSERT_EQ(iso.size(), 24u) << iso;
    EXPECT_EQ(iso[10], 'T');
    EXPECT_EQ(iso.back(), 'Z');
    const std::string bad = json_bad_stamp();
    ASSERT_EQ(bad.size(), 15u) << bad;
    EXPECT_EQ(bad[8], '-');
}

TEST(LocalTimeText, TwelveHourClockWithoutLeadingZeros) {
    // Pinned to UTC so the local time zone is known.
    test::ScopedTimeZone zone("UTC");
    EXPECT_EQ(local_time_text(utc(2024, 3, 5, 9, 7, 3)), "3/5/2024, 9:07:03 AM");
    EXPECT_EQ(local_time_text(utc(2024, 11, 25, 0, 0, 0)), "11/25/2024, 12:00:00 AM");
    EXPECT_EQ(local_time_text(utc(2024, 11, 25, 12, 30, 0)), "11/25/2024, 12:30:00 PM");
    EXPECT_EQ(local_time_text(utc(2024, 1, 1, 23, 59, 59)), "1/1/2024, 11:59:59 PM");
    zone.set("America/New_York");
    if (local_date_time(utc(2024, 7, 1, 12, 0, 0)).offset == -chr::hours(4)) {
        EXPECT_EQ(local_time_text(utc(2024, 7, 1, 12, 0, 0)), "7/1/2024, 8:00:00 AM");
        EXPECT_EQ(local_time_text(utc(2024, 1, 1, 12, 0, 0)), "1/1/2024, 7:00:00 AM");  // winter time
    }
}

}  // namespace
}  // namespace qf
