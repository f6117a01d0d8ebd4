#pragma once
// Runs one coroutine to its end on a private io_context, within a time
// limit, so a hang fails the test instead of stalling it.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "qf/common.hpp"

namespace qf::testing {

template <class T>
T run_task(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    asio::io_context io;
    std::optional<T> out;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) out.emplace(std::move(value));
    });
    io.run_for(limit);
    if (error) std::rethrow_exception(error);
    if (!out) throw std::runtime_error("the task did not finish in time");
    return std::move(*out);
}

inline void run_task(Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    asio::io_context io;
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    io.run_for(limit);
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("the task did not finish in time");
}

}  // namespace qf::testing
