/*
 * Builds the options and file filters for a file dialog, and keeps a process-wide list of process
 * ids that other code can add to and query. The option builders take their input by value and
 * return the changed copy, so calls can be chained. The id list has its own lock and may be used
 * from different threads; ids are never removed from it.
 */
#include "qf/file_dialog.hpp"

#include <algorithm>
#include <mutex>

namespace qf {
namespace {

struct KeptProcesses {
    std::mutex lock;
    std::vector<std::uint32_t> ids;
};

// Never freed, so the quit can still ask from late threads.
KeptProcesses& kept_processes() {
    static auto* kept = new KeptProcesses();
    return *kept;
}

}  // namespace

FileDialogOptions new_file_dialog_options(std::string title) {
    FileDialogOptions options;
    options.title = std::move(title);
    return options;
}

FileFilter new_file_filter(std::string name, std::vector<std::string> endings) {
    FileFilter filter{std::move(name), {}};
    filter.endings.reserve(endings.size());
    for (auto& ending : endings) {
        // Leading dots are stripped, inner ones stay: ".tar.gz" becomes "tar.gz", and "..."
        // becomes empty.
        ending.erase(0, ending.find_first_not_of('.') == std::string::npos ? ending.size()
                                                                           : ending.find_first_not_of('.'));
        filter.endings.push_back(std::move(ending));
    }
    return filter;
}

FileDialogOptions add_file_filter(FileDialogOptions options, std::string name, std::vector<std::string> endings) {
    options.kinds.push_back(new_file_filter(std::move(name), std::move(endings)));
    return options;
}

void keep_process(std::uint32_t pid) {
    auto& kept = kept_processes();
    std::lock_guard hold(kept.lock);
    kept.ids.push_back(pid);
}

bool is_kept_process(std::uint32_t pid) {
    auto& kept = kept_processes();
    std::lock_guard hold(kept.lock);
    return std::find(kept.ids.begin(), kept.ids.end(), pid) != kept.ids.end();
}

}  // namespace qf
