// Desktop notifications over D-Bus, and start at login as an XDG autostart
// entry.

#include <gio/gio.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "linux_platform_impl.hpp"
#include "qf/glib.hpp"
#include "qf/app_info.hpp"
#include "qf/files.hpp"
#include "qf/log.hpp"

namespace qf {

namespace {

// A string value of a desktop entry: backslash, line breaks and tabs as
// escapes, so a value always stays on its one line.
std::string entry_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// One word of an Exec command before the value escaping: quoted when it
// holds a reserved character (or is empty), with the characters that keep
// their meaning inside quotes escaped; "%" doubled so no word is read as a
// field code.
std::string exec_word(std::string_view word, bool always_quote) {
    static constexpr std::string_view k_reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = always_quote || word.empty();
    for (char c : word) {
        if (k_reserved.find(c) != std::string_view::npos) quote = true;
    }
    std::string out;
    if (quote) out += '"';
    for (char c : word) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

bool has_unwritable_char(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\n' && c != '\t' && c != '\r') || b == 0x7F) return true;
    }
    return false;
}

std::filesystem::path config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config";
    return std::filesystem::path(g_get_home_dir()) / ".config";
}

std::string login_setting_failed(int code) {
    return fill("Windows wouldn't change the start-at-login setting ({}).", code);
}

}  // namespace

std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
    std::string command = exec_word(program, true);
    for (const auto& arg : args) command += " " + exec_word(arg, false);
    return entry_value(command);
}

std::filesystem::path autostart_entry_path() {
    return config_home() / "autostart" / (app_info().identifier + ".desktop");
}

namespace linux_impl {

namespace {

std::string notification_body_markup(std::string_view body) {
    // Servers that speak markup read the body as it; the person's text
    // stays text, whatever angle brackets or ampersands it holds.
    return glib::Text(g_markup_escape_text(body.data(), static_cast<gssize>(body.size()))).str();
}

}  // namespace

void LinuxPlatform::notify(const std::string& title, const std::string& body) {
    glib::Error error;
    glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        log("notify", error.message(""));
        return;
    }
    const AppInfo& info = app_info();
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    // The desktop entry's name (without ".desktop"), so the server shows the
    // app's own name and icon and groups its notifications.
    if (!info.identifier.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(info.identifier.c_str()));
    const std::string marked = notification_body_markup(body);
    const gchar* no_actions[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss^asa{sv}i)", info.name.c_str(), 0u, "", title.c_str(), marked.c_str(), no_actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
    if (reply)
        g_variant_unref(reply);
    else
        log("notify", error.message(""));
}

bool LinuxPlatform::starts_at_login() {
    std::error_code ec;
    return std::filesystem::is_regular_file(autostart_entry_path(), ec) &&
           ::access(autostart_entry_path().c_str(), R_OK) == 0;
}

Result<void> LinuxPlatform::set_start_at_login(bool on, const std::vector<std::string>& args) {
    const std::filesystem::path entry = autostart_entry_path();
    if (!on) {
        std::error_code ec;
        std::filesystem::remove(entry, ec);
        if (ec) return fail(login_setting_failed(ec.value()));
        return {};
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(system_error_text(ec.value()));
    // A control character can't be written into a desktop entry at all.
    for (const auto& arg : args) {
        if (has_unwritable_char(arg)) return fail(login_setting_failed(EINVAL));
    }
    if (has_unwritable_char(self.string())) return fail(login_setting_failed(EINVAL));

    const AppInfo& info = app_info();
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + entry_value(info.name) + "\n";
    text += "Exec=" + desktop_exec_line(self.string(), args) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    auto written = write_file_atomically(entry, text);
    if (!written) return fail(login_setting_failed(written.error().value()));
    return {};
}

}  // namespace linux_impl
}  // namespace qf
