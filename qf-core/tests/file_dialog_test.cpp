/*
 * Checks how file filters are cleaned and appended to dialog options, and that process ids can be
 * marked as kept.
 */
#include "qf/file_dialog.hpp"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(FileDialogOptions, FiltersDropLeadingDotsAndChain) {
    auto options = add_file_filter(add_file_filter(new_file_dialog_options("Save a copy of the guide"), "PDF",
                                                   {".PDF", "pdf", "..x", "."}),
                                   "Pictures", {"png"});
    EXPECT_EQ(options.title, "Save a copy of the guide");
    EXPECT_FALSE(options.start);
    EXPECT_FALSE(options.button);
    ASSERT_EQ(options.kinds.size(), 2u);
    EXPECT_EQ(options.kinds[0].name, "PDF");
    // Leading dots go, but case and duplicates stay: ".PDF" gives "PDF" beside "pdf", "..x" gives
    // "x", and a lone "." leaves an empty ending.
    EXPECT_EQ(options.kinds[0].endings, (std::vector<std::string>{"PDF", "pdf", "x", ""}));
    EXPECT_EQ(options.kinds[1].endings, std::vector<std::string>{"png"});
}

TEST(KeptProcesses, AnIdStaysKeptOnceAdded) {
    EXPECT_FALSE(is_kept_process(4'000'000'001u));
    keep_process(4'000'000'001u);
    // Adding an id twice is harmless.
    keep_process(4'000'000'001u);
    EXPECT_TRUE(is_kept_process(4'000'000'001u));
    EXPECT_FALSE(is_kept_process(4'000'000'002u));
}

}  // namespace
}  // namespace qf
