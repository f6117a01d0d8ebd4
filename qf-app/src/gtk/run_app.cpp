// Start-up and the run loop: identity, folders, the one running copy, the
// Ctx, the modules, the page scheme, then the window shell's loop. After
// the loop is ready, the start-up task starts the modules in order and
// opens the main window.

#include <unistd.h>

#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include "qf/app/app_builder.hpp"
#include "qf/app/desktop_session.hpp"
#include "qf/app/pages.hpp"
#include "qf/app/opened_files.hpp"
#include "qf/app/quit.hpp"
#include "qf/app/selftest.hpp"
#include "qf/app/session_end.hpp"
#include "qf/app/shell.hpp"
#include "qf/app/shim.hpp"
#include "qf/app/single_instance.hpp"
#include "qf/app/transport.hpp"
#include "qf/app/tray.hpp"
#include "qf/app/window_host.hpp"
#include "message_box.hpp"
#include "qf/core_module.hpp"
#include "qf/ctx.hpp"
#include "qf/json_text.hpp"
#include "qf/linux_platform.hpp"
#include "qf/log.hpp"
#include "qf/testing.hpp"

namespace qf::app {

namespace {

// Set at start-up: whether "main" is to be shown (not after "--hidden",
// until a second copy asks), and whether closing it only hides it.
std::atomic<bool> g_show_main{true};
std::atomic<bool> g_keep_running{false};

void show_main_window(Host& host) {
    WindowOpenOptions show;
    show.show = ShowMode::focused;
    host.open_window("main", show);
}

Task<Result<void>> start_module(std::shared_ptr<Module> module) {
    try {
        co_return co_await module->start();
    } catch (const std::exception& e) {
        co_return qf::fail(e.what());
    }
}

// Runs once, when the loop is ready.
Task<void> start_up_task(std::shared_ptr<Ctx> ctx, std::shared_ptr<WindowHost> host) {
    if (auto registry = ctx->registry->shared()) {
        for (const auto& module : registry->modules) {
            auto started = co_await start_module(module);
            if (!started) qf::log("app", qf::fill("{} didn't start: {}", module->name(), started.error()));
        }
    }
    const bool show = g_show_main.load();
    WindowOpenOptions options;
    options.show = show ? ShowMode::focused : ShowMode::hidden;
    host->open_window("main", options);
    // A second copy that asked while "main" opened hidden shows it now.
    if (!show && g_show_main.load() && host->is_window_open("main")) show_main_window(*host);
    start_power_watcher(ctx, [ctx](std::function<void()> done) { end_session(ctx, std::move(done)); });
    hand_over_command_line_files(ctx, process_arguments());
    if (ctx->paths.selftest_root) start_selftest_run(ctx, host);
}

void bring_main_forward(Host& host) {
    g_show_main.store(true);
    if (host.is_window_open("main")) show_main_window(host);
}

// The running copy hears second copies on a thread of its own.
void start_second_copy_listener(std::shared_ptr<InstanceClaim> claim, std::filesystem::path handoff,
                                std::shared_ptr<Ctx> ctx) {
    std::thread(listen_for_second_copy, std::move(claim), [ctx, handoff] {
        auto files = read_handed_files(handoff);
        // A copy that is leaving doesn't come forward again: the asking copy
        // hears so, waits for this one to end and runs itself.
        if (process_quit().leaving_or_done()) return false;
        bring_main_forward(*ctx->host);
        deliver_opened_files(std::move(files));
        return true;
    }).detach();
}

}  // namespace

Result<void> run_app(AppInfo given, AppBuilder builder, ModuleMaker make_modules) {
    const AppInfo info = install_app_info(std::move(given));
    const auto args = process_arguments();
    const bool hidden = has_hidden_flag(args);

    auto found = find_app_paths(info);
    if (!found) return qf::fail(found.error());
    const AppPaths paths = *found;

    // One copy per user session (per self-test root under a self-test).
    auto folder = instance_folder();
    if (!folder) return qf::fail(folder.error());
    InstanceNames names{*folder, instance_base_name(info.identifier, paths.selftest_root)};
    // Files named on the command line only matter to an app that opens
    // files, and then only for a second copy (the running one reads its
    // command line again when it is ready).
    const auto handoff = paths.userData / "opening";
    ClaimOptions claim_options{.hidden = hidden, .files = {}, .handoff_folder = handoff};
    if (!hidden && builder.on_open_file) claim_options.files = command_line_files(args);
    auto claimed = claim_single_instance(names, std::move(claim_options));
    if (!claimed) return qf::fail(claimed.error());
    if (std::holds_alternative<ThisCopyEnds>(*claimed)) return {};
    auto claim = std::get<ThisCopyRuns>(*claimed).claim;
    process_quit().update_links(QuitLinks{.state_changed = [](QuitState s) {
        hold_leaving_mark(s == QuitState::leaving || s == QuitState::done);
    }});

    std::error_code ec;
    std::filesystem::create_directories(paths.userData, ec);
    if (ec) return qf::fail(qf::fill("{}: {}", paths.userData.string(), ec.message()));
    g_show_main.store(!hidden);
    g_keep_running.store(builder.keep_running);

    auto runtime = std::make_shared<Runtime>();
    if (builder.before_start) {
        auto hook = std::move(builder.before_start);
        auto ready = asio::co_spawn(runtime->executor(), hook(paths), asio::use_future).get();
        if (!ready) return qf::fail(ready.error());
    }
    if (builder.on_open_file) make_opened_files_queue(std::move(builder.on_open_file));
    process_quit().set_quit_hooks(builder.before_quit, builder.busy_reason);

    auto pages = std::make_shared<PageSet>();
    pages->embedded = builder.pages;
    pages->files = std::move(builder.page_files);
    pages->preload = builder.preload;

    const bool selftest = paths.selftest_root.has_value();
    WindowHostConfig config;
    config.selftest = selftest;
    config.kinds = build_window_kinds(info.name, builder.window_kinds);
    config.scheme = info.scheme;
    config.shim = std::string(page_shim_text());
    config.preload = pages->preload;
    config.page_scripts = std::move(builder.page_scripts);
    config.selftest_script = std::string(shim_script("selftest.js").value_or(std::string_view()));
    config.incognito_pages = builder.incognito_pages;
    config.warm_page_process = true;
    if (!builder.window_icon.empty()) {
        if (auto png = pages->find(builder.window_icon)) config.icon_png = std::string(*png);
        if (config.icon_png.empty()) qf::log("app", qf::fill("the window icon {} isn't among the page files", builder.window_icon));
    }
    auto host = new_window_host(std::move(config));

    auto events = new_event_bus(host);
    auto notes = std::make_shared<AppNotes>();
    notes->connect(events);
    Json defaults = default_settings();
    if (builder.default_settings_object.is_object() && !builder.default_settings_object.empty())
        defaults = merge_json(std::move(defaults), builder.default_settings_object);
    auto settings = open_settings(paths, std::move(defaults), notes);

    auto ctx = std::make_shared<Ctx>();
    ctx->runtime = runtime;
    ctx->info = info;
    ctx->version = info.version;
    ctx->paths = paths;
    ctx->settings = settings;
    ctx->events = events;
    ctx->notes = notes;
    ctx->file_roots = std::make_shared<FileRoots>();
    ctx->host = host;
    if (selftest) {
        ctx->platform = std::make_shared<FakePlatform>(*paths.selftest_root / "trash");
        ctx->secrets = std::make_shared<FakeSecrets>();
    } else {
        ctx->platform = new_linux_platform(LinuxPlatformOptions{.trash = {}, .open_with = gtk_open_with_chooser()});
        ctx->secrets = new_linux_secrets();
    }
    ctx->busy = std::make_shared<BusyFlags>();
    ctx->registry = std::make_shared<RegistrySlot>();

    if (builder.layout_moves) run_layout_moves(*ctx, builder.layout_moves(*ctx));

    std::vector<std::shared_ptr<Module>> modules;
    modules.push_back(std::make_shared<CoreModule>(ctx, std::move(builder.setting_hooks), std::move(builder.link_filter),
                                                   std::move(builder.settings_patch_hook)));
    if (make_modules)
        for (auto& m : make_modules(ctx)) modules.push_back(std::move(m));
    if (auto registered = register_modules(*ctx->registry, std::move(modules)); !registered)
        return qf::fail(registered.error());

    TransportLinks transport_links;
    transport_links.ctx = ctx;
    transport_links.pages = pages;
    transport_links.channels = host;
    if (selftest) {
        transport_links.test_commands = [ctx, host](Args args) { return handle_test_command(ctx, host, std::move(args)); };
    }
    auto transport = std::make_shared<PageTransport>(std::move(transport_links));

    // The File menu, menu text and handler have nowhere to go: no menu bar.
    auto shell = new_gtk_shell(info.identifier, info.name);
    if (!shell) return qf::fail(qf::fill("{} can't open a window: there's no display to show it on.", info.name));
    shell->register_page_scheme(info.scheme, transport);

    auto exit_code = std::make_shared<std::atomic<int>>(0);
    process_quit().update_links(QuitLinks{.end_app_shell = [host, shell, exit_code](int code) {
        exit_code->store(code);
        host->set_exiting();
        shell->quit_loop();
    }});

    WindowHostLinks links;
    links.ctx = ctx;
    links.keep_running = [] { return g_keep_running.load(); };
    links.start_quit = [ctx] { process_quit().start_quit(ctx); };
    links.window_destroyed = [transport](const std::string& label) { transport->drop_request_queue(label); };
    attach_window_host(host, shell, std::move(links));
    host->set_theme(settings->text_at("/theme"));
    join_desktop_session(info.identifier, SessionLinks{
                                              .busy_reason = [ctx] { return process_quit().current_busy_reason(ctx); },
                                              .save_settings = [ctx] { save_json_files_at_quit(*ctx); },
                                          });
    // A stop asked by the system (SIGTERM, SIGHUP) goes through the quit, so
    // a change younger than the save delay is still written.
    quit_on_signals([ctx] { process_quit().start_quit(ctx); });

    SelftestLinks test_links;
    test_links.run_quit_sequence = [ctx](int code) {
        asio::co_spawn(ctx->runtime->executor(), process_quit().run_quit_sequence(ctx, code), asio::detached);
    };
    test_links.quit_from_ui = [ctx] { process_quit().start_quit(ctx); };
    test_links.deliver_opened_files = [](std::vector<std::filesystem::path> files) {
        deliver_opened_files(std::move(files));
    };
    test_links.simulate_power_event = [](const std::string& word) { return simulate_power_event(word); };
    test_links.keep_screen_awake = [host](bool on) { host->keep_screen_awake(on); };
    test_links.apply_dock_visible = [host](bool visible) { host->apply_dock_visible(visible); };
    set_selftest_links(std::move(test_links));

    set_show_main_for_files([host] { bring_main_forward(*host); });
    start_second_copy_listener(claim, handoff, ctx);

    // A self-test shows a tray icon only when it runs where it can be seen.
    shell->when_loop_ready([ctx, host, shell, tray = std::move(builder.tray)] {
        if (tray && (!ctx->paths.selftest_root || std::getenv("QF_SELFTEST_VISIBLE"))) {
            auto made = shell->make_tray_icon(*tray, tray_event_handler(ctx, tray->menu));
            if (!made) qf::log("app", qf::fill("no icon in the menu bar: {}", made.error()));
        }
        asio::co_spawn(ctx->runtime->executor(), start_up_task(ctx, host), asio::detached);
    });
    shell->run_loop();

    // The loop ends only through the quit, which asked for it with its code.
    save_json_files_at_quit(*ctx);
    claim->remove_own_files();
    // The pages are done with: their processes would otherwise linger about
    // a second after us until they notice we are gone. The network process,
    // which keeps the pages' stored data, is left to end by itself.
    end_child_programs({"webkitwebprocess"});
    end_process(exit_code->load());
}

int run_app_main(AppInfo info, AppBuilder builder, ModuleMaker make_modules) {
    const std::string name = info.name;
    auto started = run_app(std::move(info), std::move(builder), std::move(make_modules));
    if (started) return 0;
    qf::log("app", qf::fill("{} couldn't start: {}", name, started.error()));
    // A self-test run never waits on a dialog: QF_SELFTEST present with any
    // value, or QX_SELFTEST naming a root.
    const char* other = std::getenv("QX_SELFTEST");
    const bool selftest = std::getenv("QF_SELFTEST") || (other && *other);
    if (!selftest) show_message_box(qf::fill("{} couldn't start", name), started.error());
    return 1;
}

}  // namespace qf::app
