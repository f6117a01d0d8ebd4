// The clipboard on GtkClipboard (the CLIPBOARD selection). GTK may only be
// used on the UI thread, so every step that touches it runs there: at once
// when called on it, else posted to its loop and waited for. With no UI
// thread named (no loop will ever run) a call fails at once rather than
// touching GTK on the caller's thread.

#include <gtk/gtk.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "linux_platform_impl.hpp"
#include "qf/glib.hpp"

namespace qf::linux_impl {
namespace {

// The largest picture accepted: its RGBA pixels at 4 bytes each.
constexpr std::uint64_t k_max_picture_bytes = 512ull * 1024 * 1024;

const char* const k_not_supported =
    "The selected clipboard is not supported with the current system configuration.";
const char* const k_not_converted =
    "The image or the text that was about the be transferred to/from the clipboard could not be "
    "converted to the appropriate format.";
const char* const k_place_text_failed =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";
const char* const k_ui_silent = "Unknown error while interacting with the clipboard: the window thread didn't answer";

// Runs `work` on the UI thread and waits for it at most 10 seconds; none
// when it didn't run in time (or there is no UI thread).
template <class R>
std::optional<R> on_ui_thread(std::function<R()> work) {
    return glib::wait_on_ui([work = std::move(work)] {
        glib::assert_ui_thread("the clipboard");
        return work();
    });
}

Result<void> ui_result(std::optional<Result<void>> answer) {
    if (!answer) return fail(k_ui_silent);
    return *answer;
}

GtkClipboard* desktop_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

enum Info : guint {
    k_info_text = 1,
    k_info_html,
    k_info_secret_hint,
    k_info_uri_list,
    k_info_copied_files,
    k_info_placeholder,
};

// What this app offers while it owns the clipboard.
struct Offer {
    std::string text;
    std::string html;
    std::vector<std::string> uris;
};

void give_offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto& offer = *static_cast<const Offer*>(owner);
    GdkAtom target = gtk_selection_data_get_target(data);
    auto put = [&](const std::string& bytes) {
        gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(bytes.data()),
                               static_cast<gint>(bytes.size()));
    };
    switch (info) {
        case k_info_text:
            gtk_selection_data_set_text(data, offer.text.data(), static_cast<gint>(offer.text.size()));
            break;
        case k_info_html:
            put(offer.html);
            break;
        case k_info_secret_hint:
            put("secret");
            break;
        case k_info_uri_list: {
            std::string list;
            for (const auto& uri : offer.uris) list += uri + "\r\n";
            put(list);
            break;
        }
        case k_info_copied_files: {
            std::string list = "copy";
            for (const auto& uri : offer.uris) list += "\n" + uri;
            put(list);
            break;
        }
        default:
            break;
    }
}

void drop_offer(GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }

// Takes the clipboard with the given targets; the old content, ours or
// another program's, is gone afterwards. On the UI thread.
bool own_clipboard(GtkClipboard* clipboard, GtkTargetList* targets, std::unique_ptr<Offer> offer) {
    gint count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
    const gboolean ok =
        gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), glib::guarded<&give_offer>,
                                    glib::guarded<&drop_offer>, offer.get());
    gtk_target_table_free(table, count);
    gtk_target_list_unref(targets);
    if (ok) offer.release();  // now freed by drop_offer
    return ok;
}

enum class TextKind { plain, sensitive, html };

Result<void> place_text(const std::string& text, const std::string& html, TextKind kind) {
    // Everything the UI step uses is its own copy: after a time-out it may
    // still run when this call has long returned.
    return ui_result(on_ui_thread<Result<void>>([text, html, kind]() -> Result<void> {
        GtkClipboard* clipboard = desktop_clipboard();
        if (!clipboard) return fail(k_not_supported);
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(targets, k_info_text);
        if (kind == TextKind::html) gtk_target_list_add(targets, gdk_atom_intern_static_string("text/html"), 0, k_info_html);
        // Clipboard managers and history tools skip content offered with
        // this hint; the password managers' convention.
        if (kind == TextKind::sensitive)
            gtk_target_list_add(targets, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0,
                                k_info_secret_hint);
        auto offer = std::make_unique<Offer>();
        offer->text = text;
        offer->html = html;
        if (!own_clipboard(clipboard, targets, std::move(offer))) {
            // Never leave a secret behind that isn't marked as one.
            if (kind == TextKind::sensitive) gtk_clipboard_clear(clipboard);
            return fail(k_place_text_failed);
        }
        // Plain content may outlive the app in a clipboard manager; a secret
        // is never handed over for keeping.
        if (kind != TextKind::sensitive) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    }));
}

// Width and height from a PNG's header, before anything is decoded.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& png) {
    static const std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 24 || std::memcmp(png.data(), k_signature, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
               (std::uint32_t(png[at + 2]) << 8) | std::uint32_t(png[at + 3]);
    };
    return std::make_pair(be32(16), be32(20));
}

// The picture as 8-bit RGBA, or the decoder's words.
Result<glib::Ref<GdkPixbuf>> decode_png(const std::vector<std::uint8_t>& png) {
    if (auto size = png_size(png)) {
        if (std::uint64_t(size->first) * size->second * 4 > k_max_picture_bytes)
            return fail("The picture is too large to copy.");
    }
    glib::Error error;
    glib::Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", error.out()));
    if (!loader) return fail(error.message("PNG pictures can't be read here."));
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out());
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
    if (!written || !closed) return fail(error.message("The picture couldn't be read."));
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    glib::Ref<GdkPixbuf> rgba(decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr);
    if (!rgba) return fail("The picture couldn't be read.");
    return rgba;
}

}  // namespace

Result<void> LinuxPlatform::copy_text(const std::string& text) {
    return place_text(text, std::string(), TextKind::plain);
}

Result<void> LinuxPlatform::copy_sensitive_text(const std::string& text) {
    return place_text(text, std::string(), TextKind::sensitive);
}

Result<void> LinuxPlatform::copy_html(const std::string& html, const std::string& plain_text) {
    return place_text(plain_text, html, TextKind::html);
}

Result<void> LinuxPlatform::copy_image(const std::vector<std::uint8_t>& png) {
    auto decoded = decode_png(png);
    if (!decoded) return fail(decoded.error());
    // The clipboard takes its own reference; ours goes with the last holder
    // of the UI step, which may run late.
    auto picture = std::make_shared<glib::Ref<GdkPixbuf>>(std::move(*decoded));
    return ui_result(on_ui_thread<Result<void>>([picture]() -> Result<void> {
        GtkClipboard* clipboard = desktop_clipboard();
        if (!clipboard) return fail(k_not_supported);
        gtk_clipboard_set_image(clipboard, picture->get());
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    }));
}

Result<void> LinuxPlatform::copy_files(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return fail("Nothing to copy.");
    for (const auto& path : paths) {
        if (reported_missing(path)) return fail(fill("{} isn't there any more.", path.string()));
    }
    std::vector<std::string> uris;
    for (const auto& path : paths) {
        std::error_code ec;
        const auto full = std::filesystem::canonical(path, ec);
        if (!ec) uris.push_back(file_uri(full));
    }
    if (uris.empty()) return fail(k_not_converted);
    return ui_result(on_ui_thread<Result<void>>([uris]() -> Result<void> {
        GtkClipboard* clipboard = desktop_clipboard();
        if (!clipboard) return fail(k_not_supported);
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, k_info_uri_list);
        gtk_target_list_add(targets, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0,
                            k_info_copied_files);
        auto offer = std::make_unique<Offer>();
        offer->uris = uris;
        if (!own_clipboard(clipboard, targets, std::move(offer)))
            return fail("Unknown error while interacting with the clipboard: SetClipboardData failed with error");
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    }));
}

Result<void> LinuxPlatform::clear_clipboard() {
    return ui_result(on_ui_thread<Result<void>>([]() -> Result<void> {
        GtkClipboard* clipboard = desktop_clipboard();
        if (!clipboard) return fail(k_not_supported);
        // Clearing only gives up what this app owns, so take the clipboard
        // first: it then ends up with no owner and no content at all.
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add(targets, gdk_atom_intern_static_string("x-qf-nothing"), 0, k_info_placeholder);
        if (!own_clipboard(clipboard, targets, std::make_unique<Offer>()))
            return fail("Unknown error while interacting with the clipboard: failed to clear clipboard");
        gtk_clipboard_clear(clipboard);
        return {};
    }));
}

std::optional<std::string> LinuxPlatform::read_clipboard_text() {
    auto answer = on_ui_thread<std::optional<std::string>>([]() -> std::optional<std::string> {
        GtkClipboard* clipboard = desktop_clipboard();
        if (!clipboard) return std::nullopt;
        glib::Text text(gtk_clipboard_wait_for_text(clipboard));
        if (!text) return std::nullopt;
        return text.str();
    });
    if (!answer) return std::nullopt;
    return *answer;
}

}  // namespace qf::linux_impl
