/*
 * Starts the desktop program and describes it: its name and version, its windows, its menu entry
 * and its updates page. product_main first gives the updater's command a chance to run and returns
 * its code at once if there was one. Otherwise it makes the AppContext on a separate thread, fills
 * an AppBuilder with the embedded pages and the text of bridge.js, and hands the builder to
 * run_app_main along with a function that makes the modules. The hooks those modules need are
 * copied out before the builder is moved away.
 */
#include <gadgets/product.hpp>
#include <gadgets/product_modules.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <pthread.h>
#include <thread>
#include <utility>

#include <qf/common.hpp>
#include <qf/log.hpp>
#include <qf/updates/installer.hpp>
#include <qf/updates/page_parts.hpp>

QF_DECLARE_EMBEDDED(partwise_pages)
QF_DECLARE_EMBEDDED(partwise_preload)

namespace gadgets {

qf::AppInfo product_info() { return qf::make_app_info(k_product_name, k_product_id, k_product_version); }

AppContext make_app_context() {
    return AppContext{
        .product_name = k_product_name,
        .identifier = qf::fill("local.quillfen.{}", k_product_id),
        .version = k_product_version,
        .description = "Paste a video of something cool. Get the parts to build it.",
        .package_name = "gadgets-app",
        .icon_name = "logo-light.png",
    };
}

qf::app::AppBuilder product_builder(qf::app::EmbeddedTable pages, std::string preload) {
    qf::app::AppBuilder builder(pages, std::move(preload));

    qf::app::WindowKind main = qf::app::default_window_kind(k_product_name);
    main.page = "index.html";
    main.window_title = k_product_name;
    main.window_size = {1240, 800};
    main.smallest_size = qf::app::Size{680, 560};
    main.button_point = qf::Point{18, 28};
    main.bar_height = 52;
    main.background = {qf::app::WindowBackground::Type::colours, 0xE8EFF2, 0x111111};
    builder.add_window_kind("main", main);

    qf::app::WindowKind print = qf::app::window_kind("print.html", "Print", 816, 1056, 400, 400);
    print.button_point.reset();
    print.background = {qf::app::WindowBackground::Type::colours, 0xFFFFFF, 0xFFFFFF};
    builder.add_window_kind("print", print);

    builder.add_menu_item("File", "new", "New Gadget");
    // Only the updates module writes "updateCheck"; a page's patch never does.
    builder.add_setting_hook("updateCheck", [](const qf::Json&) -> std::optional<qf::Json> { return std::nullopt; });
    qf::updates::add_updates_page_parts(builder);
    return builder;
}

namespace {

// Copies the bytes into a string of its own. A name the table doesn't have gives an empty string,
// so a missing bridge.js is not reported here.
std::string embedded_text(qf::app::EmbeddedTable table, std::string_view name) {
    const auto* f = qf::app::find_embedded(table, name);
    return f ? std::string(f->bytes) : std::string();
}

// The shell description is made on a thread of its own with a roomy stack;
// a failure there ends the process with exit code 101, as a crash would.
struct ContextJob {
    AppContext context;
    // Set only after context is assigned, so an exception in between leaves it false.
    bool made = false;
};

AppContext app_context_on_own_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8388608 bytes, or 8 MiB.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        auto* job = static_cast<ContextJob*>(arg);
        // An exception that left the thread's start function would end the program through
        // std::terminate, so it stops here and made tells the caller.
        try {
            job->context = make_app_context();
            job->made = true;
        } catch (...) {
            // Left unmade: the caller ends the process.
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &job) != 0) {
        pthread_attr_destroy(&attr);
        std::exit(101);
    }
    pthread_attr_destroy(&attr);
    // job lives in this stack frame and the thread writes to it, so the join has to come before
    // made is read or the function returns.
    pthread_join(thread, nullptr);
    if (!job.made) std::exit(101);
    return std::move(job.context);
}

}  // namespace

int product_main() {
    // The updater runs this program to look at a downloaded package and to
    // put it in place; neither needs a window or a second look at the rest.
    {
        std::error_code ec;
        // This form reports through ec instead of throwing; if the link can't be read, own is an
        // empty path.
        const auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
        qf::updates::UpdateCommandOptions update{product_info().folder_name,
                                                 std::string(qf::updates::pinned_publisher_key()), own};
        if (auto code = qf::updates::run_update_command(qf::app::process_arguments(), update)) return *code;
    }
    const AppContext context = app_context_on_own_thread();
    auto builder = product_builder(qf::app::embedded::partwise_pages(),
                                   embedded_text(qf::app::embedded::partwise_preload(), "bridge.js"));
    builder.window_icon = context.icon_name;
    // The lambda copies both hooks now, because builder is moved into run_app_main below and its
    // members can't be relied on after that.
    auto make_modules = [before_quit = builder.before_quit, busy_reason = builder.busy_reason](std::shared_ptr<qf::Ctx> ctx) {
        return product_modules(std::move(ctx), before_quit, busy_reason);
    };
    return qf::app::run_app_main(product_info(), std::move(builder), std::move(make_modules));
}

}  // namespace gadgets
