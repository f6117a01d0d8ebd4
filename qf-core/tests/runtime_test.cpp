/*
 * Exercises the coroutine runtime: blocking work runs on a pool thread and the awaiting task then
 * carries on with its result or exception. The tasks go through run_on, which bridges from asio's
 * completion handler to a future the test thread can wait on. Stopping the runtime is checked with
 * a plain posted function instead.
 */
#include "qf/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>

namespace {

using namespace std::chrono_literals;

// Runs a task on the runtime's workers and waits for it, with a limit.
template <class T>
T run_on(qf::Runtime& rt, qf::Task<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    // An exception from the task arrives as e with a default value beside it; result.get() throws
    // it again in the test thread.
    asio::co_spawn(rt.executor(), std::move(task), [&done](std::exception_ptr e, T value) {
        if (e)
            done.set_exception(e);
        else
            done.set_value(std::move(value));
    });
    if (result.wait_for(5s) != std::future_status::ready) throw std::runtime_error("the task did not finish");
    return result.get();
}

struct Threads {
    std::thread::id before, inside, after;
};

TEST(Runtime, BlockingWorkRunsOnThePoolAndResumesTheCaller) {
    // With a single worker the task can resume on one thread alone, so before and after must
    // match; with more workers they could differ.
    qf::Runtime rt(1, 1);
    auto task = [](qf::Runtime& rt) -> qf::Task<Threads> {
        Threads t;
        t.before = std::this_thread::get_id();
        std::string text = "a string the work captures";
        auto work = [text] { return std::this_thread::get_id(); };
        t.inside = co_await qf::run_blocking(rt, std::move(work));
        t.after = std::this_thread::get_id();
        co_return t;
    };
    Threads t = run_on(rt, task(rt));
    EXPECT_NE(t.inside, t.before) << "blocking work must leave the worker thread";
    EXPECT_EQ(t.after, t.before) << "the caller continues on its own executor";
}

TEST(Runtime, BlockingWorkPassesBackVoidAndExceptions) {
    qf::Runtime rt(2, 2);
    std::atomic<int> ran{0};
    auto task = [](qf::Runtime& rt, std::atomic<int>& ran) -> qf::Task<std::string> {
        auto count = [&ran] { ++ran; };
        co_await qf::run_blocking(rt, std::move(count));
        // Declared to return int but always throws, so co_await has to rethrow in the task what
        // happened on the pool.
        auto boom = []() -> int { throw std::runtime_error("disk on fire"); };
        try {
            co_await qf::run_blocking(rt, std::move(boom));
        } catch (const std::runtime_error& e) {
            co_return std::string(e.what());
        }
        co_return std::string("no exception");
    };
    EXPECT_EQ(run_on(rt, task(rt, ran)), "disk on fire");
    EXPECT_EQ(ran, 1);
}

TEST(Runtime, StopEndsEveryThreadAndMayBeRepeated) {
    auto rt = std::make_unique<qf::Runtime>(3, 2);
    std::promise<void> ran;
    asio::post(rt->executor(), [&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    // A worker that didn't end could hang the test here; the second call must find nothing left to
    // do.
    rt->stop();
    rt->stop();
    rt.reset();  // joins nothing twice
}

}  // namespace
