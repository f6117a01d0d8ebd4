#pragma once
// The updater: the "updates" module, the one update state of the process,
// the periodic and manual checks with their download, and the links to the
// rest of the app (UpdatesHost), the network (UpdateNet) and the system's
// installer (UpdatePlatform).
//
// Locks: the check lock (running check, switch generation, refused
// installer, loop task) is always taken before the state lock (the fields
// the pages see); the pending lock is taken alone. None is held while the
// state is sent, a note is written or anything is awaited.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "qf/app/quit.hpp"
#include "qf/ctx.hpp"
#include "qf/module.hpp"
#include "qf/updates/program_runner.hpp"
#include "qf/updates/update_net.hpp"
#include "qf/updates/version_feed.hpp"

namespace qf::updates {

namespace fs = std::filesystem;

// The update site the product owns; its "updates/" folder holds the feed.
inline constexpr const char* k_default_feed_folder = "https://updates.partwise.app/updates/";
// Never resolves: the reserved top-level domain "invalid".
inline constexpr const char* k_placeholder_feed_folder = "https://updates.partwise.invalid/updates/";
inline constexpr std::uint64_t k_max_update_log_bytes = 262144;

struct UpdateOptions {
    std::optional<std::string> feed_folder;
    std::optional<std::string> website;
    std::optional<fs::path> updates_folder;
    // Only tests set these: trusted roots of their loopback server in place
    // of the system's, and a shorter per-read limit.
    std::optional<fs::path> test_ca_file;
    std::optional<std::chrono::seconds> test_read_limit;
    // The publisher key fingerprint to trust in place of the build's own
    // (tests sign with a key of their own).
    std::optional<std::string> publisher_key;
};

struct FileNames {
    std::string feed;       // "latest-linux.yml"
    std::string extension;  // ".tar"
};

// The system's side of installing.
class UpdatePlatform {
public:
    virtual ~UpdatePlatform() = default;
    virtual FileNames file_names() const;
    // Why this copy can't install, or none.
    virtual std::optional<std::string> why_not() const = 0;
    virtual Task<std::optional<UpdateError>> check_installer(fs::path installer, FeedEntry entry) = 0;
    virtual Task<std::optional<UpdateError>> start_swap(fs::path installer, std::string version) = 0;
    virtual void cancel_swap(std::string version) = 0;
};

// A copy that can't install ("dev": under a self-test or with no usable
// feed; "platform": its own program file can't be found).
class StubUpdatePlatform final : public UpdatePlatform {
public:
    explicit StubUpdatePlatform(std::string why) : m_why(std::move(why)) {}
    std::optional<std::string> why_not() const override { return m_why; }
    Task<std::optional<UpdateError>> check_installer(fs::path, FeedEntry) override;
    Task<std::optional<UpdateError>> start_swap(fs::path, std::string) override;
    void cancel_swap(std::string) override {}

private:
    std::string m_why;
};

// The updater's link to the app.
class UpdatesHost {
public:
    UpdatesHost(std::string app_name, std::string feed_host, std::string website, std::shared_ptr<Ctx> ctx,
                app::BeforeQuitHook before_quit, app::BusyReasonHook busy_reason);
    virtual ~UpdatesHost() = default;

    const std::string& app_name() const { return m_app_name; }
    const std::string& feed_host() const { return m_feed_host; }
    const std::string& website() const { return m_website; }
    const std::shared_ptr<Ctx>& ctx() const { return m_ctx; }

    // "updateCheck" when it is a boolean; none otherwise.
    std::optional<bool> read_switch() const;
    void store_switch(bool on);
    std::string busy_text();
    // "updates:changed" to the window "main" only, with "app" and "host".
    void send_state(Json state);
    Task<bool> ask_may_quit();
    virtual void quit_app();
    void clear_quitting();

private:
    std::string m_app_name;
    std::string m_feed_host;
    std::string m_website;
    std::shared_ptr<Ctx> m_ctx;
    app::BeforeQuitHook m_before_quit;
    app::BusyReasonHook m_busy_reason;
};

struct PendingDownload {
    fs::path path;
    std::string version;
    std::string sha512;
};

// The fields the pages see.
struct ShownState {
    std::string version;
    std::string busy;
    std::optional<std::string> checked_at;
    Json notes;  // the release notes object or null
    std::string phase = "idle";
    std::string error;
    std::string why;
    std::uint8_t percent = 0;
};

struct LoopTimings {
    std::chrono::seconds first_delay{0};
    std::chrono::seconds interval{14400};
    std::chrono::seconds retry_start{15};
};

// The running check loop: ended by setting `stopped` and cancelling its
// timer on its strand.
struct LoopHandle : std::enable_shared_from_this<LoopHandle> {
    explicit LoopHandle(asio::any_io_executor executor)
        : strand(asio::make_strand(executor)), timer(strand) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    std::atomic<bool> stopped{false};
    void abort();
};

// Fires once when the check task ends (or is dropped); any number wait.
struct CheckDone {
    explicit CheckDone(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, int)> signal;
    void fire();
    Task<void> wait();
};

struct UpdateState {
    // Fixed once made.
    std::string running_version;
    Url feed_folder;
    fs::path updates_folder;
    std::shared_ptr<UpdatesHost> host;
    std::shared_ptr<UpdateNet> net;
    std::shared_ptr<UpdatePlatform> platform;
    std::shared_ptr<Runtime> runtime;
    LoopTimings timings;
    // Tests put a fake clock here: the loop's waits go through it when set.
    std::function<Task<void>(std::chrono::seconds)> loop_wait;

    // The check lock.
    std::mutex check_lock;
    std::optional<std::string> refused_installer;
    std::shared_ptr<CheckDone> running_check;
    std::uint64_t generation = 0;
    std::shared_ptr<LoopHandle> loop_task;

    // The state lock.
    std::mutex state_lock;
    ShownState shown;

    // The pending lock.
    std::mutex pending_lock;
    std::optional<PendingDownload> pending;
};

// The 11 keys of the state; add_app_and_host appends "app" and "host".
Json state_json(UpdateState& state);
Json add_app_and_host(Json state, const UpdatesHost& host);
// Logs the text under "updates" and appends it, timed, to update.log.
void note_update(const UpdateState& state, std::string_view text);
void remove_pending_folder(const UpdateState& state);
void restart_check_loop(const std::shared_ptr<UpdateState>& state);
void tidy_updates_folder(const std::shared_ptr<UpdateState>& state);
Task<Json> set_switch(std::shared_ptr<UpdateState> state, bool on);
void call_off_install(UpdateState& state);
Task<void> watch_quit_call_off(std::shared_ptr<BusyWatch> watch, bool quitting_now, std::weak_ptr<UpdateState> state);

// One check now (manual) or by the loop; answers the state once the check
// it started or joined has ended.
Task<Json> start_check(std::shared_ptr<UpdateState> state, bool manual);
Task<void> check_loop(std::weak_ptr<UpdateState> state, LoopTimings timings, std::shared_ptr<LoopHandle> handle);
Task<void> check_and_download(std::shared_ptr<UpdateState> state, std::uint64_t generation);
// The install sequence up to where the platform's swap takes over.
Task<Json> install_update(std::shared_ptr<UpdateState> state);

// The text of one update.log line: the note with line breaks and other
// control characters escaped, so one note is always one line.
std::string log_line_text(std::string_view note);

class UpdatesModule final : public TableModule<UpdatesModule> {
public:
    explicit UpdatesModule(std::shared_ptr<UpdateState> state);

    std::string name() const override { return "updates"; }
    Task<Result<void>> start() override;
    Task<void> stop() override;

    static std::span<const Channel> channel_table();

    const std::shared_ptr<UpdateState>& state() const { return m_state; }

private:
    Task<Result<Json>> on_state(Args args, std::string sender);
    Task<Result<Json>> on_set(Args args, std::string sender);
    Task<Result<Json>> on_check(Args args, std::string sender);
    Task<Result<Json>> on_install(Args args, std::string sender);
    Task<Result<Json>> on_get(Args args, std::string sender);

    std::shared_ptr<UpdateState> m_state;
};

// Made once by the product; see UpdateOptions for the test-only parts.
std::shared_ptr<UpdatesModule> new_updates_module(std::shared_ptr<Ctx> ctx, UpdateOptions options,
                                                  app::BeforeQuitHook before_quit, app::BusyReasonHook busy_reason);

// The feed folder address when it is an absolute https folder (a "/" added
// when its path lacks one); none otherwise.
std::optional<Url> check_feed_folder(std::string_view address);

}  // namespace qf::updates
