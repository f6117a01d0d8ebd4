/*
 * Sets up an updates module that tests can drive without a network, an installer or real waiting.
 * make() builds the module on the Ctx from SetUp and then swaps FakeNet, FakeUpdatePlatform and a
 * recorded wait into its state. Tests set the answers on the doubles, send requests with call()
 * and read the effects back from the sent events, the log file and the list of waits. The module
 * works on the runtime's threads, so FakeNet and the list of waits are guarded by locks.
 */
#pragma once
// A Ctx over a temporary folder with recording doubles, an updates module
// made the product's way for an https feed folder, and a net and platform
// the tests set the answers of.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <asio/redirect_error.hpp>

#include "qf/core_module.hpp"
#include "qf/ctx.hpp"
#include "qf/json_file.hpp"
#include "qf/testing.hpp"
#include "qf/updates/updates_module.hpp"
#include "recording_host.hpp"
#include "run_task.hpp"
#include "temp_dir.hpp"

namespace qf::test {

using namespace std::chrono_literals;
using qf::testing::run_task;

// Answers the feed from a queue (the last answer stays) and "downloads" by
// writing the given bytes piece by piece, asking the progress callback after
// each piece as the real one does.
class FakeNet final : public updates::UpdateNet {
public:
    // Answers are used up in order: after feed(a) and feed(b) the fetches give a, b, b and so on.
    void feed(updates::UpdateResult<std::string> answer) {
        std::lock_guard hold(m_lock);
        m_feeds.push_back(std::move(answer));
    }
    // A piece of 0 means the whole content in one step. The feed's entry must describe these same
    // bytes, or download_update ends with a checksum error.
    void installer(std::string bytes, std::size_t piece = 0) {
        std::lock_guard hold(m_lock);
        m_bytes = std::move(bytes);
        m_piece = piece;
    }
    int downloads() const {
        std::lock_guard hold(m_lock);
        return m_downloads;
    }

    Task<updates::UpdateResult<std::string>> fetch_feed(Url) override {
        // The lock can be held through the whole coroutine because nothing in it suspends. A
        // co_await added here would keep the mutex locked while suspended, and might unlock it on
        // another thread.
        std::lock_guard hold(m_lock);
        if (m_feeds.empty()) co_return updates::update_error("no answer set", updates::ErrorCode::failed);
        auto answer = m_feeds.front();
        if (m_feeds.size() > 1) m_feeds.pop_front();
        co_return answer;
    }

    Task<updates::UpdateResult<void>> download_update(updates::FeedEntry entry, std::filesystem::path destination,
                                                      updates::ProgressCallback progress) override {
        std::string bytes;
        std::size_t piece;
        {
            std::lock_guard hold(m_lock);
            // Counted at the start, so a download that is stopped or fails its check counts too.
            ++m_downloads;
            bytes = m_bytes;
            // At least 1, so that a step always moves forward. With 10 bytes and a piece of 4,
            // progress is told 4, 8 and 10; with no bytes it is not called at all.
            piece = m_piece ? m_piece : std::max<std::size_t>(bytes.size(), 1);
        }
        std::uint64_t sent = 0;
        while (sent < bytes.size()) {
            sent += std::min<std::uint64_t>(piece, bytes.size() - sent);
            // False from the callback means stop. The file is written after the loop, so a stopped
            // download leaves nothing at the destination.
            if (!progress(sent))
                co_return updates::update_error("stopped: updates were switched off", updates::ErrorCode::download);
        }
        // Size and hash are both compared with the version file's entry before anything is
        // written, so wrong bytes leave no file either.
        if (sent != entry.size || updates::sha512_base64_of(bytes) != entry.sha512)
            co_return updates::update_error("the download did not match the version file", updates::ErrorCode::checksum);
        write_text(destination, bytes);
        co_return updates::UpdateResult<void>{};
    }

private:
    mutable std::mutex m_lock;
    std::deque<updates::UpdateResult<std::string>> m_feeds;
    std::string m_bytes;
    std::size_t m_piece = 0;
    int m_downloads = 0;
};

// Takes every installer, or refuses with the given error.
class FakeUpdatePlatform final : public updates::UpdatePlatform {
public:
    // Returned as it is by why_not(): unset means there is nothing against updating.
    std::optional<std::string> why;
    // Unset lets each installer pass the check, whatever its path or entry. An error set here is
    // what the module gets back.
    std::optional<updates::UpdateError> refuse;
    std::vector<std::string> cancelled;

    std::optional<std::string> why_not() const override { return why; }
    Task<std::optional<updates::UpdateError>> check_installer(std::filesystem::path, updates::FeedEntry) override {
        co_return refuse;
    }
    Task<std::optional<updates::UpdateError>> start_swap(std::filesystem::path, std::string) override {
        // The swap fails each time with an install error, so tests with this double can follow an
        // update up to the swap but not through it.
        co_return updates::UpdateError{"not here", updates::ErrorCode::install};
    }
    void cancel_swap(std::string version) override { cancelled.push_back(std::move(version)); }
};

// make() uses this when the options name no feed folder. FakeNet ignores the address it is given,
// so with the doubles in place nothing is fetched from it.
inline const char* k_feed_folder = "https://updates.example.com/updates/";

// A version file offering `version` with the SHA-512 and size of `bytes`.
inline std::string feed_text(const std::string& version, const std::string& bytes,
                             const std::string& notes = "notes:\n  title: Faster lists\n") {
    // Size and hash come from the same bytes, so handing those bytes to FakeNet::installer makes
    // the download pass, and handing it others makes it fail. The notes go in as raw text at the
    // top level; an empty string leaves them out.
    return "version: " + version + "\nfiles:\n  - url: Partwise-" + version + ".tar\n    sha512: " +
           updates::sha512_base64_of(bytes) + "\n    size: " + std::to_string(bytes.size()) + "\n" + notes;
}

class UpdatesFixture : public ::testing::Test {
protected:
    // The settings are opened from the paths and report into the notes, so both are filled in
    // before open_settings.
    void SetUp() override {
        m_ctx = std::make_shared<Ctx>();
        m_ctx->runtime = std::make_shared<Runtime>(2, 2);
        m_ctx->info = make_app_info("Partwise", "partwise", "0.3.0");
        m_ctx->version = "0.3.0";
        m_ctx->paths.userData = m_temp / "userData";
        m_ctx->paths.cache = m_temp / "cache";
        m_ctx->host = m_host;
        m_ctx->events = new_event_bus(m_host);
        m_ctx->notes = std::make_shared<AppNotes>();
        m_ctx->settings = open_settings(m_ctx->paths, default_settings(), m_ctx->notes);
        m_ctx->file_roots = std::make_shared<FileRoots>();
        m_ctx->platform = m_platform;
        m_ctx->secrets = std::make_shared<FakeSecrets>();
        m_ctx->busy = std::make_shared<BusyFlags>();
        m_ctx->registry = std::make_shared<RegistrySlot>();
    }

    void TearDown() override {
        // The module stops while the runtime can still run its work; the runtime goes after it. A
        // test that never called make() has no module to stop.
        if (m_module) run_task(m_module->stop());
        m_ctx->runtime->stop();
    }

    // The module for the options, with the fake net and platform put in
    // unless `real` says to keep the product's own.
    std::shared_ptr<updates::UpdatesModule> make(updates::UpdateOptions options = {}, bool real = false,
                                                 app::BeforeQuitHook before_quit = {},
                                                 app::BusyReasonHook busy_reason = {}) {
        // Only options left unset are filled in, so a test can point the module at another feed or
        // folder.
        if (!options.feed_folder) options.feed_folder = k_feed_folder;
        if (!options.updates_folder) options.updates_folder = updates_dir();
        m_module = updates::new_updates_module(m_ctx, std::move(options), std::move(before_quit),
                                               std::move(busy_reason));
        // The doubles replace what the module was built with, so this has to happen before the
        // module is given work.
        auto& state = *m_module->state();
        if (!real) {
            state.net = m_net;
            state.platform = m_update_platform;
        }
        // Replaced even with `real` set, so no test waits in real time. The function uses this
        // fixture, which is why TearDown stops the module before the members go away.
        state.loop_wait = [this](std::chrono::seconds d) { return record_wait(d); };
        return m_module;
    }

    std::filesystem::path updates_dir() const { return m_temp / "updates"; }

    // Sends the request as the window "main" and waits for its result. Without args it passes an
    // empty list.
    Result<Json> call(std::string channel, Json args = Json::array()) {
        return run_task(m_module->handle(std::move(channel), args_from_value(std::move(args)), "main"), 20s);
    }

    // The states sent as "updates:changed", in order.
    std::vector<Json> changes() const {
        std::vector<Json> out;
        for (const auto& s : m_host->sent())
            if (s.channel == "updates:changed") {
                // Each change must be addressed to the main window alone; one sent elsewhere fails
                // the test that asks for the list.
                EXPECT_EQ(s.label, std::optional<std::string>("main"));
                out.push_back(s.args.at(0));
            }
        return out;
    }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        std::string text = read_text(updates_dir() / "update.log");
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            // Each line is the time, a space and the note.
            const std::string line = text.substr(at, end - at);
            // A line without a space is kept whole: find gives npos, and npos + 1 wraps round to
            // 0.
            out.push_back(line.substr(line.find(' ') + 1));
            // The last line may lack its line feed, and then the walk ends at the end of the text.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    // Waits up to 10 s for the condition on the shown state.
    bool until(std::function<bool(const Json&)> condition) {
        // The state is polled every 5 ms because the module changes it from other threads. Running
        // out of time gives false and no failure of its own, so the caller has to check the
        // result.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (condition(updates::state_json(*m_module->state()))) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Returns a copy made under the lock, since the loop may add a wait while the test reads.
    std::vector<std::chrono::seconds> waits() const {
        std::lock_guard hold(m_waits_lock);
        return m_waits;
    }

    // The fake clock: every wait is written down and ends at once, until
    // `m_waits_allowed` have passed; then it holds the loop for good.
    Task<void> record_wait(std::chrono::seconds d) {
        bool hold;
        {
            std::lock_guard lock(m_waits_lock);
            m_waits.push_back(d);
            // The wait just added is counted. With 2 allowed, the first two end at once and the
            // third, 3 > 2, holds. The lock is released before the coroutine suspends, so waits()
            // stays usable while the loop is held.
            hold = m_waits.size() > m_waits_allowed;
        }
        if (!hold) co_return;
        // A day is longer than any test runs. Cancelling the timer puts the error into ec and does
        // not throw, so a stop can end the held loop quietly.
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
        asio::error_code ec;
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // First among the members because m_platform takes its trash folder from it. Members go in
    // reverse order, so the folder is also the last to be removed.
    TempDir m_temp{"qf-updates"};
    std::shared_ptr<testing::RecordingHost> m_host = std::make_shared<testing::RecordingHost>();
    std::shared_ptr<FakePlatform> m_platform = std::make_shared<FakePlatform>(m_temp.path() / "trash");
    std::shared_ptr<Ctx> m_ctx;
    std::shared_ptr<FakeNet> m_net = std::make_shared<FakeNet>();
    std::shared_ptr<FakeUpdatePlatform> m_update_platform = std::make_shared<FakeUpdatePlatform>();
    std::shared_ptr<updates::UpdatesModule> m_module;
    mutable std::mutex m_waits_lock;
    std::vector<std::chrono::seconds> m_waits;
    // With 0 the loop is held at its very first wait. Set it before the loop starts, as
    // record_wait reads it from there.
    std::size_t m_waits_allowed = 0;
};

}  // namespace qf::test
