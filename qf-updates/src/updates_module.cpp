/*
 * Puts the update module together and answers its "updates:" channels. new_updates_module settles
 * the feed folder, the net side and the platform side once and stores them in one UpdateState,
 * which the module and its background work share. start tidies the folder, which also starts the
 * check loop, and then watches for a quit that is given up; stop takes the loop out under
 * check_lock and aborts it. The channel methods hand the state to the check, install and switch
 * functions and reply with the resulting state plus app and host.
 */
#include "qf/updates/updates_module.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "qf/log.hpp"
#include "qf/updates/installer.hpp"
#include "qf/system_proxy.hpp"

namespace qf::updates {

// Accepts a plain https folder address and gives it back with a path that ends in "/".
// Credentials, a query or a fragment make it unusable, and the caller then turns updates off.
std::optional<Url> check_feed_folder(std::string_view address) {
    auto url = parse_url(address);
    if (!url || url->scheme != "https" || !url->has_host() || url->host.empty() || url->has_credentials() ||
        url->query || url->fragment || url->opaque_path)
        return std::nullopt;
    if (!url->pathname().ends_with("/")) {
        // Relative links replace whatever follows the last slash: against "/app" the link "a.tar"
        // becomes "/a.tar", against "/app/" it becomes "/app/a.tar". Appending to the full text
        // works because a query and a fragment were refused above.
        auto fixed = parse_url(url->href() + "/");
        if (!fixed) return std::nullopt;
        return *fixed;
    }
    return *url;
}

namespace {

std::string origin_of(const Url& url) {
    std::string out = url.scheme + "://" + url.host;
    if (url.port) out += qf::fill(":{}", *url.port);
    return out;
}

std::optional<fs::path> own_program_file() {
    std::error_code ec;
    // On Linux this link names the running executable whatever the working folder or the command
    // line was. If it can't be read, the module falls back to the stub platform.
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

}  // namespace

std::shared_ptr<UpdatesModule> new_updates_module(std::shared_ptr<Ctx> ctx, UpdateOptions options,
                                                  app::BeforeQuitHook before_quit, app::BusyReasonHook busy_reason) {
    // Read so that an environment that sets it changes nothing: the feed
    // comes only from the product.
    (void)std::getenv("QF_UPDATE_FEED");

    const std::string wanted = options.feed_folder.value_or(k_default_feed_folder);
    auto folder = check_feed_folder(wanted);
    // Has to be noted before the placeholder is filled in, since after that folder holds a value
    // in either case.
    const bool offline = !folder;
    if (offline) {
        qf::log("updates", "the app's version file address is not an https:// folder: updates are off");
        // The host name, the website and the state below all need a parsed address, so a
        // placeholder stands in. The offline flag keeps it away from the real net.
        folder = parse_url(k_placeholder_feed_folder).value();
    }
    const fs::path updates = options.updates_folder.value_or(updates_folder(ctx->paths));
    const bool selftest = ctx->paths.selftest_root.has_value();

    std::shared_ptr<UpdateNet> net;
    // A self-test and a bad feed address get the offline net here and the stub platform below, so
    // the two sides match.
    if (selftest || offline) {
        net = std::make_shared<OfflineNet>();
    } else {
        HttpsNetOptions net_options;
        net_options.user_agent = ctx->info.name;
        net_options.ca_file = options.test_ca_file;
        if (options.test_read_limit) net_options.read_limit = *options.test_read_limit;
        // The proxy is looked up when the net asks for an address, not once at start, so a later
        // change of the system's setting can take effect.
        net_options.proxy = [](const std::string& address) { return system_proxy_for(address); };
        net = new_https_update_net(*folder, std::move(net_options), ctx->runtime);
    }

    std::shared_ptr<UpdatePlatform> platform;
    if (selftest || offline) {
        platform = std::make_shared<StubUpdatePlatform>("dev");
    } else if (auto program = own_program_file(); !program) {
        // The stub's word differs from the "dev" above, which keeps "own program file not found"
        // apart from a self-test or an offline start.
        platform = std::make_shared<StubUpdatePlatform>("platform");
    } else {
        platform = std::make_shared<LinuxUpdatePlatform>(
            *program, ctx->version, updates, static_cast<std::uint32_t>(::getpid()), ctx->info.folder_name,
            options.publisher_key.value_or(std::string(pinned_publisher_key())),
            std::make_shared<ProgramRunner>(ctx->runtime));
    }

    // Built from scheme, host and port alone: a feed folder at "/files/app/" still leads to
    // "/#get" at the root of that host. An option replaces it whole.
    const std::string website = options.website.value_or(origin_of(*folder) + "/#get");
    auto host = std::make_shared<UpdatesHost>(ctx->info.name, folder->host, website, ctx, std::move(before_quit),
                                              std::move(busy_reason));

    auto state = std::make_shared<UpdateState>();
    state->running_version = ctx->version;
    state->feed_folder = *folder;
    state->updates_folder = updates;
    state->host = std::move(host);
    state->net = std::move(net);
    state->platform = std::move(platform);
    state->runtime = ctx->runtime;
    return std::make_shared<UpdatesModule>(std::move(state));
}

UpdatesModule::UpdatesModule(std::shared_ptr<UpdateState> state) : m_state(std::move(state)) {}

std::span<const UpdatesModule::Channel> UpdatesModule::channel_table() {
    // The table is static because the returned span just points at it and must stay valid after
    // the call.
    static constexpr Channel table[] = {
        {"updates:state", &UpdatesModule::on_state},
        {"updates:set", &UpdatesModule::on_set},
        {"updates:check", &UpdatesModule::on_check},
        {"updates:install", &UpdatesModule::on_install},
        {"updates:get", &UpdatesModule::on_get},
    };
    return table;
}

Task<Result<void>> UpdatesModule::start() {
    tidy_updates_folder(m_state);
    const auto& ctx = m_state->host->ctx();
    if (ctx->busy) {
        auto watch = ctx->busy->watch(m_state->runtime->executor());
        // The flag's present value goes along so that a quit already under way counts as the
        // earlier state; the watcher would otherwise miss its being given up.
        const bool quitting = ctx->busy->busy_flags().quitting;
        // The state is passed as a weak pointer, so the detached watcher doesn't hold it after the
        // module lets go.
        asio::co_spawn(m_state->runtime->executor(), watch_quit_call_off(watch, quitting, m_state), asio::detached);
    }
    co_return Result<void>{};
}

// Asks the loop to end but doesn't wait for it. A second call finds no handle and does nothing,
// while a later set_switch with true would start a loop again.
Task<void> UpdatesModule::stop() {
    std::shared_ptr<LoopHandle> loop;
    {
        std::lock_guard hold(m_state->check_lock);
        loop = std::move(m_state->loop_task);
        m_state->loop_task.reset();
    }
    if (loop) loop->abort();
    co_return;
}

Task<Result<Json>> UpdatesModule::on_state(Args, std::string) {
    std::error_code ec;
    // remove returns true just when the marker was there, so the note is written once for each
    // marker and later state requests pass quietly.
    if (fs::remove(m_state->updates_folder / "opening", ec) && !ec) note_update(*m_state, "open: the old app can go");
    co_return add_app_and_host(state_json(*m_state), *m_state->host);
}

Task<Result<Json>> UpdatesModule::on_set(Args args, std::string) {
    auto setting = set_switch(m_state, arg_flag(args, 0));
    Json state = co_await std::move(setting);
    co_return add_app_and_host(std::move(state), *m_state->host);
}

Task<Result<Json>> UpdatesModule::on_check(Args, std::string) {
    auto checking = start_check(m_state, true);
    Json state = co_await std::move(checking);
    co_return add_app_and_host(std::move(state), *m_state->host);
}

Task<Result<Json>> UpdatesModule::on_install(Args, std::string) {
    auto installing = install_update(m_state);
    Json state = co_await std::move(installing);
    co_return add_app_and_host(std::move(state), *m_state->host);
}

Task<Result<Json>> UpdatesModule::on_get(Args, std::string) {
    const auto& ctx = m_state->host->ctx();
    // Without a platform the reply is null, the same as after a successful open; an error goes
    // back just when opening the address was tried and failed.
    if (!ctx->platform) co_return Json(nullptr);
    auto opened = ctx->platform->open_url(m_state->host->website());
    if (!opened) co_return qf::fail(opened.error());
    co_return Json(nullptr);
}

}  // namespace qf::updates
