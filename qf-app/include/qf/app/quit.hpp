#pragma once
// Ending the app, once per process and in one fixed order: mark the app as
// leaving (a new copy then waits for it), start a watchdog that ends the
// process 4.7 s later whatever happens, stop every module (last registered
// first, all at once, waited for up to 4 s), save the settings, stop events
// to the pages, end our own helper programs, and end the window shell with
// the exit code.
//
// The state only moves forward: running (0) -> started (1) -> leaving (2)
// -> done (3); only a before-quit hook that says no takes 1 back to 0.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qf/common.hpp"

namespace qf {
struct Ctx;
}

namespace qf::app {

enum class QuitState : std::uint8_t { running = 0, started = 1, leaving = 2, done = 3 };

// May call a quit off (answers false); asked once per quit, unless the
// quitting mark is already set.
using BeforeQuitHook = std::function<Task<bool>(std::shared_ptr<Ctx>)>;
// Names work in progress that should hold back a log-off.
using BusyReasonHook = std::function<std::optional<std::string>(std::shared_ptr<Ctx>)>;

// Our helper programs that a quit ends (lower case, as this platform names
// them), and the ones only the watchdog ends (the page browser's own
// processes).
std::vector<std::string> quit_program_names();
std::vector<std::string> watchdog_program_names();

// What the sequence does to the world; the app's defaults end real
// processes, tests put recorders in.
struct QuitLinks {
    // Asks the window shell to end its loop with the exit code (posted to
    // the UI thread, never waited for). Empty before the shell exists.
    std::function<void(int exit_code)> end_app_shell;
    // Ends the process now.
    std::function<void(int exit_code)> end_process;
    // Ends the direct children with these (lower-case) program names that
    // were started after us, except the kept ones.
    std::function<void(const std::vector<std::string>& names)> end_child_programs;
    // Called with each new state, after it is stored (single instance holds
    // its leaving mark in states 2 and 3).
    std::function<void(QuitState)> state_changed;
    std::chrono::milliseconds watchdog_delay{4700};
    // How long the watchdog waits for its own last save before it ends the
    // process anyway.
    std::chrono::milliseconds watchdog_save_limit{200};
    std::chrono::milliseconds stop_limit{4000};
};

class QuitControl {
public:
    explicit QuitControl(QuitLinks links);

    QuitState state() const { return static_cast<QuitState>(m_state.load()); }
    bool leaving_or_done() const { return m_state.load() >= 2; }

    void set_quit_hooks(BeforeQuitHook before_quit, BusyReasonHook busy_reason);
    // Adds links that start-up learns late (the window shell). Empty
    // members leave the present ones.
    void update_links(QuitLinks links);

    // Starts a quit unless one was started; returns at once.
    void start_quit(std::shared_ptr<Ctx> ctx);
    // The sequence itself; returns at once when already leaving or done.
    Task<void> run_quit_sequence(std::shared_ptr<Ctx> ctx, int exit_code);
    // None while leaving or done, else the busy-reason hook's answer.
    std::optional<std::string> current_busy_reason(std::shared_ptr<Ctx> ctx);

private:
    Task<void> quit_task(std::shared_ptr<Ctx> ctx);
    void set_state(QuitState s);
    QuitLinks links() const;

    std::atomic<std::uint8_t> m_state{0};
    mutable std::mutex m_lock;
    QuitLinks m_links;
    std::shared_ptr<BeforeQuitHook> m_before_quit;
    std::shared_ptr<BusyReasonHook> m_busy_reason;
};

// The process's own quit, with the real process and child-program links.
QuitControl& process_quit();

// The module stops, last registered first, all running at once; each that
// fails or isn't done `limit` after the last one started is logged. Blocks
// nothing on the runtime's workers.
Task<void> stop_modules(std::shared_ptr<Ctx> ctx, std::chrono::milliseconds limit);

// Writes the settings now; a failure is logged.
void save_json_files_at_quit(const Ctx& ctx);

// The watchdog's last save: only when no other save is running, and given
// at most `limit`; a failure or a save left unfinished is logged.
void save_json_files_at_watchdog(std::shared_ptr<Ctx> ctx, std::chrono::milliseconds limit);

// Ends the direct children with one of these program names (compared in
// lower case) started no earlier than this process, except the kept ones.
void end_child_programs(const std::vector<std::string>& names);

// The children of process `parent` that `end_child_programs` would end,
// read from the /proc folder at `proc` (a folder of the same shape in tests).
struct ChildProgram {
    int pid = 0;
    std::string name;  // lower case
};
std::vector<ChildProgram> child_programs_to_end(const std::string& proc, int parent,
                                                const std::vector<std::string>& names,
                                                const std::function<bool(std::uint32_t)>& is_kept);

[[noreturn]] void end_process(int exit_code);

}  // namespace qf::app
