#include "qf/app/quit.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "qf/ctx.hpp"
#include "qf/file_dialog.hpp"
#include "qf/log.hpp"
#include "qf/module.hpp"
#include "qf/runtime.hpp"

namespace qf::app {

namespace {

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

void save_json_files_at_quit(const Ctx& ctx) {
    if (!ctx.settings) return;
    // The background saver ends first, so no thread writes the file while
    // the process goes; the last save then runs here, and only when there is
    // something the file doesn't hold yet (the loop's end calls this again).
    ctx.settings->stop_saver();
    auto saved = ctx.settings->save_if_changed();
    if (!saved) qf::log("quit", qf::fill("couldn't write {}: {}", ctx.settings->path().string(), saved.error()));
}

void save_json_files_at_watchdog(std::shared_ptr<Ctx> ctx, std::chrono::milliseconds limit) {
    if (!ctx->settings) return;
    // The save that hangs (a stuck network folder, a FIFO in the file's
    // place) holds the save lock: this one never waits for it, and gives up
    // waiting for itself after `limit`, so the process still ends in time.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    try {
        std::thread([settings = ctx->settings, done] {
            auto saved = settings->save_now_if_free();
            if (!saved) qf::log("quit", qf::fill("couldn't write {}: {}", settings->path().string(), saved.error()));
            done->set_value();
        }).detach();
    } catch (const std::exception& e) {
        qf::log("quit", qf::fill("couldn't write {}: {}", ctx->settings->path().string(), e.what()));
        return;
    }
    if (finished.wait_for(limit) != std::future_status::ready)
        qf::log("quit", qf::fill("couldn't write {}: the save didn't finish in time", ctx->settings->path().string()));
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
            save_json_files_at_watchdog(ctx, l.watchdog_save_limit);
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
