#pragma once
// The task runtime: one io_context run by a few worker threads for module
// tasks, request queues and timers, and a thread pool for blocking work
// (files, processes) so no worker thread ever blocks on it.

#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/common.hpp"

namespace qf {

class Runtime {
public:
    // The worker threads start at once; at least one of each.
    explicit Runtime(std::size_t workers = 2, std::size_t blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return m_io; }
    asio::io_context::executor_type executor() { return m_io.get_executor(); }
    asio::thread_pool& blocking_pool() { return m_pool; }

    // Lets running tasks end, stops the workers and waits for every thread.
    // Safe to call more than once; not from one of the runtime's own threads.
    void stop();

private:
    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
    asio::thread_pool m_pool;
    std::vector<std::thread> m_workers;
    bool m_stopped = false;
};

namespace detail {
template <class F>
Task<std::invoke_result_t<F&>> call_blocking(F fn) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        co_return;
    } else {
        co_return fn();
    }
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor
// with fn's result; an exception thrown by fn comes back to the caller.
// Callers: make `fn` a named local and move it in. GCC 12 destroys a
// temporary with a destructor (a lambda that captures a string) twice when
// it is made inside a co_await expression; this function keeps its own
// temporaries out of co_await expressions for the same reason.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F fn) {
    using R = std::invoke_result_t<F&>;
    auto work = detail::call_blocking(std::move(fn));
    if constexpr (std::is_void_v<R>) {
        co_await asio::co_spawn(pool, std::move(work), asio::use_awaitable);
        co_return;
    } else {
        R result = co_await asio::co_spawn(pool, std::move(work), asio::use_awaitable);
        co_return result;
    }
}

template <class F>
Task<std::invoke_result_t<F&>> run_blocking(Runtime& runtime, F fn) {
    return run_blocking(runtime.blocking_pool(), std::move(fn));
}

}  // namespace qf
