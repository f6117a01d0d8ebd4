// Trash, file manager, opening files and links, starting programs.

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "linux_platform_impl.hpp"
#include "qf/glib.hpp"
#include "qf/app_info.hpp"
#include "qf/log.hpp"

namespace qf {

namespace linux_impl {

namespace {

// Carries out the desktop actions on files, links and programs, mostly by turning a path into a
// file URI and handing it to GIO or to the file manager over D-Bus. Trashing and opening first
// check that the item exists, and hooks in m_options can replace the trash or offer a choice of
// apps. Revealing an item runs on a detached thread and can only log its failures, while the other
// actions return theirs to the caller. Programs are started directly from an argument vector, and
// their exit is collected later by the main loop.
tl::expected<void, TrashFailure> gio_trash(const std::filesystem::path& path) {
    glib::Ref<GFile> file(g_file_new_for_path(path.c_str()));
    glib::Error error;
    if (g_file_trash(file.get(), nullptr, error.out())) return {};
    TrashFailure failure;
    // Error codes have meaning only within their domain. Another domain's number could equal
    // G_IO_ERROR_NOT_SUPPORTED, which move_to_trash treats specially, so foreign errors become the
    // general failure code.
    failure.code = error && error.get()->domain == G_IO_ERROR ? error.get()->code : G_IO_ERROR_FAILED;
    failure.message = error.message();
    return tl::unexpected(std::move(failure));
}

// Opens a URI with the desktop's default application for it.
Result<void> launch_default(const std::string& uri, glib::Error& error) {
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
    return fail(error.message());
}

Result<void> launch_default(const std::string& uri) {
    glib::Error error;
    return launch_default(uri, error);
}

// Asks the file manager to show the item selected in its folder.
Result<void> select_in_file_manager(const std::string& uri) {
    glib::Error error;
    glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return fail(error.message());
    const gchar* uris[] = {uri.c_str(), nullptr};
    // Waits at most 10 seconds for the answer. The call takes over the floating argument tuple, so
    // only the reply needs releasing.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out());
    if (!reply) return fail(error.message());
    g_variant_unref(reply);
    return {};
}

// `absolute` is made on the caller's thread, against the current folder
// of the moment of the call.
void reveal(std::filesystem::path absolute) {
    auto selected = select_in_file_manager(file_uri(absolute));
    if (selected) return;
    const std::filesystem::path parent = absolute.parent_path();
    // "/" is its own parent and a lone relative name has an empty one; in both cases there is no
    // folder to fall back on, so the first failure is logged.
    if (parent.empty() || parent == absolute) {
        log("reveal", selected.error());
        return;
    }
    auto opened = launch_default(file_uri(parent));
    if (!opened) log("reveal", opened.error());
}

void reap_child(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

// The errno behind a failed start, so the caller gets the system's words;
// 0 when the failure wasn't one of exec's own.
int spawn_errno(const GError* error) {
    // Codes from other error domains would be misread by the switch below. With 0, launch falls
    // back to GLib's message.
    if (!error || error->domain != G_SPAWN_ERROR) return 0;
    switch (error->code) {
        case G_SPAWN_ERROR_FORK: return ENOMEM;
        case G_SPAWN_ERROR_ACCES: return EACCES;
        case G_SPAWN_ERROR_PERM: return EPERM;
        case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
        case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
        case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
        case G_SPAWN_ERROR_NOENT: return ENOENT;
        case G_SPAWN_ERROR_NOMEM: return ENOMEM;
        case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
        case G_SPAWN_ERROR_LOOP: return ELOOP;
        case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
        case G_SPAWN_ERROR_IO: return EIO;
        case G_SPAWN_ERROR_NFILE: return ENFILE;
        case G_SPAWN_ERROR_MFILE: return EMFILE;
        case G_SPAWN_ERROR_INVAL: return EINVAL;
        case G_SPAWN_ERROR_ISDIR: return EISDIR;
        case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
        default: return 0;
    }
}

}  // namespace

std::string system_error_text(int code) {
    return fill("{} (os error {})", std::generic_category().message(code), code);
}

// Because links are followed, a link whose target is gone counts as missing. A path that runs
// through a plain file, such as "a/b" where "a" is a file, counts too; a refused permission
// doesn't.
bool reported_missing(const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!ec) return !std::filesystem::exists(st);
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

std::string file_uri(const std::filesystem::path& path) {
    glib::Ref<GFile> file(g_file_new_for_path(path.c_str()));
    return glib::Text(g_file_get_uri(file.get())).str();
}

Result<void> LinuxPlatform::move_to_trash(const std::filesystem::path& path) {
    if (reported_missing(path)) return fail(fill("{} isn't there any more.", path.string()));
    auto trashed = m_options.trash ? m_options.trash(path) : gio_trash(path);
    const std::string cant_go =
        fill("{} can't go to the Recycle Bin, so {} left it where it is.", path.string(), app_info().name);
    if (!trashed) {
        // A file system without a trash: the item stays, as it would on a
        // drive without a Recycle Bin.
        if (trashed.error().code == G_IO_ERROR_NOT_SUPPORTED) return fail(cant_go);
        return fail(fill("Windows couldn't move it to the Recycle Bin: {}", trashed.error().message));
    }
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // Success from the trash isn't taken at its word: if the path can still be queried without an
    // error, something is still there and the caller is told so.
    if (!ec) return fail(cant_go);
    return {};
}

void LinuxPlatform::show_in_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    try {
        // The file manager may take seconds to answer, so the caller doesn't wait. The thread owns
        // its copy of the path and uses nothing of this object, which may be gone before it ends.
        // Starting a thread can throw, hence the catch.
        std::thread(reveal, std::move(absolute)).detach();
    } catch (const std::system_error& e) {
        log("reveal", e.what());
    }
}

namespace {

// Whether the desktop names an app that opens this file by default.
bool has_default_app(const std::filesystem::path& path) {
    glib::Ref<GFile> file(g_file_new_for_path(path.c_str()));
    glib::Ref<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    if (!type) return true;  // can't tell: the launch's own words stand
    // FALSE also accepts apps that take only local paths, not URIs. The type string belongs to
    // info, which therefore has to live until this call is done.
    glib::Ref<GAppInfo> app(g_app_info_get_default_for_type(type, FALSE));
    return static_cast<bool>(app);
}

}  // namespace

Result<void> LinuxPlatform::open_path(const std::filesystem::path& path) {
    if (reported_missing(path)) return fail(fill("{} isn't there any more.", path.string()));
    glib::Error error;
    auto opened = launch_default(file_uri(path), error);
    // The chooser comes up only when the launch failed, a chooser was supplied and no default app
    // exists. If an app exists but didn't start, its error goes back unchanged.
    if (opened || !m_options.open_with || has_default_app(path)) return opened;
    // No app opens this kind of file: the person picks one.
    auto offered = m_options.open_with(path);
    if (offered) return {};
    log("files", fill("no chooser of apps for {}: {}", path.string(), offered.error()));
    // The caller gets the launch's failure, not the chooser's, which is only logged.
    return opened;
}

Result<void> LinuxPlatform::open_url(const std::string& url) {
    if (!has_link_scheme(url)) return fail(fill("{} isn't a link.", url));
    return launch_default(url);
}

Result<void> LinuxPlatform::launch(const std::filesystem::path& program,
                                   const std::vector<std::filesystem::path>& files) {
    // An argument vector, never a command line: no shell ever sees a path.
    std::vector<std::string> words;
    words.push_back(program.string());
    for (const auto& f : files) words.push_back(f.string());
    std::vector<gchar*> argv;
    // The pointers lead into the strings in words, so that vector must be complete before this
    // loop: adding to it later could move the strings and leave argv dangling.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    GPid pid = 0;
    glib::Error error;
    // A bare program name is looked up in PATH. G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the
    // watch below to collect; without it the pid couldn't be watched.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_CHILD_INHERITS_STDIN);
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, error.out())) {
        const int code = spawn_errno(error.get());
        return fail(code ? system_error_text(code) : error.message());
    }
    // The child stays ours; its exit is collected by the main loop.
    g_child_watch_add(pid, glib::guarded<&reap_child>, nullptr);
    return {};
}

}  // namespace linux_impl

bool has_link_scheme(const std::string& text) {
    const auto colon = text.find(':');
    // At least two characters must precede the colon, so a drive path like "C:\x" (colon at 1) is
    // no link, while "mailto:someone" (colon at 6) is. No slashes are required after the colon.
    if (colon == std::string::npos || colon < 2) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::shared_ptr<Platform> new_linux_platform() { return new_linux_platform(LinuxPlatformOptions{}); }

std::shared_ptr<Platform> new_linux_platform(LinuxPlatformOptions options) {
    return std::make_shared<linux_impl::LinuxPlatform>(std::move(options));
}

}  // namespace qf
