// One check of the version feed with its download, the loop that repeats
// it, and the install sequence up to the platform's swap.

#include <algorithm>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/files.hpp"
#include "qf/updates/updates_module.hpp"

namespace qf::updates {

// Nothing is ever sent on the channel, so its closing is the whole message and firing twice does
// no harm.
void CheckDone::fire() { signal.close(); }

Task<void> CheckDone::wait() {
    // Closing the channel wakes every waiter at once, later ones included.
    asio::error_code ec;
    // A closed channel ends the receive with an error code; taking it into ec keeps the await from
    // throwing, and the code is dropped because the end itself is all a waiter needs.
    co_await signal.async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

namespace {

// Callers let go of the check and state locks before they come here.
void send_state(UpdateState& state) { state.host->send_state(state_json(state)); }

// Makes the change only while the switch generation is the one the check
// remembered; answers whether it did (the caller then sends the state).
template <class F>
bool change_if_current(UpdateState& state, std::uint64_t generation, F change) {
    // The check lock stays held until the change is made, so the generation can't move between the
    // comparison and the write. The change runs under both locks, and neither is recursive: it may
    // only set fields, never call anything that locks again.
    std::lock_guard check(state.check_lock);
    if (state.generation != generation) return false;
    std::lock_guard shown(state.state_lock);
    change(state.shown);
    return true;
}

// The answer can be out of date as soon as the lock is let go, so it serves to stop work early;
// writes to the shown fields go through change_if_current.
bool is_current(UpdateState& state, std::uint64_t generation) {
    std::lock_guard check(state.check_lock);
    return state.generation == generation;
}

// Clears the running check and wakes its waiters, also when the task is
// dropped before it ends.
struct EndCheck {
    std::shared_ptr<UpdateState> state;
    std::shared_ptr<CheckDone> done;
    ~EndCheck() {
        {
            std::lock_guard hold(state->check_lock);
            // Compared with this task's own handle, so a later check that has taken the place
            // keeps its entry.
            if (state->running_check == done) state->running_check.reset();
        }
        // Fired after the entry is cleared and the lock is free: a waiter that wakes and asks for
        // another check finds none running and doesn't join the ended one.
        done->fire();
    }
};

Task<void> check_task(std::shared_ptr<UpdateState> state, std::uint64_t generation, std::shared_ptr<CheckDone> done) {
    // Lives in the coroutine's frame, so it also runs when the check throws.
    EndCheck end{state, done};
    auto check = check_and_download(state, generation);
    co_await std::move(check);
}

void failed_check(UpdateState& state, std::uint64_t generation, const UpdateError& error, const std::string& when) {
    // The note is written even when the switch has changed meanwhile; only the shown fields depend
    // on the generation.
    note_update(state, qf::fill("check failed: {}", error.text));
    if (change_if_current(state, generation, [&](ShownState& s) {
            s.phase = "error";
            s.error = std::string(code_word(error.code));
            s.checked_at = when;
        }))
        send_state(state);
}

void failed_download(UpdateState& state, std::uint64_t generation, const UpdateError& error) {
    note_update(state, qf::fill("download failed: {}", error.text));
    // Only cantrun and checksum reach the pages as they are, every other code is shown as
    // download, and the exact text stays in the note. check_loop reads the shown word to choose
    // its next delay, so a new code let through here changes the retries too.
    const ErrorCode shown_code = error.code == ErrorCode::cantrun || error.code == ErrorCode::checksum
                                     ? error.code
                                     : ErrorCode::download;
    if (change_if_current(state, generation, [&](ShownState& s) {
            s.phase = "error";
            s.error = std::string(code_word(shown_code));
            s.percent = 0;
        }))
        send_state(state);
}

struct Progress {
    std::shared_ptr<UpdateState> state;
    std::uint64_t generation;
    std::uint64_t size;
    // Shared by all copies of the struct, because the callback that holds it may be copied and
    // each copy must compare with the same last percent.
    std::shared_ptr<std::atomic<std::uint8_t>> last = std::make_shared<std::atomic<std::uint8_t>>(0);
};

bool report_progress(const Progress& p, std::uint64_t received) {
    // Rounded down, so 100 means every byte has come: 1999 of 2000 bytes give 199900 / 2000 = 99.
    // The inner max keeps a size of 0 from dividing by zero, and the outer min holds the result at
    // 100 when more arrives than the feed announced.
    const std::uint64_t whole = std::min<std::uint64_t>(received * 100 / std::max<std::uint64_t>(p.size, 1), 100);
    const auto percent = static_cast<std::uint8_t>(whole);
    const std::uint8_t before = p.last->exchange(percent);
    // The state is sent only when the whole percent changes, for 419430400 bytes once in 4194304.
    // In between, the generation is still looked at, so that false can tell the downloader the
    // check is no longer wanted.
    if (percent == before) return is_current(*p.state, p.generation);
    if (!change_if_current(*p.state, p.generation, [&](ShownState& s) { s.percent = percent; })) return false;
    send_state(*p.state);
    return true;
}

Task<Result<void>> make_pending_folder(std::shared_ptr<UpdateState> state) {
    auto make = [folder = state->updates_folder / "pending"]() -> Result<void> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return qf::fail(ec.message());
        return {};
    };
    try {
        // Runs off the coroutine's own thread since creating folders can block; the job holds a
        // copy of the path, not the state. A job that throws becomes a failed result like any
        // other.
        auto task = run_blocking(*state->runtime, std::move(make));
        auto made = co_await std::move(task);
        co_return made;
    } catch (...) {
        co_return qf::fail(std::string("background task failed"));
    }
}

Task<void> download(std::shared_ptr<UpdateState> state, std::uint64_t generation, FeedEntry entry,
                    std::string extension) {
    // The name depends only on version and extension, so a later check for the same version looks
    // at the same path and can use a finished file again.
    const fs::path path = state->updates_folder / "pending" / qf::fill("update-{}{}", entry.version, extension);
    bool refused_before = false;
    {
        std::lock_guard hold(state->check_lock);
        // Compared by hash, not by version: a corrected file under the same version number has
        // another hash and is tried.
        refused_before = state->refused_installer && *state->refused_installer == entry.sha512;
    }
    if (refused_before) {
        failed_download(*state, generation, UpdateError{"it is the same file as before", ErrorCode::cantrun});
        co_return;
    }
    auto verified = verify_download(path, entry.size, entry.sha512, state->runtime);
    const bool already_there = co_await std::move(verified);
    if (!already_there) {
        // Leftovers, such as the file of an older version or a broken download, go before the
        // folder is made again.
        remove_pending_folder(*state);
        auto making = make_pending_folder(state);
        auto made = co_await std::move(making);
        if (!made) {
            failed_download(*state, generation, UpdateError{made.error(), ErrorCode::download});
            co_return;
        }
        Progress progress{state, generation, entry.size};
        // The callback takes its own copy of the progress, which keeps the state alive as long as
        // the callback exists.
        auto fetching = state->net->download_update(entry, path, [progress](std::uint64_t received) {
            return report_progress(progress, received);
        });
        auto fetched = co_await std::move(fetching);
        if (!fetched) {
            failed_download(*state, generation, fetched.error());
            co_return;
        }
    }
    // Asked for a file that was already there too: the hash only shows that it is the one the feed
    // names, while the platform judges product, version and signer.
    auto checking = state->platform->check_installer(path, entry);
    auto refused = co_await std::move(checking);
    if (refused) {
        std::error_code ec;
        fs::remove(path, ec);
        // Only cantrun is remembered; after another refusal the next check fetches the file again.
        // The lock must end with this block, because failed_download takes it itself.
        if (refused->code == ErrorCode::cantrun) {
            std::lock_guard hold(state->check_lock);
            state->refused_installer = entry.sha512;
        }
        failed_download(*state, generation, *refused);
        co_return;
    }
    {
        std::lock_guard hold(state->pending_lock);
        // Stored before the phase turns to "ready": install_update may run as soon as it sees that
        // phase, and would end with "nothing to install" if the download weren't here yet.
        state->pending = PendingDownload{path, entry.version, entry.sha512};
    }
    if (change_if_current(*state, generation, [](ShownState& s) {
            s.phase = "ready";
            s.percent = 100;
        })) {
        send_state(*state);
        note_update(*state, qf::fill("update {} ready", entry.version));
    } else {
        {
            // The switch changed during the download, so the file is taken back and deleted; no
            // page was told of it.
            std::lock_guard hold(state->pending_lock);
            state->pending.reset();
        }
        remove_pending_folder(*state);
    }
}

}  // namespace

Task<void> check_and_download(std::shared_ptr<UpdateState> state, std::uint64_t generation) {
    // A task whose switch changed between its spawn and its start ends here, before it uses the
    // network.
    if (!change_if_current(*state, generation, [](ShownState& s) {
            s.phase = "checking";
            s.error.clear();
        }))
        co_return;
    send_state(*state);

    const FileNames names = state->platform->file_names();
    auto feed_address = parse_url(names.feed, state->feed_folder);
    if (!feed_address) {
        failed_check(*state, generation, UpdateError{feed_address.error(), ErrorCode::failed}, now_iso());
        co_return;
    }
    auto fetching = state->net->fetch_feed(*feed_address);
    auto fetched = co_await std::move(fetching);
    // Taken as soon as the feed has answered, so every outcome below shows the same time.
    const std::string checked_at = now_iso();
    if (!fetched) {
        failed_check(*state, generation, fetched.error(), checked_at);
        co_return;
    }
    auto entry = parse_feed(*fetched, state->feed_folder, names.extension);
    if (!entry) {
        failed_check(*state, generation, UpdateError{"the version file is not valid; ignored", ErrorCode::failed},
                     checked_at);
        co_return;
    }

    const auto order = compare_versions(entry->version, state->running_version);
    // No order, which means one of the two texts is no version, counts as no update, as do an
    // equal and an older version. With 1.4.0 running, a feed with 1.4.0 or 1.3.9 ends as "latest".
    if (!order || *order != std::strong_ordering::greater) {
        if (change_if_current(*state, generation, [&](ShownState& s) {
                // Starting from a fresh value drops the version, notes and error of an earlier
                // find.
                s = ShownState{};
                s.checked_at = checked_at;
                s.phase = "latest";
            }))
            send_state(*state);
        co_return;
    }
    // Asked only once a newer version is known, so a copy that can't install still shows it, as
    // "available" with the reason, and downloads nothing.
    const auto why = state->platform->why_not();
    const bool changed = change_if_current(*state, generation, [&](ShownState& s) {
        s = ShownState{};
        s.version = entry->version;
        s.checked_at = checked_at;
        s.notes = entry->notes ? *entry->notes : Json(nullptr);
        s.phase = why ? "available" : "downloading";
        s.why = why.value_or(std::string());
    });
    if (changed) send_state(*state);
    if (why || !changed) co_return;
    auto downloading = download(state, generation, std::move(*entry), names.extension);
    co_await std::move(downloading);
}

Task<Json> start_check(std::shared_ptr<UpdateState> state, bool manual) {
    // A switch that was never stored reads as none and counts as off for the loop; a manual check
    // ignores the switch.
    if (!manual && state->host->read_switch() != std::optional<bool>(true)) co_return state_json(*state);
    std::shared_ptr<CheckDone> waiting;
    std::optional<std::uint64_t> spawn_for;
    {
        std::lock_guard check(state->check_lock);
        if (state->running_check) {
            waiting = state->running_check;
        } else {
            std::string phase;
            {
                std::lock_guard shown(state->state_lock);
                phase = state->shown.phase;
            }
            // A finished download or a running install is left alone, since a check would
            // overwrite its phase. The caller then has nothing to wait for and gets the state at
            // once.
            if (phase != "ready" && phase != "installing") {
                waiting = std::make_shared<CheckDone>(state->runtime->executor());
                // Registered under the lock before the task exists, so a second caller joins it
                // and doesn't start another. The generation is remembered here as well, which
                // makes a switch change before the task starts count against it.
                state->running_check = waiting;
                spawn_for = state->generation;
            }
        }
    }
    // Spawned with no lock held: the task may start at once on this thread.
    if (spawn_for) asio::co_spawn(state->runtime->executor(), check_task(state, *spawn_for, waiting), asio::detached);
    if (waiting) {
        auto done = waiting->wait();
        co_await std::move(done);
    }
    co_return state_json(*state);
}

namespace {

// The loop's one way to wait: the test's clock when it gave one, else the
// loop's own timer, which an abort cancels.
Task<void> loop_wait_for(std::function<Task<void>(std::chrono::seconds)> fake, std::shared_ptr<LoopHandle> handle,
                         std::chrono::seconds delay) {
    if (fake) {
        auto waited = fake(delay);
        co_await std::move(waited);
        co_return;
    }
    // An abort that came before the timer was set had no wait to cancel; without this look the
    // loop would sleep through the whole delay.
    if (handle->stopped.load()) co_return;
    handle->timer.expires_after(delay);
    asio::error_code ec;
    // A cancelled wait comes back like one that ran out, so the caller looks at `stopped` again.
    co_await handle->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

// Holds the state weakly: a loop asleep for hours doesn't keep it alive, and ends at its next turn
// once the state is gone.
Task<void> check_loop(std::weak_ptr<UpdateState> weak, LoopTimings timings, std::shared_ptr<LoopHandle> handle) {
    std::function<Task<void>(std::chrono::seconds)> fake_wait;
    if (auto strong = weak.lock()) fake_wait = strong->loop_wait;
    {
        auto first = loop_wait_for(fake_wait, handle, timings.first_delay);
        co_await std::move(first);
    }
    auto retry = timings.retry_start;
    while (!handle->stopped.load()) {
        std::string error;
        {
            auto state = weak.lock();
            if (!state) co_return;
            auto check = start_check(state, false);
            (void)co_await std::move(check);
            // Taken only after the await. The guard is declared after the strong pointer and so is
            // destroyed first, before the state and its mutex could go.
            std::lock_guard hold(state->state_lock);
            error = state->shown.error;
        }
        std::chrono::seconds delay = timings.interval;
        if (error == "download" || error == "offline") {
            // With the default timings the waits after failures in a row are 15, 30, 60 and so on
            // up to 7680 seconds, then 14400, because the doubled 15360 is over the interval. Any
            // other outcome waits the full interval and starts again at 15.
            delay = std::min(retry, timings.interval);
            // Past half of the largest value the doubling would overflow, so it stays at the
            // largest.
            retry = retry.count() > std::chrono::seconds::max().count() / 2 ? std::chrono::seconds::max() : retry * 2;
        } else {
            retry = timings.retry_start;
        }
        if (handle->stopped.load()) co_return;
        auto waited = loop_wait_for(fake_wait, handle, delay);
        co_await std::move(waited);
    }
}

Task<Json> install_update(std::shared_ptr<UpdateState> state) {
    auto& host = *state->host;
    // Asked before the state lock is taken, because it calls into the app.
    const std::string busy = host.busy_text();
    bool ready = false;
    {
        std::lock_guard hold(state->state_lock);
        auto& s = state->shown;
        // Test and change to "installing" share one lock, so of two calls at once only one goes
        // on. A busy app stays "ready" and shows its reason.
        if (s.phase == "ready") {
            ready = true;
            s.busy = busy;
            s.error.clear();
            if (busy.empty()) s.phase = "installing";
        }
    }
    if (!ready) co_return state_json(*state);
    send_state(*state);
    if (!busy.empty()) co_return state_json(*state);

    auto asking = host.ask_may_quit();
    const bool may_quit = co_await std::move(asking);
    if (!may_quit) {
        {
            std::lock_guard hold(state->state_lock);
            state->shown.phase = "ready";
        }
        send_state(*state);
        co_return state_json(*state);
    }

    // Ends in "error", not "ready", so a new check may start. The leave to quit has been given by
    // the time this is called, and must be taken back because the app stays open.
    auto fail_install = [&](const std::string& text, ErrorCode code) {
        note_update(*state, qf::fill("install failed: {}", text));
        {
            std::lock_guard hold(state->state_lock);
            state->shown.phase = "error";
            state->shown.error = std::string(code_word(code));
        }
        send_state(*state);
        host.clear_quitting();
    };

    std::optional<PendingDownload> pending;
    {
        std::lock_guard hold(state->pending_lock);
        // A copy, so no lock is held across the awaits below and every later step uses the same
        // path, version and hash.
        pending = state->pending;
    }
    const auto why = state->platform->why_not();
    if (why && *why == "move") {
        fail_install("the app can't replace itself where it is", ErrorCode::move);
        co_return state_json(*state);
    }
    if (why || !pending) {
        fail_install("nothing to install", ErrorCode::install);
        co_return state_json(*state);
    }
    std::error_code ec;
    const auto size = fs::file_size(pending->path, ec);
    // Hashed again because the file may have lain on disk for a long time since the download. The
    // size comes from the disk, so the hash decides; when it can't be read, file_size answers a
    // huge number and 0 is passed.
    auto verifying = verify_download(pending->path, ec ? 0 : size, pending->sha512, state->runtime);
    if (!co_await std::move(verifying)) {
        {
            std::lock_guard hold(state->pending_lock);
            state->pending.reset();
        }
        remove_pending_folder(*state);
        fail_install("the file isn't the one that was downloaded", ErrorCode::install);
        co_return state_json(*state);
    }
    // Asked a second time, as work may have begun during the awaits. The download stays "ready"
    // for another try.
    if (const std::string again = host.busy_text(); !again.empty()) {
        {
            std::lock_guard hold(state->state_lock);
            state->shown.phase = "ready";
            state->shown.busy = again;
        }
        send_state(*state);
        host.clear_quitting();
        co_return state_json(*state);
    }
    auto swapping = state->platform->start_swap(pending->path, pending->version);
    if (auto refused = co_await std::move(swapping)) {
        fail_install(refused->text, refused->code);
        co_return state_json(*state);
    }
    bool still_installing;
    {
        std::lock_guard hold(state->state_lock);
        // The install may have been called off while the swap was starting; the swap already waits
        // for the app to end, so it has to be cancelled or it would go on at the next quit.
        still_installing = state->shown.phase == "installing";
    }
    if (!still_installing) {
        state->platform->cancel_swap(pending->version);
        co_return state_json(*state);
    }
    note_update(*state, qf::fill("installing {}: quitting so it can go in", pending->version));
    // Comes last: the swap is waiting by now, and its wait ends when the app does.
    host.quit_app();
    co_return state_json(*state);
}

}  // namespace qf::updates
