/*
 * Tests the file helpers on real temporary folders: atomic writes, unique names, bounded reads,
 * descriptor ownership and time stamps. An atomic write puts the text in a temporary sibling and
 * renames it over the target, so a reader finds either the old or the new text. Hooks passed to
 * the write replace its rename and sleep or stop it after a chosen step, which lets tests stage
 * refusals and crashes without waiting. Most checks look at two things, the returned error and
 * what is left on disk.
 */
#include "qf/files.hpp"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace qf {
namespace {
namespace fs = std::filesystem;
namespace chr = std::chrono;

// Sorted because a directory iterator gives entries in no set order. Lists one level only,
// including any leftover temporary file.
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
    // The first write has to make a/b, and the second has to replace a file that exists. Neither
    // may leave its temporary file beside the target.
    ASSERT_TRUE(write_file_atomically(target, "second"));
    EXPECT_EQ(test::read_text(target), "second");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

// The name starts with the target's own and stays in the same folder, so the final rename doesn't
// cross file systems. The hex part differs between two calls, which keeps two writes in one
// process from sharing a file.
TEST(WriteFileAtomically, TempNameIsPidAndEightLowerHexDigits) {
    const std::string name = temp_sibling_name("/x/settings.json").filename().string();
    const std::string prefix = "settings.json.tmp-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::string hex = name.substr(prefix.size());
    ASSERT_EQ(hex.size(), 8u) << name;
    for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << name;
    EXPECT_NE(temp_sibling_name("/x/settings.json"), temp_sibling_name("/x/settings.json"));
}

// Access, busy and text-busy errors are retried up to five times, each wait 40 ms longer than the
// last: 40 + 80 + 120 + 160 + 200 = 600 ms in total. Other errors end the write at once.
TEST(WriteFileAtomically, RetriesARefusedRenameThenGivesUpCleanly) {
    struct Case {
        int error;
        int failures;         // how many renames fail before one works
        bool ok;
        // The exact waits expected, in milliseconds. Their number is also the number of retries.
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
            // With failures at 2, calls 0 and 1 are refused and the third goes to the real rename.
            if (calls++ < c.failures) {
                // The error must be in errno before returning -1, as with the real rename, since
                // the result is checked against it below.
                errno = c.error;
                return -1;
            }
            return std::rename(from, to);
        };
        // Records the wait instead of sleeping, so the test runs at full speed.
        hooks.sleep = [&](chr::milliseconds ms) { waits.push_back(static_cast<int>(ms.count())); };
        const FileStatus done = write_file_atomically(target, "new", hooks);
        EXPECT_EQ(done.has_value(), c.ok) << c.error;
        if (!c.ok) {
            EXPECT_EQ(done.error().value(), c.error);
        }
        EXPECT_EQ(waits, c.waits) << c.error;
        // A success takes one call more than the failures, so 3 for EBUSY. Giving up takes one
        // more than the waits: 6 for EACCES, 1 for EXDEV.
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
        // Stops the write right after the chosen step, standing in for a crash there. The write
        // then reports failure even if the rename has already happened.
        hooks.die_after = [&](AtomicWriteStep at) { return at == step; };
        EXPECT_FALSE(write_file_atomically(target, "new text", hooks));
        // The rename is the turning point: stopping before it leaves the old text, stopping after
        // it leaves the new.
        const bool renamed = step == AtomicWriteStep::renamed || step == AtomicWriteStep::folder_synced;
        EXPECT_EQ(test::read_text(target), renamed ? "new text" : "old text") << static_cast<int>(step);
    }
}

TEST(WriteFileAtomically, FailsWithoutTouchingTheTargetWhenTheFolderCantBeMade) {
    test::TempDir dir;
    test::write_text(dir / "file", "x");
    // "file" is a regular file, so no folder can be created beneath it and the write fails before
    // there is a place for a temporary file.
    const FileStatus done = write_file_atomically(dir / "file/inner/doc.json", "new");
    ASSERT_FALSE(done);
    EXPECT_EQ(test::read_text(dir / "file"), "x");

    // A folder in the target's place: the rename fails, nothing is left behind.
    fs::create_directories(dir / "taken");
    ASSERT_FALSE(write_file_atomically(dir / "taken", "new"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "taken"}));
}

// The suffix is added after the existing extension, not put in its place.
TEST(PathWithSuffix, LengthensTheLastPart) {
    EXPECT_EQ(path_with_suffix("/a/settings.json", ".bak"), fs::path("/a/settings.json.bak"));
    EXPECT_EQ(path_with_suffix("settings.json", ".bad-1"), fs::path("settings.json.bad-1"));
}

// The plain name is tried first, then -2, -3 and so on. With Lamp and Lamp-2 as folders and Lamp-3
// as a file, the next free one is Lamp-4.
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
    // Together with the plain name this fills 999 names, the whole range that is tried.
    for (int n = 2; n <= 999; ++n) fs::create_directory(dir / ("Lamp-" + std::to_string(n)));
    auto full = make_unique_folder(dir.path(), "Lamp");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Too many folders named Lamp in " + dir.path().string() + ".");
    EXPECT_FALSE(fs::exists(dir / "Lamp-1000"));
}

TEST(ReadWholeFile, ReadsRegularFilesOnlyAndNeverWaits) {
    test::TempDir dir;
    test::write_text(dir / "doc.json", "{\"a\": 1}");
    test::write_text(dir / "empty", "");
    fs::create_symlink(dir / "doc.json", dir / "link-to-doc");
    // Opening a fifo for reading normally blocks until a writer appears, so a helper that opened
    // it that way would hang this test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
    const auto not_regular = make_error_code(FileError::not_a_regular_file);
    struct Case {
        const char* name;
        // Empty when the read must fail; an empty string means success on an empty file.
        std::optional<std::string> bytes;
        std::error_code error;
    };
    const Case cases[] = {
        {"doc.json", "{\"a\": 1}", {}},
        {"empty", "", {}},
        {"link-to-doc", "{\"a\": 1}", {}},
        {"fifo", std::nullopt, not_regular},  // no writer: a blocking open would wait for ever
        {"zero", std::nullopt, not_regular},  // endless
        {"folder", std::nullopt, not_regular},
        {"missing", std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        const auto got = read_whole_file(dir / c.name);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, *c.bytes) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name << ": " << got.error().message();
        }
    }
    // A missing parent folder counts as a missing file too.
    EXPECT_TRUE(is_missing_file_error(read_whole_file(dir / "missing" / "x").error()));
    EXPECT_FALSE(is_missing_file_error(not_regular));
    EXPECT_EQ(not_regular.message(), "it isn't a regular file");

    // The document is 8 bytes long. A limit of 3 gives an error, not the first 3 bytes, while a
    // limit of exactly 8 still passes.
    const auto capped = read_whole_file(dir / "doc.json", 3);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), std::errc::file_too_large);
    EXPECT_TRUE(read_whole_file(dir / "doc.json", 8));
}

TEST(FileHandle, ClosesItsDescriptorOnce) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        FileHandle a(fd);
        // Moving must empty the source; otherwise both handles would close the same number, which
        // might by then belong to another file.
        FileHandle b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), fd);
        FileHandle c;
        c = std::move(b);
        EXPECT_EQ(c.get(), fd);
    }
    // F_GETFD fails on a descriptor that isn't open, so -1 shows the last owner closed it at the
    // end of the block.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed when its owner went";
}

// A plain rename would silently replace the file "b" and the dangling link. Here a name counts as
// taken even when it is a link whose target doesn't exist.
TEST(RenameNoReplace, NeverReplacesWhatIsThere) {
    test::TempDir dir;
    test::write_text(dir / "a", "a");
    test::write_text(dir / "b", "b");
    fs::create_directory(dir / "empty");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* taken : {"b", "empty", "dangling"}) {
        const auto ec = rename_no_replace(dir / "a", dir / taken);
        EXPECT_TRUE(is_name_taken_error(ec)) << taken << ": " << ec.message();
    }
    EXPECT_EQ(test::read_text(dir / "a"), "a");
    EXPECT_EQ(test::read_text(dir / "b"), "b");
    // The result is an error code, so false means the rename worked.
    EXPECT_FALSE(rename_no_replace(dir / "a", dir / "c"));
    EXPECT_EQ(test::read_text(dir / "c"), "a");
    EXPECT_EQ(rename_no_replace(dir / "a", dir / "d"), std::errc::no_such_file_or_directory);
}

TEST(TakeFreeName, CountsFromTwoAndPassesOtherErrorsOn) {
    std::vector<std::string> tried;
    // Builds a callback that reports the name as taken until the given attempt. With 3, attempts
    // one and two fail and "x-3" is free. It counts through tried, which must therefore be cleared
    // between uses.
    auto taken_until = [&](int free_at) {
        // The limit is captured by value because the returned callback outlives the parameter.
        return [&, free_at](const std::string& name) {
            tried.push_back(name);
            return static_cast<int>(tried.size()) < free_at ? std::make_error_code(std::errc::file_exists)
                                                            : std::error_code();
        };
    };
    EXPECT_EQ(take_free_name("x", taken_until(1)), "x");
    tried.clear();
    EXPECT_EQ(take_free_name("x", taken_until(3)), "x-3");
    EXPECT_EQ(tried, (std::vector<std::string>{"x", "x-2", "x-3"}));
    tried.clear();
    // The limit of 5000 is never reached: the search stops after 999 names and hands back the last
    // error.
    const auto full = take_free_name("x", taken_until(5000));
    EXPECT_EQ(full.error(), std::errc::file_exists);
    EXPECT_EQ(tried.size(), 999u);
    EXPECT_EQ(tried.back(), "x-999");
    // An error other than "exists" says nothing about the name, so it is passed on instead of
    // trying the next number.
    const auto refused = take_free_name("x", [](const std::string&) { return std::make_error_code(std::errc::read_only_file_system); });
    EXPECT_EQ(refused.error(), std::errc::read_only_file_system);
}

// Both kinds of slash and a drive prefix are refused on this platform too, as are empty names and
// names starting with a dot.
TEST(PlainFileName, AcceptsOnlyOnePlainName) {
    for (const char* ok : {"guide.pdf", "My guide (2).pdf", "a"}) EXPECT_EQ(plain_file_name(ok), ok);
    for (const char* bad : {"", ".hidden", "..", ".", "a/b.pdf", "a\\b.pdf", "guide.pdf/", "guide.pdf\\",
                            "C:guide.pdf", "C:\\guide.pdf", "/guide.pdf"}) {
        EXPECT_FALSE(plain_file_name(bad)) << bad;
    }
    // The length is given because a string built from the bare literal would stop at the NUL and
    // become the acceptable name "a".
    EXPECT_FALSE(plain_file_name(std::string("a\0b", 3)));
}

// Builds a UTC time point from calendar parts, with no use of the local time zone.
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
    // An offset of 330 minutes west takes 22:07 back by 5:30 to 16:37.
    EXPECT_EQ(minute_stamp(DateTime{at, -chr::minutes(330)}), "20240305-1637");

    EXPECT_EQ(format_iso_time(at), "2024-03-05T22:07:09.004Z");
    // Milliseconds are cut, never rounded up into the next second.
    EXPECT_EQ(format_iso_time(utc(2024, 12, 31, 23, 59, 59) + chr::microseconds(999'900)),
              "2024-12-31T23:59:59.999Z");
    // This lies 500 ms before the epoch, so its count is negative. The seconds must be rounded
    // down, not towards zero, to give 59.500.
    EXPECT_EQ(format_iso_time(utc(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59.500Z");
}

TEST(Stamps, ClockReadingsHaveTheirShape) {
    const std::string iso = now_iso();
    // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24. The
    // second stamp below is 8 + 1 + 6 = 15.
    ASSERT_EQ(iso.size(), 24u) << iso;
    EXPECT_EQ(iso[10], 'T');
    EXPECT_EQ(iso.back(), 'Z');
    const std::string bad = json_bad_stamp();
    ASSERT_EQ(bad.size(), 15u) << bad;
    EXPECT_EQ(bad[8], '-');
}

// Hours 0 and 12 both show as 12, with AM and PM telling them apart. Month, day and hour have no
// leading zero, while minutes and seconds keep two digits.
TEST(LocalTimeText, TwelveHourClockWithoutLeadingZeros) {
    // Pinned to UTC so the local time zone is known.
    test::ScopedTimeZone zone("UTC");
    EXPECT_EQ(local_time_text(utc(2024, 3, 5, 9, 7, 3)), "3/5/2024, 9:07:03 AM");
    EXPECT_EQ(local_time_text(utc(2024, 11, 25, 0, 0, 0)), "11/25/2024, 12:00:00 AM");
    EXPECT_EQ(local_time_text(utc(2024, 11, 25, 12, 30, 0)), "11/25/2024, 12:30:00 PM");
    EXPECT_EQ(local_time_text(utc(2024, 1, 1, 23, 59, 59)), "1/1/2024, 11:59:59 PM");
    zone.set("America/New_York");
    // Runs the New York checks only where the system's zone data yields the summer offset of four
    // hours. In January the offset is five, so noon UTC reads 7:00 instead of 8:00.
    if (local_date_time(utc(2024, 7, 1, 12, 0, 0)).offset == -chr::hours(4)) {
        EXPECT_EQ(local_time_text(utc(2024, 7, 1, 12, 0, 0)), "7/1/2024, 8:00:00 AM");
        EXPECT_EQ(local_time_text(utc(2024, 1, 1, 12, 0, 0)), "1/1/2024, 7:00:00 AM");  // winter time
    }
}

}  // namespace
}  // namespace qf
