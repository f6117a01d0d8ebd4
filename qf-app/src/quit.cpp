#include "qf/app/quit.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "qf/ctx.hpp"
#include "qf/file_dialog.hpp"
#include "qf/files.hpp"
#include "qf/log.hpp"
#include "qf/module.hpp"
#include "qf/runtime.hpp"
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

Task<void> stop_one(std::shared_ptr<Module> module) { co_await module->stop(); }

std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "an unknown failure";
    }
}

}  // namespace

std::vector<std::string> quit_program_names() { return {"powershell.exe", "whisper-cli.exe"}; }

// The page browser's helper processes on this platform.
std::vector<std::string> watchdog_program_names() { return {"webkitwebprocess", "webkitnetworkprocess"}; }

std::vector<ChildProgram> child_programs_to_end(const std::string& proc, int parent,
                                                const std::vector<std::string>& names,
                                                const std::function<bool(std::uint32_t)>& is_kept) {
    std::vector<ChildProgram> out;
    int own_parent = 0;
    unsigned long long own_start = 0;
    const bool own_known = read_stat(read_small_file(proc + "/" + std::to_string(parent) + "/stat"), own_parent, own_start);
    DIR* dir = ::opendir(proc.c_str());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string id = entry->d_name;
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string folder = proc + "/" + id;
        int ppid = 0;
        unsigned long long start = 0;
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
    ::closedir(dir);
    return out;
}

void end_child_programs(const std::vector<std::string>& names) {
    for (const auto& child : child_programs_to_end("/proc", static_cast<int>(::getpid()), names, is_kept_process)) {
        qf::log("quit", qf::fill("ending {} {}", child.name, child.pid));
        ::kill(child.pid, SIGKILL);
    }
}

void end_process(int exit_code) {
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

void save_json_files_at_quit(const Ctx& ctx) {
    if (!ctx.settings) return;
    // The background saver ends first, so no thread writes the file while
    // the process goes; the last save then runs here.
    ctx.settings->stop_saver();
    auto saved = ctx.settings->save_now();
    if (!saved) qf::log("quit", qf::fill("couldn't write {}: {}", ctx.settings->path().string(), saved.error()));
}

Task<void> stop_modules(std::shared_ptr<Ctx> ctx, std::chrono::milliseconds limit) {
    auto registry = ctx->registry ? ctx->registry->shared() : nullptr;
    if (!registry) co_return;
    struct Stop {
        std::string name;
        std::future<std::optional<std::string>> done;
    };
    std::vector<Stop> stops;
    for (auto it = registry->modules.rbegin(); it != registry->modules.rend(); ++it) {
        auto module = *it;
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        stops.push_back({module->name(), promise->get_future()});
        asio::co_spawn(ctx->runtime->executor(), stop_one(module), [promise](std::exception_ptr e) {
            promise->set_value(e ? std::optional<std::string>(describe(e)) : std::nullopt);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The waiting happens on the blocking pool, so the runtime's workers stay
    // free for the stops themselves.
    co_await run_blocking(*ctx->runtime, [&stops, deadline] {
        for (auto& stop : stops) {
            if (stop.done.wait_until(deadline) != std::future_status::ready) {
                qf::log("quit", qf::fill("{} took too long to end", stop.name));
                continue;
            }
            if (auto failure = stop.done.get()) qf::log("quit", qf::fill("{} didn't end well: {}", stop.name, *failure));
        }
    });
}

QuitControl::QuitControl(QuitLinks links) : m_links(std::move(links)) {}

QuitLinks QuitControl::links() const {
    std::lock_guard lock(m_lock);
    return m_links;
}

void QuitControl::update_links(QuitLinks links) {
    std::lock_guard lock(m_lock);
    if (links.end_app_shell) m_links.end_app_shell = std::move(links.end_app_shell);
    if (links.end_process) m_links.end_process = std::move(links.end_process);
    if (links.end_child_programs) m_links.end_child_programs = std::move(links.end_child_programs);
    if (links.state_changed) m_links.state_changed = std::move(links.state_changed);
}

void QuitControl::set_quit_hooks(BeforeQuitHook before_quit, BusyReasonHook busy_reason) {
    std::lock_guard lock(m_lock);
    m_before_quit = before_quit ? std::make_shared<BeforeQuitHook>(std::move(before_quit)) : nullptr;
    m_busy_reason = busy_reason ? std::make_shared<BusyReasonHook>(std::move(busy_reason)) : nullptr;
}

void QuitControl::set_state(QuitState s) {
    m_state.store(static_cast<std::uint8_t>(s));
    if (auto l = links(); l.state_changed) l.state_changed(s);
}

void QuitControl::start_quit(std::shared_ptr<Ctx> ctx) {
    std::uint8_t expected = 0;
    if (!ctx || !m_state.compare_exchange_strong(expected, 1)) return;
    set_state(QuitState::started);
    asio::co_spawn(ctx->runtime->executor(), quit_task(ctx), asio::detached);
}

Task<void> QuitControl::quit_task(std::shared_ptr<Ctx> ctx) {
    std::shared_ptr<BeforeQuitHook> before;
    {
        std::lock_guard lock(m_lock);
        before = m_before_quit;
    }
    bool go_on = true;
    if (before && !(ctx->busy && ctx->busy->busy_flags().quitting)) {
        try {
            go_on = co_await (*before)(ctx);
        } catch (const std::exception& e) {
            qf::log("quit", qf::fill("the before-quit check failed: {}", e.what()));
        }
    }
    if (!go_on) {
        // Called off; the quitting mark is only set once leaving, so there
        // is nothing to take back but the state.
        std::uint8_t expected = 1;
        if (m_state.compare_exchange_strong(expected, 0)) set_state(QuitState::running);
        co_return;
    }
    co_await run_quit_sequence(ctx, 0);
}

Task<void> QuitControl::run_quit_sequence(std::shared_ptr<Ctx> ctx, int exit_code) {
    // Leaving happens once: a second caller (or one racing this one) returns.
    std::uint8_t s = m_state.load();
    do {
        if (s >= 2) co_return;
    } while (!m_state.compare_exchange_weak(s, 2));
    set_state(QuitState::leaving);
    const auto l = links();
    if (ctx->busy) ctx->busy->mark_quitting();

    // Whatever hangs from here on, the process ends in time.
    try {
        std::thread([ctx, exit_code, l] {
            std::this_thread::sleep_for(l.watchdog_delay);
            qf::log("quit", "quitting took too long: ending the app now");
            save_json_files_at_quit(*ctx);
            if (l.end_child_programs) {
                l.end_child_programs(quit_program_names());
                l.end_child_programs(watchdog_program_names());
            }
            if (l.end_process) l.end_process(exit_code);
        }).detach();
    } catch (const std::exception& e) {
        // Without a watchdog nothing guards the steps below: keep the
        // sequence going, and say so.
        qf::log("quit", qf::fill("couldn't start the quit watchdog: {}", e.what()));
    }

    co_await stop_modules(ctx, l.stop_limit);
    save_json_files_at_quit(*ctx);
    if (ctx->events) ctx->events->close();
    if (l.end_child_programs) l.end_child_programs(quit_program_names());
    set_state(QuitState::done);
    if (l.end_app_shell) l.end_app_shell(exit_code);
}

std::optional<std::string> QuitControl::current_busy_reason(std::shared_ptr<Ctx> ctx) {
    if (leaving_or_done()) return std::nullopt;
    std::shared_ptr<BusyReasonHook> hook;
    {
        std::lock_guard lock(m_lock);
        hook = m_busy_reason;
    }
    return hook ? (*hook)(std::move(ctx)) : std::nullopt;
}

QuitControl& process_quit() {
    static QuitControl* control = new QuitControl(QuitLinks{
        .end_app_shell = {},
        .end_process = [](int code) { end_process(code); },
        .end_child_programs = [](const std::vector<std::string>& names) { end_child_programs(names); },
        .state_changed = {},
    });  // never freed: the watchdog and late tasks may use it until the process ends
    return *control;
}

}  // namespace qf::app
