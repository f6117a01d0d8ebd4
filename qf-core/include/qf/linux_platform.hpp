#pragma once
// The Linux desktop's Platform and Secrets: GIO for the trash, opening and
// D-Bus services, GTK for the clipboard, an XDG autostart entry for start at
// login, and the Secret Service for secrets. Only factories here; the types
// behind them stay in qf-core/src/linux.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qf/common.hpp"
#include "qf/platform.hpp"
#include "qf/secrets.hpp"

namespace qf {

// The shared Platform for the Ctx. Its clipboard calls run on the UI thread
// (the one the window shell names before its loop runs); from any other
// thread they are posted to that loop and waited for at most 10 seconds, and
// before any UI thread is named they fail at once. Call them from the
// blocking pool, never from a runtime worker.
std::shared_ptr<Platform> new_linux_platform();

// How a file goes to the trash; answers the GIO error code and its message
// on failure. Replaceable so that a file system without a trash can be
// stood in for in tests.
struct TrashFailure {
    int code = 0;  // a GIOErrorEnum value
    std::string message;
};
using TrashFunction = std::function<tl::expected<void, TrashFailure>(const std::filesystem::path&)>;

// Offers the desktop's "open with" chooser for a file that no app opens by
// default; answers once the chooser is shown (the person's choice then
// opens the file), or why it can't be. The platform layer has no windows of
// its own, so the window shell gives it this.
using OpenWithChooser = std::function<Result<void>(const std::filesystem::path& path)>;

struct LinuxPlatformOptions {
    TrashFunction trash;         // empty: g_file_trash
    OpenWithChooser open_with;   // empty: a file no app opens fails
};
std::shared_ptr<Platform> new_linux_platform(LinuxPlatformOptions options);

// The Secrets for the Ctx, on the Secret Service, with the schema
// "<app identifier>.Secret" and the app's display name as its "app".
std::shared_ptr<Secrets> new_linux_secrets();
std::shared_ptr<Secrets> new_linux_secrets(std::string schema_name, std::string app_name);

// The Exec line value of a desktop entry that runs `program` with `args`:
// each word quoted where needed and escaped by the Desktop Entry rules, so
// no argument can change what is run.
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

// Where the autostart entry lives: $XDG_CONFIG_HOME/autostart/<id>.desktop.
std::filesystem::path autostart_entry_path();

// Whether `text` has a scheme of two or more ASCII letters, digits, "+",
// "-" or "." before its first ":".
bool has_link_scheme(const std::string& text);

}  // namespace qf
