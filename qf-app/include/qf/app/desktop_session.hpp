#pragma once
// The app among the desktop's services: the session manager's log-off
// question, keeping the screen awake, the stop signals, and the login
// manager's sleep, wake, lock, unlock and shut-down notices ("@power").
//
// Without a session manager or a system bus (a bare virtual display), each
// of these logs one line and the app goes on without it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qf/common.hpp"

namespace qf {
struct Ctx;
}

namespace qf::app {

struct SessionLinks {
    // Names work that should hold a log-off back (none: let it go).
    std::function<std::optional<std::string>()> busy_reason;
    // Writes the settings now.
    std::function<void()> save_settings;
};

// UI thread, once, before the loop runs: joins the desktop session under
// the app's identifier, so that a log-off first asks the app (the settings
// are saved; a busy reason holds the log-off back, asked again every
// 500 ms until it is gone).
void join_desktop_session(const std::string& app_id, SessionLinks links);

// SIGTERM and SIGHUP end the app through `quit` on the UI thread's loop
// rather than at once.
void quit_on_signals(std::function<void()> quit);

// What the computer's shutting down asks of the app: stop the modules, save
// the settings and end our helper programs, once per process; `done` is
// called when that is over (or has been already).
using SessionEnding = std::function<void(std::function<void()> done)>;

// Starts the thread named "power" that hears the login manager, once per
// process; "@power" ["suspend"|"resume"|"lock"|"unlock"] goes to the
// modules. The watcher holds off a shut-down until `ending` is done.
void start_power_watcher(std::shared_ptr<Ctx> ctx, SessionEnding ending);

// Makes the watcher hear `word` as if the computer said it, and answers once
// "@power" has been sent; "There's no power word {}." for another word, "The
// window that hears the computer sleep isn't there." before the watcher runs.
Result<void> simulate_power_event(const std::string& word);

}  // namespace qf::app
