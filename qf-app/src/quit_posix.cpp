// The quit's POSIX side: finding and ending our own child programs through
// /proc, and ending the process.

#include "qf/app/quit.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "qf/file_dialog.hpp"
#include "qf/files.hpp"
#include "qf/log.hpp"
#include "qf/text.hpp"

namespace qf::app {

namespace {

std::string read_small_file(const std::string& path) { return read_whole_file(path).value_or(std::string()); }

// The parent id and start time (ticks after boot) from a /proc stat line;
// the program name in it may hold spaces and parentheses, so fields are
// counted from the last ")".
bool read_stat(const std::string& text, int& parent, unsigned long long& start) {
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state >> parent;
    std::string skip;
    for (int i = 0; i < 17 && fields; ++i) fields >> skip;  // fields 5 .. 21
    fields >> start;
    return static_cast<bool>(fields);
}

// The program's file name: the executable link's last part, else the
// kernel's short name.
std::string program_name(const std::string& dir) {
    char buf[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string target(buf, static_cast<std::size_t>(n));
        constexpr std::string_view deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        const auto slash = target.rfind('/');
        return ascii_lower(slash == std::string::npos ? target : target.substr(slash + 1));
    }
    auto comm = read_small_file(dir + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    return ascii_lower(comm);
}

// This process's own program file name, as program_name reads a child's.
std::string own_program_name() { return program_name("/proc/self"); }

}  // namespace

// The helper programs this app runs on this platform: its own program (the
// update check runs it with its own arguments) and the speech-to-text tool
// of the video lookups. What the person opens files with is never listed.
std::vector<std::string> quit_program_names() { return {own_program_name(), "whisper-cli"}; }

// The page browser's helper processes on this platform.
std::vector<std::string> watchdog_program_names() { return {"webkitwebprocess", "webkitnetworkprocess"}; }

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The ids in the children lists of every thread of `parent` (a child is
// listed under the thread that started it); none when the system keeps no
// such lists, so the caller knows to look through every process instead.
std::optional<std::vector<std::string>> listed_children(const std::string& proc, int parent) {
    const std::string tasks = proc + "/" + std::to_string(parent) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> ids;
    bool any_list = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string tid = entry->d_name;
        if (!all_digits(tid)) continue;
        auto list = read_whole_file(tasks + "/" + tid + "/children");
        if (!list) continue;
        any_list = true;
        std::istringstream words(*list);
        std::string id;
        while (words >> id)
            if (all_digits(id)) ids.push_back(id);
    }
    ::closedir(dir);
    if (!any_list) return std::nullopt;
    return ids;
}

std::vector<std::string> every_process(const std::string& proc) {
    std::vector<std::string> ids;
    DIR* dir = ::opendir(proc.c_str());
    if (!dir) return ids;
    while (const dirent* entry = ::readdir(dir)) {
        std::string id = entry->d_name;
        if (all_digits(id)) ids.push_back(std::move(id));
    }
    ::closedir(dir);
    return ids;
}

}  // namespace

std::vector<ChildProgram> child_programs_to_end(const std::string& proc, int parent,
                                                const std::vector<std::string>& names,
                                                const std::function<bool(std::uint32_t)>& is_kept) {
    std::vector<ChildProgram> out;
    int own_parent = 0;
    unsigned long long own_start = 0;
    const bool own_known = read_stat(read_small_file(proc + "/" + std::to_string(parent) + "/stat"), own_parent, own_start);
    // Our own children lists name the few candidates; reading every
    // process's stat on the machine is only the way without them.
    auto ids = listed_children(proc, parent);
    if (!ids) ids = every_process(proc);
    for (const auto& id : *ids) {
        const std::string folder = proc + "/" + id;
        int ppid = 0;
        unsigned long long start = 0;
        // The lists may be a moment old: the parent is checked again.
        const bool known = read_stat(read_small_file(folder + "/stat"), ppid, start);
        if (!known || ppid != parent) continue;
        const auto name = program_name(folder);
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        const int pid = std::atoi(id.c_str());
        if (is_kept && is_kept(static_cast<std::uint32_t>(pid))) continue;
        // A process that only inherited a reused parent id started before us.
        if (own_known && start < own_start) continue;
        out.push_back({pid, name});
    }
    return out;
}

void end_child_programs(const std::vector<std::string>& names) {
    for (const auto& child : child_programs_to_end("/proc", static_cast<int>(::getpid()), names, is_kept_process)) {
        qf::log("quit", qf::fill("ending {} {}", child.name, child.pid));
        ::kill(child.pid, SIGKILL);
    }
}

void end_process(int exit_code) {
    // No flush of stdio here: another thread stuck in a write would hold its
    // lock, and the end must come whatever other threads are doing. The log
    // writes straight to the descriptor and loses nothing.
    std::_Exit(exit_code);
}

}  // namespace qf::app
