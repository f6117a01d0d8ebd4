/*
 * Carries files that the user opens to one handler, whichever way they arrive: from the command
 * line, from a list that another copy left in a folder, or from a direct delivery. Files delivered
 * before the app has its Ctx wait in a queue, and hand_over_command_line_files empties it and
 * opens the way for direct delivery. make_opened_files_queue has to come first, since without a
 * queue deliveries are dropped. Between processes, the sender writes a JSON list that
 * read_handed_files collects and deletes.
 */
#include "qf/app/opened_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>

#include "qf/common.hpp"
#include "qf/files.hpp"
#include "qf/json_text.hpp"
#include "qf/log.hpp"
#include "qf/testing.hpp"

namespace qf::app {

namespace fs = std::filesystem;

namespace {

// The lock guards waiting, ctx and show_main. The handler is set before the queue is published and
// never changes afterwards, so it is read without the lock. Files wait only while ctx is null.
struct OpenedFiles {
    std::mutex lock;
    std::vector<fs::path> waiting;
    std::shared_ptr<Ctx> ctx;  // set once the app is ready
    OpenedFilesHandler handler;
    std::function<void()> show_main;
};

// Guards the g_slot pointer alone, not what it points to. The two locks are never held together,
// so they have no order to keep.
std::mutex g_slot_lock;
std::shared_ptr<OpenedFiles> g_slot;

// Returns a shared copy, which keeps the queue alive for the caller after the lock is released.
std::shared_ptr<OpenedFiles> queue() {
    std::lock_guard lock(g_slot_lock);
    return g_slot;
}

// Both callbacks run with no lock held, so either may deliver more files or set show_main again
// without blocking on a mutex its own thread owns. The main window is shown before the handler
// gets the files.
void hand_over_opened_files(const std::shared_ptr<OpenedFiles>& q, std::shared_ptr<Ctx> ctx,
                            std::vector<fs::path> files) {
    if (files.empty()) return;
    std::function<void()> show;
    {
        std::lock_guard lock(q->lock);
        show = q->show_main;
    }
    if (show) show();
    q->handler(std::move(ctx), std::move(files));
}

}  // namespace

void hand_files_to_running_copy(const fs::path& folder, const std::vector<fs::path>& files) {
    if (files.empty()) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // The time leads the name so that sorting names puts lists in the order they were sent; the
    // process id separates two copies that send at the same instant.
    const std::string stem = qf::fill("{}-{}", ns, static_cast<long>(::getpid()));
    Json list = Json::array();
    for (const auto& f : files) list.push_back(valid_utf8_text(f.native()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        qf::log("app", qf::fill("can't pass the files to the running copy: {}", ec.message()));
        return;
    }
    const auto part = folder / (stem + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        // The replace handler keeps dump from throwing on text that isn't valid UTF-8.
        out << list.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The flush brings buffered write errors to light before the list gets its final name.
        if (!out.flush()) {
            qf::log("app", "can't pass the files to the running copy: the list couldn't be written");
            return;
        }
    }
    // The list gets its .json ending only once it is complete. Readers look for that ending alone,
    // so they can't pick up a half-written list.
    fs::rename(part, folder / (stem + ".json"), ec);
    if (ec) qf::log("app", qf::fill("can't pass the files to the running copy: {}", ec.message()));
}

std::vector<fs::path> json_files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing or unreadable folder ends the loop without throwing, and an error midway keeps the
    // paths found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() == ".json" && !p.stem().empty()) out.push_back(p);
    }
    return out;
}

std::vector<fs::path> read_handed_files(const fs::path& folder) {
    auto lists = json_files_in(folder);
    std::sort(lists.begin(), lists.end());
    std::vector<fs::path> out;
    for (const auto& list : lists) {
        const std::string text = read_whole_file(list).value_or(std::string());
        if (auto value = parse_json_strict(text); value && value->is_array()) {
            // Paths are gathered apart first, so a list with one entry that isn't text adds none
            // of its paths.
            std::vector<fs::path> paths;
            bool all_text = true;
            for (const auto& item : *value) {
                if (!item.is_string()) {
                    all_text = false;
                    break;
                }
                paths.emplace_back(item.get<std::string>());
            }
            if (all_text) out.insert(out.end(), paths.begin(), paths.end());
        }
        // Every list is removed after its turn, even one that couldn't be parsed, so it isn't
        // handed over or tried again.
        std::error_code ec;
        fs::remove(list, ec);
    }
    return out;
}

std::vector<fs::path> command_line_files(const std::vector<std::string>& args) {
    std::vector<fs::path> out;
    // Starts at 1 because the first argument is the program itself. Words starting with a dash
    // count as options, so a file named -a has to be given as ./-a. Folders pass as well, since
    // only existence is checked.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i][0] == '-') continue;
        std::error_code ec;
        if (fs::exists(args[i], ec) && !ec) out.emplace_back(args[i]);
    }
    return out;
}

void make_opened_files_queue(OpenedFilesHandler handler) {
    if (!handler) return;
    std::lock_guard lock(g_slot_lock);
    // The first queue stays for the life of the process; later calls leave it and its handler
    // alone.
    if (g_slot) return;
    g_slot = std::make_shared<OpenedFiles>();
    g_slot->handler = std::move(handler);
}

bool has_opened_files_queue() { return queue() != nullptr; }

void set_show_main_for_files(std::function<void()> show_main) {
    auto q = queue();
    if (!q) return;
    std::lock_guard lock(q->lock);
    q->show_main = std::move(show_main);
}

void deliver_opened_files(std::vector<fs::path> files) {
    auto q = queue();
    if (!q || files.empty()) return;
    std::shared_ptr<Ctx> ctx;
    {
        // Testing ctx and adding to waiting happen under one lock. Otherwise the queue could be
        // emptied between the two steps and the files would be left behind in it.
        std::lock_guard lock(q->lock);
        if (!q->ctx) {
            q->waiting.insert(q->waiting.end(), files.begin(), files.end());
            return;
        }
        ctx = q->ctx;
    }
    hand_over_opened_files(q, std::move(ctx), std::move(files));
}

void hand_over_command_line_files(std::shared_ptr<Ctx> ctx, const std::vector<std::string>& args) {
    auto q = queue();
    if (!q) return;
    auto files = command_line_files(args);
    {
        std::lock_guard lock(q->lock);
        // Set even when there are no files, because this is what lets later deliveries skip the
        // queue. A second call keeps the first Ctx for those deliveries.
        if (!q->ctx) q->ctx = ctx;
        // Command-line files come first, then those that waited, all in a single call to the
        // handler.
        files.insert(files.end(), q->waiting.begin(), q->waiting.end());
        q->waiting.clear();
    }
    hand_over_opened_files(q, std::move(ctx), std::move(files));
}

}  // namespace qf::app
