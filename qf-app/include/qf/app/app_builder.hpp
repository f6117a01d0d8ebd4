#pragma once
// What an app built on the kit declares before it starts, and `run_app`,
// the app host's one entry point.
//
// The product fills an AppBuilder (its pages, window kinds, page scripts,
// settings rules and hooks) and calls run_app with its AppInfo and its
// module function. run_app makes sure one copy runs, builds the Ctx, the
// window host, the modules and the page scheme, and runs the event loop; it
// returns only for a second copy that has done its job (success) or a
// start-up step that failed (the sentence to show).
//
// Seams:
// - Self-test: under a self-test root ("QF_SELFTEST" / "QX_SELFTEST") the
//   Ctx gets the FakePlatform and FakeSecrets, the window host runs in test
//   mode, "$test" messages go to handle_test_command, the lifecycle calls
//   are given through set_selftest_links, and start_selftest_run is called
//   once the main window has been opened (qf/app/selftest.hpp).
// - Page files: the product embeds its page folder with
//   qf_embed_files(<program> <name> <folder>) (cmake/QfEmbed.cmake) and
//   passes qf::app::embedded::<name>() to the builder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qf/app_info.hpp"
#include "qf/common.hpp"
#include "qf/core_module.hpp"
#include "qf/host.hpp"
#include "qf/module.hpp"
#include "qf/moves.hpp"
#include "qf/app/embedded.hpp"
#include "qf/app/quit.hpp"
#include "qf/app/window_kinds.hpp"

namespace qf {
struct Ctx;
}

namespace qf::app {

// An item of the File menu. No menu bar is shown here, so nothing reads it.
struct FileMenuItem {
    std::string id;
    std::string label;
    std::string menu;
    std::optional<std::string> shortcut;
    std::optional<std::string> extra;
    Json value_a;
    Json value_b;
};

// The tray icon's menu: its items, asked each time it opens, and what to do
// with the id of the item picked.
struct TrayMenu {
    std::function<std::vector<MenuItem>(std::shared_ptr<Ctx>)> items;
    std::function<void(std::shared_ptr<Ctx>, std::string id)> picked;
};

// A tray icon (id "tray"), made when the loop is ready: its picture in
// 8-bit RGBA rows of `width` pixels, its tooltip and its optional menu.
// `template_image` changes nothing here.
struct TrayDeclaration {
    std::vector<std::uint8_t> rgba;
    std::string tooltip;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<TrayMenu> menu;
    bool template_image = false;
};

// Given the Ctx, the product's own modules in their order.
using ModuleMaker = std::function<std::vector<std::shared_ptr<Module>>(std::shared_ptr<Ctx>)>;
using BeforeStartHook = std::function<Task<Result<void>>(AppPaths paths)>;
using OpenFileHandler = std::function<void(std::shared_ptr<Ctx>, std::vector<std::filesystem::path>)>;
using LayoutMovesMaker = std::function<MovePlan(const Ctx&)>;

class AppBuilder {
public:
    // The embedded page files and the preload bridge text.
    AppBuilder(EmbeddedTable pages, std::string preload);

    // Each adds at the end and gives the builder back; none checks for
    // duplicates (a later window kind of the same name wins).
    AppBuilder& add_window_kind(std::string name, WindowKind kind);
    AppBuilder& add_menu_item(std::string menu, std::string id, std::string label,
                              std::optional<std::string> shortcut = std::nullopt);
    AppBuilder& add_page_script(std::string name, std::string script);
    AppBuilder& add_page_file(std::string name, std::string bytes);
    AppBuilder& add_setting_hook(std::string key, std::function<std::optional<Json>(const Json&)> hook);

    EmbeddedTable pages;
    std::string preload;
    std::vector<std::pair<std::string, std::string>> page_scripts;
    WindowKinds window_kinds;
    std::vector<FileMenuItem> menu_items;
    std::vector<std::pair<std::string, std::string>> page_files;
    std::vector<SettingHook> setting_hooks;
    LinkFilter link_filter;
    PatchHook settings_patch_hook;
    std::optional<std::string> menu_text;
    std::optional<TrayDeclaration> tray;
    Json default_settings_object = Json::object();
    std::function<void(std::shared_ptr<Ctx>, std::string)> menu_handler;
    BeforeQuitHook before_quit;
    BusyReasonHook busy_reason;
    LayoutMovesMaker layout_moves;
    BeforeStartHook before_start;
    OpenFileHandler on_open_file;
    bool keep_running = false;
    bool incognito_pages = false;
    // The app's icon for its windows: the name of a PNG among the page files
    // (embedded or added); empty: the desktop's default.
    std::string window_icon;
};

// Runs the app. Returns success only for a second copy that has asked the
// running one to show itself (or ends quietly); a failure is the sentence
// to show. The running copy never returns: the quit ends the process.
Result<void> run_app(AppInfo info, AppBuilder builder, ModuleMaker make_modules);

// run_app as a program's whole `main`: answers the exit code, 0 for a second
// copy that has done its job, 1 for a start that failed. A failed start is
// logged as "{name} couldn't start: {sentence}" and shown in a message box,
// except under a self-test root, where nothing may wait for a click.
int run_app_main(AppInfo info, AppBuilder builder, ModuleMaker make_modules);

// Whether "--hidden" is among the arguments (the program path included).
bool has_hidden_flag(const std::vector<std::string>& args);

// This process's command line, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

}  // namespace qf::app
