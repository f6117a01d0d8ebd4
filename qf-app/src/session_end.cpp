// What the app does when the computer shuts down under it: the quit sequence
// doesn't run (the system ends the process), but the modules stop, the
// settings are saved and our helper programs end, once per process.

#include <atomic>
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "qf/app/quit.hpp"
#include "qf/app/session_end.hpp"
#include "qf/ctx.hpp"

namespace qf::app {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_session_ended{false};

Task<void> session_end_task(std::shared_ptr<Ctx> ctx, std::function<void()> done) {
    auto stopping = stop_modules(ctx, 4000ms);
    co_await std::move(stopping);
    save_json_files_at_quit(*ctx);
    end_child_programs(quit_program_names());
    if (done) done();
}

}  // namespace

void end_session(std::shared_ptr<Ctx> ctx, std::function<void()> done) {
    if (g_session_ended.exchange(true) || !ctx || !ctx->runtime) {
        if (done) done();
        return;
    }
    auto executor = ctx->runtime->executor();
    asio::co_spawn(executor, session_end_task(std::move(ctx), std::move(done)), asio::detached);
}

}  // namespace qf::app
