#pragma once
// Asking the person something on the UI thread: the UI step only starts the
// dialog or menu and returns; the person's answer comes later through the
// one-shot slot it was given. The caller waits at most 10 s for the start
// and then for the answer without a limit, so a dialog may stay open as long
// as the person likes while the UI thread goes on with everything else. A
// slot dropped without an answer (the dialog failed, the loop ended) reads
// as `none`.

#include <memory>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/app/window_host.hpp"
#include "qf/common.hpp"
#include "qf/glib.hpp"

namespace qf::app::gtk {

template <class T>
using Reply = std::shared_ptr<glib::OneShot<T>>;

// Runs `start(Reply<T>) -> bool` on the UI thread and answers what the
// person chose; `none` when the host isn't attached, the step didn't start
// within the UI answer limit or answered false, or the reply was dropped.
template <class T, class Start>
Task<T> ask_person(std::shared_ptr<WindowHost> host, T none, Start start) {
    if (!host->attached()) co_return none;
    auto made = glib::new_answer<T>();
    auto answer = co_await std::move(made);
    auto starting = glib::on_ui([slot = std::move(answer.slot), start = std::move(start)]() mutable {
        return start(std::move(slot));
    });
    auto started = co_await std::move(starting);
    if (!started || !*started) co_return none;
    auto receiving = answer.channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    auto [error, value] = co_await std::move(receiving);
    if (error) co_return none;
    co_return std::move(value);
}

}  // namespace qf::app::gtk
