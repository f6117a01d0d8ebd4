// The update state and the work on it that isn't a check: the state JSON,
// the notes of update.log, the switch, the tidy at start and the call-off.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/files.hpp"
#include "qf/json_text.hpp"
#include "qf/log.hpp"
#include "qf/updates/updates_module.hpp"

namespace qf::updates {

FileNames UpdatePlatform::file_names() const { return {"latest-linux.yml", ".tar"}; }

Task<std::optional<UpdateError>> StubUpdatePlatform::check_installer(fs::path, FeedEntry) {
    co_return UpdateError{"this copy can't install updates", ErrorCode::failed};
}

Task<std::optional<UpdateError>> StubUpdatePlatform::start_swap(fs::path, std::string) {
    co_return UpdateError{"this copy can't install updates", ErrorCode::install};
}

// ---- the link to the app

UpdatesHost::UpdatesHost(std::string app_name, std::string feed_host, std::string website, std::shared_ptr<Ctx> ctx,
                         app::BeforeQuitHook before_quit, app::BusyReasonHook busy_reason)
    : m_app_name(std::move(app_name)),
      m_feed_host(std::move(feed_host)),
      m_website(std::move(website)),
      m_ctx(std::move(ctx)),
      m_before_quit(std::move(before_quit)),
      m_busy_reason(std::move(busy_reason)) {}

// There are three answers: true, false, and nullopt when there is no settings store or
// "/updateCheck" isn't a boolean. The third must stay apart from false: state_json shows it as
// null. restart_check_loop starts a loop on a plain true and on neither of the others.
std::optional<bool> UpdatesHost::read_switch() const {
    if (!m_ctx->settings) return std::nullopt;
    const Json v = m_ctx->settings->value_at("/updateCheck");
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

void UpdatesHost::store_switch(bool on) {
    if (!m_ctx->settings) return;
    Json patch = Json::object();
    patch["updateCheck"] = on;
    (void)m_ctx->settings->apply_patch(std::move(patch));
}

// A missing hook and a hook that gives no reason both come back as empty text, so callers have one
// test for "not busy".
std::string UpdatesHost::busy_text() {
    if (!m_busy_reason) return {};
    return m_busy_reason(m_ctx).value_or(std::string());
}

void UpdatesHost::send_state(Json state) {
    if (!m_ctx->events) return;
    // The event carries the same object that the channels answer with, app and host included,
    // inside a one-element argument list.
    m_ctx->events->emit_to({"main"}, "updates:changed", Json::array({add_app_and_host(std::move(state), *this)}));
}

// With no hook the answer is yes. The answer is also stored as the quitting flag, so a refusal
// clears a flag that was set before. watch_quit_call_off follows that flag, and a change from true
// to false is what calls a prepared install off.
Task<bool> UpdatesHost::ask_may_quit() {
    bool may = true;
    if (m_before_quit) {
        auto asked = m_before_quit(m_ctx);
        may = co_await std::move(asked);
    }
    if (m_ctx->busy) m_ctx->busy->set_quitting(may);
    co_return may;
}

void UpdatesHost::quit_app() {
    if (m_ctx->host) m_ctx->host->quit();
}

void UpdatesHost::clear_quitting() {
    if (m_ctx->busy) m_ctx->busy->set_quitting(false);
}

// ---- the state

Json state_json(UpdateState& state) {
    ShownState shown;
    {
        // The lock is held just for the copy, so all shown fields come from one moment. The
        // settings are read and the JSON is built after it is released.
        std::lock_guard hold(state.state_lock);
        shown = state.shown;
    }
    const auto on = state.host->read_switch();
    Json out = Json::object();
    out["on"] = on ? Json(*on) : Json(nullptr);
    out["current"] = state.running_version;
    out["platform"] = std::string(k_platform_word);
    out["phase"] = shown.phase;
    out["version"] = shown.version;
    out["percent"] = shown.percent;
    out["notes"] = shown.notes;
    out["checkedAt"] = shown.checked_at ? Json(*shown.checked_at) : Json(nullptr);
    out["error"] = shown.error;
    out["why"] = shown.why;
    out["busy"] = shown.busy;
    return out;
}

Json add_app_and_host(Json state, const UpdatesHost& host) {
    state["app"] = host.app_name();
    state["host"] = host.feed_host();
    return state;
}

// Keeps a note on one line of the log by spelling out line breaks and control bytes. Byte 0x1b
// becomes \x1b: 0x1b >> 4 is 1 and 0x1b & 15 is 11, the digit b.
std::string log_line_text(std::string_view note) {
    static constexpr char k_hex[] = "0123456789abcdef";
    const std::string valid = valid_utf8_text(note);
    std::string out;
    out.reserve(valid.size());
    // The byte has to be unsigned. As a negative char, a byte of 0x80 or more would pass the test
    // for c < 0x20 and be escaped; this way multi-byte characters go through whole.
    for (unsigned char c : valid) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += k_hex[c >> 4];
            out += k_hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Writes to the app's log first and then to update.log. A folder or file that can't be made costs
// the second copy and nothing else, so callers need no error path.
void note_update(const UpdateState& state, std::string_view text) {
    qf::log("updates", log_line_text(text));
    std::error_code ec;
    fs::create_directories(state.updates_folder, ec);
    const fs::path file = state.updates_folder / "update.log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The line is built whole and handed over in one write on an O_APPEND descriptor, so it goes
    // to the end of the file even if something else has added lines since the open.
    const std::string line = now_iso() + " " + log_line_text(text) + "\n";
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

void remove_pending_folder(const UpdateState& state) {
    std::error_code ec;
    fs::remove_all(state.updates_folder / "pending", ec);
}

namespace {

void send_state(UpdateState& state) { state.host->send_state(state_json(state)); }

// A kept installer's name: "update-" + a version newer than the running one
// + one of the installer endings.
bool keeps_name(const std::string& name, const std::string& running) {
    // The prefix has 7 characters and each ending 4, so a shorter name would make the length below
    // wrap around. "update-1.4.0.tar" has 16, which leaves 16 - 7 - 4 = 5 for "1.4.0".
    if (!is_valid_utf8(name) || !name.starts_with("update-") || name.size() < 7 + 4) return false;
    const bool ending = name.ends_with(".exe") || name.ends_with(".dmg") || name.ends_with(".tar");
    if (!ending) return false;
    const std::string version = name.substr(7, name.size() - 7 - 4);
    if (!parse_version(version)) return false;
    // An equal version isn't kept: once 1.4.0 runs, "update-1.4.0.tar" has done its work, while
    // "update-1.4.1.tar" stays. If the running version can't be parsed there is no order, and no
    // installer is kept.
    const auto order = compare_versions(version, running);
    return order && *order == std::strong_ordering::greater;
}

}  // namespace

void tidy_updates_folder(const std::shared_ptr<UpdateState>& state) {
    std::error_code ec;
    const fs::path log_file = state->updates_folder / "update.log";
    const auto size = fs::file_size(log_file, ec);
    // The log is dropped whole instead of being shortened; the next note_update creates it again.
    if (!ec && size > k_max_update_log_bytes) fs::remove(log_file, ec);

    const fs::path pending = state->updates_folder / "pending";
    std::vector<fs::path> entries;
    // The paths are collected before the first removal, because changing a folder during iteration
    // leaves it open which entries the iterator still returns. If the folder is missing or the
    // listing breaks off, nothing is removed.
    for (fs::directory_iterator it(pending, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (!ec) {
        for (const auto& entry : entries) {
            struct stat st {};
            // lstat looks at the entry itself, so a symbolic link with a fitting name doesn't
            // count as a kept installer. The remove below then takes the link, not its target.
            const bool plain = ::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            if (plain && keeps_name(entry.filename().string(), state->running_version)) continue;
            // A file, or else an empty folder; a folder with things in it stays.
            std::error_code gone;
            fs::remove(entry, gone);
        }
    }
    restart_check_loop(state);
}

void LoopHandle::abort() {
    // The flag is set at once on the calling thread, but the timer isn't safe to share between
    // threads, so its cancel is posted to the strand. The captured pointer keeps the handle alive
    // until then, which requires a handle owned by a shared_ptr.
    stopped.store(true);
    asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
}

void restart_check_loop(const std::shared_ptr<UpdateState>& state) {
    std::shared_ptr<LoopHandle> old;
    {
        // Taking the handle out under the lock means that of two overlapping calls just one gets
        // the old loop. The abort itself happens outside the lock.
        std::lock_guard hold(state->check_lock);
        old = std::move(state->loop_task);
        state->loop_task.reset();
    }
    if (old) old->abort();
    if (state->host->read_switch() != std::optional<bool>(true)) return;

    auto handle = std::make_shared<LoopHandle>(state->runtime->executor());
    auto loop = check_loop(state, state->timings, handle);
    // The completion handler holds the handle, so the strand and timer outlive the loop even after
    // loop_task has let go of it. An exception that ends the loop is dropped here.
    asio::co_spawn(handle->strand, std::move(loop), [handle](std::exception_ptr) {});
    std::shared_ptr<LoopHandle> displaced;
    {
        std::lock_guard hold(state->check_lock);
        displaced = std::exchange(state->loop_task, handle);
    }
    // Another call stored its loop meanwhile: one loop is enough.
    if (displaced) displaced->abort();
}

Task<Json> set_switch(std::shared_ptr<UpdateState> state, bool on) {
    // The switch is stored first because restart_check_loop and state_json both read it back from
    // the settings.
    state->host->store_switch(on);
    {
        // check_lock is taken before state_lock. Other code that needs both must use the same
        // order, or two threads can block each other.
        std::lock_guard check(state->check_lock);
        std::lock_guard shown(state->state_lock);
        auto& s = state->shown;
        // Switching off clears what is shown except in "ready" and "installing", where the update
        // stays on offer. The generation goes up under the same locks as the reset, so no holder
        // of either lock sees one without the other.
        if (!on && s.phase != "ready" && s.phase != "installing") {
            ++state->generation;
            s.version.clear();
            s.busy.clear();
            s.notes = nullptr;
            s.phase = "idle";
            s.error.clear();
            s.why.clear();
            s.percent = 0;
        }
    }
    send_state(*state);
    restart_check_loop(state);
    co_return state_json(*state);
}

void call_off_install(UpdateState& state) {
    std::string version;
    {
        // In any other phase there is nothing to call off, so repeated calls do no harm. The
        // version is copied out so that cancel_swap and the log write run without the lock.
        std::lock_guard hold(state.state_lock);
        if (state.shown.phase != "installing") return;
        version = state.shown.version;
    }
    state.platform->cancel_swap(version);
    note_update(state, "the app stays open: the update is called off until the next Restart to update");
    {
        std::lock_guard hold(state.state_lock);
        // Going back to "ready" keeps the version and notes, so the same update can be started
        // again.
        state.shown.phase = "ready";
        state.shown.error.clear();
    }
    send_state(state);
}

Task<void> watch_quit_call_off(std::shared_ptr<BusyWatch> watch, bool quitting_now, std::weak_ptr<UpdateState> state) {
    bool was = quitting_now;
    for (;;) {
        auto next = watch->changed();
        const BusyState now = co_await std::move(next);
        // The weak pointer is locked for one round at a time, so this watcher doesn't keep the
        // state alive while it waits. It ends at the first change after the state is gone.
        auto strong = state.lock();
        if (!strong) co_return;
        // Acts on the step from quitting to not quitting. The flags true, false, false call off
        // once, at the first false; the starting value covers a quit that was under way before the
        // watch began.
        if (!now.quitting && was) call_off_install(*strong);
        was = now.quitting;
    }
}

}  // namespace qf::updates
