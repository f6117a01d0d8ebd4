#pragma once
// The options a module fills to ask the window host for a system file
// window, and the process-wide list of programs the app started to outlive it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct FileFilter {
    std::string name;                  // "PDF"
    std::vector<std::string> endings;  // "pdf", without a leading dot
};

struct FileDialogOptions {
    std::string title;
    std::vector<FileFilter> kinds;               // empty: no filter
    std::optional<std::filesystem::path> start;  // a folder, or a folder plus a suggested name
    std::optional<std::string> button;           // the accept button's label
};

FileDialogOptions new_file_dialog_options(std::string title);
// Leading dots of the endings are dropped; case is kept.
FileFilter new_file_filter(std::string name, std::vector<std::string> endings);
// Appends new_file_filter(name, endings) to the kinds; chainable.
FileDialogOptions add_file_filter(FileDialogOptions options, std::string name,
                                  std::vector<std::string> endings);

// Programs in this list are spared when the app ends its own child programs.
void keep_process(std::uint32_t pid);
bool is_kept_process(std::uint32_t pid);

}  // namespace qf
