// The self-test's seat at the real window host.

#include "qf/app/selftest.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"

namespace qf::app {

namespace {

// Free coroutines, so nothing they use lives in a lambda's captures.
Task<std::optional<Json>> style_flags_in(std::weak_ptr<WindowHost> weak, std::string label) {
    // The strong reference stays in the coroutine's frame across the await, so the host can't be
    // destroyed while the answer is pending.
    auto h = weak.lock();
    if (!h) co_return std::nullopt;
    auto task = h->window_style_flags(std::move(label));
    co_return co_await std::move(task);
}

Task<Result<Json>> eval_in(std::weak_ptr<WindowHost> weak, std::string label, std::string script,
                           std::chrono::milliseconds limit) {
    auto h = weak.lock();
    // A host that is gone reads to the caller as a missing window; label is still whole here, as
    // it is moved only further down.
    if (!h) co_return fail(qf::fill("There's no window called {}.", label));
    auto task = h->eval_and_wait(std::move(label), std::move(script), limit);
    co_return co_await std::move(task);
}

}  // namespace

// The host must not be null: it is asked for its fake at once.
SelftestSeat selftest_seat(const std::shared_ptr<WindowHost>& host) {
    SelftestSeat seat;
    seat.host = host;
    seat.fake = host->fake_host();
    // The four functions below hold the host weakly and lock it at each call, so keeping one
    // doesn't prolong the host's life.
    std::weak_ptr<WindowHost> weak = host;
    seat.page_lines = [weak] {
        auto h = weak.lock();
        return h ? h->page_lines() : std::vector<Json>{};
    };
    seat.eval_and_wait = [weak](std::string label, std::string script, std::chrono::milliseconds limit) {
        return eval_in(weak, std::move(label), std::move(script), limit);
    };
    seat.window_style_flags = [weak](std::string label) { return style_flags_in(weak, std::move(label)); };
    seat.ignores_mouse = [weak](const std::string& label) {
        auto h = weak.lock();
        // False also stands for a host that is gone.
        return h ? h->ignores_mouse(label) : false;
    };
    return seat;
}

void start_selftest_run(std::shared_ptr<Ctx> ctx, std::shared_ptr<WindowHost> host) {
    // Picks the overload that takes a seat, so this doesn't call itself.
    start_selftest_run(std::move(ctx), selftest_seat(host));
}

Task<Result<Json>> handle_test_command(std::shared_ptr<Ctx> ctx, std::shared_ptr<WindowHost> host, Args args) {
    // The host parameter lives in this coroutine's frame until the command ends, so the seat's
    // weak pointers can be locked throughout.
    SelftestSeat seat = selftest_seat(host);
    auto task = handle_test_command(std::move(ctx), std::move(seat), std::move(args));
    co_return co_await std::move(task);
}

}  // namespace qf::app
