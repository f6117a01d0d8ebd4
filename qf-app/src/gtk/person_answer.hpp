#pragma once
// Asking the person something on the UI thread: the UI step only starts the
// dialog or menu and returns; the person's answer comes later through a
// `Reply`. The caller waits at most 10 s for the start and then for the
// answer without a limit, so a dialog may stay open as long as the person
// likes while the UI thread goes on with everything else.

#include <chrono>
#include <memory>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/app/window_host.hpp"
#include "qf/common.hpp"

namespace qf::app::gtk {

template <class T>
using AnswerChannel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

// The sending end of one answer. Dropped without an answer (the dialog
// failed, the menu was dismissed, the loop ended) it answers `none`.
template <class T>
class Reply {
public:
    Reply(std::shared_ptr<AnswerChannel<T>> channel, T none) : m_channel(std::move(channel)), m_none(std::move(none)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (m_channel) m_channel->try_send(asio::error_code{}, std::move(m_none));
    }
    void send(T value) {
        if (auto channel = std::exchange(m_channel, nullptr)) channel->try_send(asio::error_code{}, std::move(value));
    }

private:
    std::shared_ptr<AnswerChannel<T>> m_channel;
    T m_none;
};

// Sends "not started" when the UI step is dropped without running.
class StartGuard {
public:
    explicit StartGuard(std::shared_ptr<AnswerChannel<bool>> channel) : m_channel(std::move(channel)) {}
    StartGuard(StartGuard&&) noexcept = default;
    StartGuard(const StartGuard&) = delete;
    ~StartGuard() {
        if (m_channel) m_channel->try_send(asio::error_code{}, false);
    }
    void started(bool yes) {
        if (auto channel = std::exchange(m_channel, nullptr)) channel->try_send(asio::error_code{}, yes);
    }

private:
    std::shared_ptr<AnswerChannel<bool>> m_channel;
};

inline constexpr auto k_start_limit = std::chrono::seconds(10);

// Runs `start(Reply<T>) -> bool` on the UI thread and answers what the
// person chose; `none` when the host isn't attached, the step didn't start
// within 10 s or answered false, or the reply was dropped.
template <class T, class Start>
Task<T> ask_person(std::shared_ptr<WindowHost> host, T none, Start start) {
    using namespace asio::experimental::awaitable_operators;
    if (!host->attached()) co_return none;
    auto executor = co_await asio::this_coro::executor;
    auto answer = std::make_shared<AnswerChannel<T>>(executor, 1);
    auto started = std::make_shared<AnswerChannel<bool>>(executor, 1);
    host->post_to_ui([guard = std::make_shared<StartGuard>(started), reply = std::make_shared<Reply<T>>(answer, none),
                      start = std::move(start)]() mutable { guard->started(start(std::move(*reply))); });
    asio::steady_timer limit(executor, k_start_limit);
    auto first = co_await (started->async_receive(asio::use_awaitable) || limit.async_wait(asio::use_awaitable));
    if (first.index() != 0 || !std::get<0>(first)) co_return none;
    auto value = co_await answer->async_receive(asio::use_awaitable);
    co_return value;
}

}  // namespace qf::app::gtk
