#include "qf/glib.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "qf/log.hpp"

namespace qf::glib {

namespace {

std::atomic<std::thread::id> g_ui_thread{};

using Closure = std::function<void()>;

// Runs one posted closure on the loop's thread; nothing it throws goes on
// into GLib's frames.
gboolean run_closure(gpointer data) {
    try {
        (*static_cast<Closure*>(data))();
    } catch (...) {
        log_ui_exception("posted UI work");
    }
    return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<Closure*>(data); }

}  // namespace

void mark_ui_thread() {
    std::thread::id none{};
    g_ui_thread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool has_ui_thread() { return g_ui_thread.load() != std::thread::id{}; }

bool on_ui_thread() {
    const auto ui = g_ui_thread.load();
    return ui != std::thread::id{} && ui == std::this_thread::get_id();
}

void assert_ui_thread([[maybe_unused]] const char* where) {
#ifndef NDEBUG
    if (has_ui_thread() && !on_ui_thread()) {
        log("host", fill("{} ran off the UI thread", where));
        std::abort();
    }
#endif
}

void log_ui_exception(const char* where) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            log("host", fill("{} failed: {}", where, e.what()));
        } catch (...) {
            log("host", fill("{} failed", where));
        }
    } catch (...) {
        // Logging itself failed; there is nowhere left to tell.
    }
}

// Not g_main_context_invoke_full: from another thread it runs the closure
// right there whenever it can take the default context, which it can while
// no loop runs or the UI thread is between two turns of its loop.
void post_to_ui(std::function<void()> fn) {
    if (!fn) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_closure, new Closure(std::move(fn)), free_closure);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void run_on_ui(std::function<void()> fn) {
    if (!fn) return;
    if (on_ui_thread()) {
        try {
            fn();
        } catch (...) {
            log_ui_exception("UI work");
        }
        return;
    }
    post_to_ui(std::move(fn));
}

}  // namespace qf::glib
