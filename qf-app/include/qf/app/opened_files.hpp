#pragma once
// Files opened with the app, for an app that handles them (`on_open_file`).
//
// A second copy started with files leaves them in the hand-off folder
// ("opening" in the user-data folder) as one "<ns>-<pid>.json" file holding a
// JSON array of paths, written as ".part" first and then renamed, before it
// asks the running copy to show itself. The running copy reads every such
// file, oldest first, and removes it. Files that arrive before start-up is
// done are queued and handed over after the command line's own files.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qf {
struct Ctx;
}

namespace qf::app {

using OpenedFilesHandler = std::function<void(std::shared_ptr<Ctx>, std::vector<std::filesystem::path>)>;

// Writes one hand-off file; nothing for no files. Failures are logged.
void hand_files_to_running_copy(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);

// The paths of every hand-off file in the folder, oldest file first, each
// file removed once read (also when it held no usable list).
std::vector<std::filesystem::path> read_handed_files(const std::filesystem::path& folder);

// The entries with a non-empty stem and the extension exactly ".json".
std::vector<std::filesystem::path> json_files_in(const std::filesystem::path& folder);

// The arguments after the program path that don't begin with "-" and name an
// existing file or folder, in order.
std::vector<std::filesystem::path> command_line_files(const std::vector<std::string>& args);

// Made once at start-up when the app handles opened files.
void make_opened_files_queue(OpenedFilesHandler handler);
bool has_opened_files_queue();

// Hands the files to the app now, or keeps them until it is ready. `show_main`
// is called before the handler (the main window comes forward).
void deliver_opened_files(std::vector<std::filesystem::path> files);

// End of start-up: the app is ready; the command line's files, then those
// that waited, go to the handler in one call.
void hand_over_command_line_files(std::shared_ptr<Ctx> ctx, const std::vector<std::string>& args);

// Brings "main" forward before files are handed over (set by start-up).
void set_show_main_for_files(std::function<void()> show_main);

}  // namespace qf::app
