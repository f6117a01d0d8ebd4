#pragma once
// Runs the default GLib main context until a condition holds or a time
// limit has passed. The condition is checked between events and every few
// milliseconds when none come, so work finished on other threads is seen
// too.

#include <glib.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>

#include "qf/common.hpp"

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

// Runs `task` on `executor` while the default main context turns here, for
// tasks that wait on work of the UI loop; its answer, or a throw when it
// failed or didn't end within `limit`.
template <class T, class Executor>
T run_pumping(Executor executor, Task<T> task, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr e, T r) {
        if (e)
            promise->set_exception(e);
        else
            promise->set_value(std::move(r));
    });
    if (!pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit))
        throw std::runtime_error("the test waited too long");
    return future.get();
}

}  // namespace qf::test
