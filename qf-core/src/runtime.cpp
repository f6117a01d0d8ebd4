/*
 * Runs an asio context on a fixed set of worker threads, with a separate thread pool beside it,
 * until stop() or the destructor ends and joins both.
 */
#include "qf/runtime.hpp"

#include <algorithm>

#include "qf/log.hpp"

namespace qf {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : m_guard(asio::make_work_guard(m_io)), m_pool(std::max<std::size_t>(1, blocking_threads)) {
    workers = std::max<std::size_t>(1, workers);
    m_workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] {
            // A task that throws must not take the whole app down with it.
            for (;;) {
                // An exception leaves run() without stopping the context, so the loop can enter it
                // again with no restart().
                try {
                    m_io.run();
                    return;
                } catch (const std::exception& e) {
                    log("app", fill("a task failed: {}", e.what()));
                } catch (...) {
                    log("app", "a task failed");
                }
            }
        });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (m_stopped) return;
    m_stopped = true;
    // Handlers still queued are dropped. The joins wait for running ones, so a worker can't call
    // this itself.
    m_guard.reset();
    m_io.stop();
    for (auto& t : m_workers)
        if (t.joinable()) t.join();
    m_pool.stop();
    m_pool.join();
}

}  // namespace qf
