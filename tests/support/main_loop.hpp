#pragma once
// Runs the default GLib main context until a condition holds or a time
// limit has passed. The condition is checked between events and every few
// milliseconds when none come, so work finished on other threads is seen
// too.

#include <glib.h>

#include <chrono>
#include <thread>

namespace qf::test {

// Whether `done` answered true in time.
template <class P>
bool pump_until(P done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qf::test
