#pragma once
// Whole-file reads with the operating system's error kept, for the callers
// that must tell a missing file from one that can't be read.

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace qf::detail {

tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// ENOENT / ENOTDIR: the file (or a folder above it) isn't there.
bool is_missing_file_error(const std::error_code& ec);

}  // namespace qf::detail
