#pragma once
// Build guides on disk: the PDF files in Documents/Partwise/Guides, their
// names, and the list the Guides page shows.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qf/common.hpp>
#include <qf/files.hpp>

#include <gadgets/cards.hpp>

namespace gadgets {

// Longest file name Linux allows, in bytes.
inline constexpr std::size_t k_max_file_name_bytes = 255;
inline constexpr int k_max_guide_number = qf::k_max_numbered_names;

// "{stamp} {name made safe} guide", with the name cut at a character
// boundary so that the base name, a "-999" and ".pdf" fit one file name.
std::string guide_base_name(std::string_view stamp, std::string_view gadget_name);

// One folder entry as a guide: a plain file (no folder, no link) whose name
// ends in ".pdf" in any letter case. `written` is its last-write time.
std::optional<GuideEntry> guide_entry(std::string_view name, std::uint64_t size,
                                      std::chrono::system_clock::time_point written);

// Every guide in the folder, newest first; empty when it can't be listed.
std::vector<qf::Json> list_guides(const std::filesystem::path& folder);

// The first of "{base}.pdf", "{base}-2.pdf" … "{base}-999.pdf" that doesn't
// exist yet, or nothing. Only a hint: claim_guide_file decides.
std::optional<std::filesystem::path> free_guide_name(const std::filesystem::path& folder, std::string_view base);

// Writes the bytes under the first of those names that can be created anew
// (an exclusive create), so two guides saved at once never share a file.
// Answers the path, "Too many files with the same name.", or the failure in
// words prefixed with "The PDF couldn't be saved.".
qf::Result<std::filesystem::path> claim_guide_file(const std::filesystem::path& folder, std::string_view base,
                                                   std::string_view bytes);

// Creates or replaces the file with the bytes in one plain write.
qf::Result<void> write_guide_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace gadgets
