/*
 * Checks how guide PDFs are listed, named and written, using real files in temporary folders. The
 * listing test sets file times and a time zone so that its dates come out the same on any machine.
 * The naming tests cover the length limit and the numbers added to a taken name. Claiming is tried
 * one after another, from several threads at once, and with no number left.
 */
#include <gadgets/guides.hpp>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qf::Json;

// The time is set after the text, because writing the file would replace it with the current time.
void write_at(const fs::path& path, std::string_view text, fs::file_time_type when) {
    qf::test::write_text(path, text);
    fs::last_write_time(path, when);
}

TEST(Guides, ListTable) {
    // The listed times carry no zone, so the result for files dated by their own time would depend
    // on the machine without this.
    qf::test::ScopedTimeZone zone("UTC");
    qf::test::TempDir dir("guides");
    // 2025-01-02 03:04:05 UTC as the files' own time.
    const auto file_time = fs::file_time_type::clock::from_sys(std::chrono::sys_days(std::chrono::year(2025) /
                                                                                   std::chrono::January / 2) +
                                                                std::chrono::hours(3) + std::chrono::minutes(4) +
                                                                std::chrono::seconds(5));
    // The files share one time, so order among those without a usable stamp rests on their names.
    // The text length is the expected size: "12345" gives 5.
    write_at(dir / "20250314-0915 Robot arm guide.pdf", "12345", file_time);
    write_at(dir / "Wiring notes.PDF", "1", file_time);
    write_at(dir / "20250314-0915.pdf", "12", file_time);
    // Month 13, day 40 and 25:99 make no date, so the stamp stays in the title and the file's own
    // time is used.
    write_at(dir / "20251340-2599 Bad stamp guide.pdf", "", file_time);
    write_at(dir / "20250314-0915 A guide.pdf", "", file_time);
    write_at(dir / "20250314-0915 B guide.pdf", "", file_time);
    write_at(dir / ".pdf", "", file_time);
    write_at(dir / ".hidden.pdf", "", file_time);
    write_at(dir / "notes.txt", "", file_time);
    fs::create_directory(dir / "folder.pdf");
    // The link points at a PDF that is listed itself, yet the link is left out, as are the folder
    // and the names starting with a dot.
    fs::create_symlink(dir / "Wiring notes.PDF", dir / "link.pdf");

    const Json list = gadgets::list_guides(dir.path());
    // Newest first, and for equal times the names run backwards: Robot arm, B, A. The title loses
    // a valid stamp and the extension in either case of letters, but a name that is only a stamp
    // keeps it as its title.
    const Json want = Json::parse(R"([
      {"name": "20250314-0915 Robot arm guide.pdf", "title": "Robot arm guide", "when": "2025-03-14T09:15:00", "size": 5},
      {"name": "20250314-0915 B guide.pdf", "title": "B guide", "when": "2025-03-14T09:15:00", "size": 0},
      {"name": "20250314-0915 A guide.pdf", "title": "A guide", "when": "2025-03-14T09:15:00", "size": 0},
      {"name": "Wiring notes.PDF", "title": "Wiring notes", "when": "2025-01-02T03:04:05", "size": 1},
      {"name": "20251340-2599 Bad stamp guide.pdf", "title": "20251340-2599 Bad stamp guide", "when": "2025-01-02T03:04:05", "size": 0},
      {"name": "20250314-0915.pdf", "title": "20250314-0915", "when": "2025-01-02T03:04:05", "size": 2}
    ])");
    // Comparing dumps makes the order of keys within each entry count too.
    EXPECT_EQ(list.dump(), Json(want).dump());
}

TEST(Guides, NoFolderIsAnEmptyList) {
    qf::test::TempDir dir("guides");
    EXPECT_TRUE(gadgets::list_guides(dir / "missing").empty());
}

TEST(Guides, BaseNameFitsOneFileName) {
    EXPECT_EQ(gadgets::guide_base_name("20260102-0304", "Desk: fan?"), "20260102-0304 Desk fan guide");
    // The store's safe name of an empty name is "New gadget".
    EXPECT_EQ(gadgets::guide_base_name("20260102-0304", ""), "20260102-0304 New gadget guide");
    std::string wide;
    // These 60 characters make 240 bytes. With 14 for the stamp and its space and 6 for " guide"
    // the name would reach 260 bytes, so a limit in characters alone is not enough.
    for (int i = 0; i < 60; ++i) wide += "\xF0\x9F\x94\xA7";  // 4 bytes each
    const std::string base = gadgets::guide_base_name("20260102-0304", wide);
    // Leaves 4 bytes for ".pdf" and 4 for the longest number, "-999".
    EXPECT_LE(base.size() + 4 + 4, gadgets::k_max_file_name_bytes);
    EXPECT_TRUE(base.ends_with("\xF0\x9F\x94\xA7 guide")) << "cut at a character boundary";
}

// Names are claimed when written: three guides of one minute get three
// names, and guides claimed at the same moment never share one.
TEST(Guides, ClaimsTheNextFreeName) {
    qf::test::TempDir dir("guides");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto claimed = gadgets::claim_guide_file(dir.path(), "20260102-0304 Lamp guide", "pdf " + std::to_string(i));
        ASSERT_TRUE(claimed) << claimed.error();
        names.push_back(claimed->filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"20260102-0304 Lamp guide.pdf", "20260102-0304 Lamp guide-2.pdf",
                                               "20260102-0304 Lamp guide-3.pdf"}));
    // The second guide holds the second text, so a taken name leads to a new file and not to an
    // overwrite.
    EXPECT_EQ(qf::test::read_text(dir / "20260102-0304 Lamp guide-2.pdf"), "pdf 1");

    constexpr int k_writers = 8;
    // Sized before the threads start, so each one writes only its own element and needs no lock.
    std::vector<std::string> raced(k_writers);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_writers; ++i)
        threads.emplace_back([&, i] {
            auto claimed = gadgets::claim_guide_file(dir.path(), "Race", std::to_string(i));
            // A failed claim stores its message instead, which then fails the check for the
            // expected files below.
            raced[i] = claimed ? claimed->filename().string() : claimed.error();
        });
    for (auto& thread : threads) thread.join();
    // Sorting puts equal names side by side, which is what adjacent_find needs.
    std::sort(raced.begin(), raced.end());
    EXPECT_EQ(std::adjacent_find(raced.begin(), raced.end()), raced.end()) << "two guides shared a name";
    // Eight writers must fill Race.pdf and Race-2.pdf to Race-8.pdf with no gap, whichever thread
    // got which name.
    for (int i = 0; i < k_writers; ++i) {
        const auto path = dir / (i == 0 ? std::string("Race.pdf") : "Race-" + std::to_string(i + 1) + ".pdf");
        EXPECT_TRUE(fs::exists(path)) << path;
    }
}

TEST(Guides, AllNumbersTaken) {
    qf::test::TempDir dir("guides");
    qf::test::write_text(dir / "Full.pdf", "");
    // The plain name and the numbers 2 to 999 make 999 files, which uses up the whole range.
    for (int n = 2; n <= 999; ++n) qf::test::write_text(dir / ("Full-" + std::to_string(n) + ".pdf"), "");
    EXPECT_FALSE(gadgets::free_guide_name(dir.path(), "Full"));
    EXPECT_EQ(gadgets::claim_guide_file(dir.path(), "Full", "x").error(), "Too many files with the same name.");
}

}  // namespace
