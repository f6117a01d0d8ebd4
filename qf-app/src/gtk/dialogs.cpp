// File windows, popup menus and questions on GTK. Each is started on the UI
// thread and answers through a Reply when the person is done, so none of
// them holds the UI thread. In a self-test the FakeHost answers instead and
// nothing is shown.

#include <memory>
#include <string>
#include <vector>

#include "person_answer.hpp"
#include "qf/app/host_forms.hpp"
#include "qf/app/tray.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"
#include "qf/log.hpp"
#include "qf/testing.hpp"
#include "ui.hpp"

namespace qf::app {

namespace {

using gtk::Reply;
using gtk::UiWindow;
using Paths = std::vector<std::filesystem::path>;

// ---- File windows -------------------------------------------------------------

enum class FileWindowKind { folder, one_file, several_files, save };

// Travels through the "response" signal as a raw pointer: start_file_window makes it on the heap
// and the response handler frees it.
struct FileWindowState {
    FileWindowKind kind;
    Reply<Paths> reply;
};

// Takes the state over at once, so it is freed on every way out. Anything but an accepted dialog
// delivers an empty list, which one_path turns into none.
void on_file_window_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileWindowState> state(static_cast<FileWindowState*>(data));
    Paths chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The list and the file references in it belong to the caller, so both are released after
        // the paths are copied out.
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* at = files; at; at = at->next) {
            auto* file = static_cast<GFile*>(at->data);
            // A file without a local path gives null here and is left out, so the answer can hold
            // fewer paths than were chosen.
            glib::Text path(g_file_get_path(file));
            if (path) chosen.emplace_back(path.get());
        }
        g_slist_free_full(files, g_object_unref);
    }
    state->reply->deliver(std::move(chosen));
    // Destroying a native dialog hides it but doesn't drop the caller's reference; that takes the
    // extra step below, which a plain GtkWidget dialog doesn't need.
    gtk_native_dialog_destroy(dialog);
    glib::Ref<GtkNativeDialog> owned(dialog);  // the reference the dialog was made with
}

// UI thread: starts the dialog owned by the window, or answers false when
// the window isn't there.
bool start_file_window(const std::string& label, FileWindowKind kind, const FileDialogRequest& request,
                       Reply<Paths> reply) {
    UiWindow* w = gtk::find_window(label);
    if (!w) return false;
    // One file and several files share the open action; they differ only in the multiple selection
    // switched on further down.
    const GtkFileChooserAction action = kind == FileWindowKind::folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : kind == FileWindowKind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), w->window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The answer is made of file system paths, so places that have none aren't offered.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
    if (kind == FileWindowKind::save) {
        // GTK itself asks before an existing file is chosen, so an accepted path may name a file
        // that is already there.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
    }
    if (kind == FileWindowKind::several_files) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    // Patterns match file names, so a folder window gets none. Each kind becomes one entry in the
    // dialog's filter list, holding all its globs.
    if (kind != FileWindowKind::folder) {
        for (const auto& pattern : file_dialog_patterns(request.kinds)) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, pattern.name.c_str());
            for (const auto& glob : pattern.globs) gtk_file_filter_add_pattern(filter, glob.c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }
    // Made only after the window was found, so the early return above leaves nothing to free. From
    // here on the response handler owns it.
    auto* state = new FileWindowState{kind, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(glib::guarded<&on_file_window_response>), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
}

// The arguments are taken by value and copied into the callback, because the dialog starts on the
// UI thread while this coroutine is suspended. The empty list is the answer handed over for the
// case that no dialog gives one.
Task<Paths> file_window(std::shared_ptr<WindowHost> host, std::string label, FileWindowKind kind,
                        FileDialogRequest request) {
    auto task = gtk::ask_person<Paths>(host, Paths{}, [label, kind, request](Reply<Paths> reply) {
        return start_file_window(label, kind, request, std::move(reply));
    });
    co_return co_await std::move(task);
}

// Reduces the list to the form the single-path operations answer: an empty list, as after a
// cancel, becomes none, otherwise the first path counts.
Task<std::optional<std::filesystem::path>> one_path(Task<Paths> task) {
    auto paths = co_await std::move(task);
    if (paths.empty()) co_return std::nullopt;
    co_return paths.front();
}

// Wraps an answer that is already known as a Task, so the self-test branch returns the same type
// as a real dialog.
Task<std::optional<std::filesystem::path>> fake_one(std::optional<std::filesystem::path> answer) { co_return answer; }
Task<Paths> fake_many(Paths answer) { co_return answer; }

// ---- Menus -----------------------------------------------------------------------

struct MenuState {
    // Shared by the handlers of all the menu's lines and by its closing; whichever comes first
    // gives the answer.
    Reply<std::optional<std::string>> reply;
    // Not owned through this pointer. It is set to null before the menu is destroyed, which marks
    // the menu as gone for a later finish_menu.
    GtkWidget* menu = nullptr;
};

// One for each line that can be chosen. It holds its own copy of the id, since the item list is
// gone by the time the line is activated.
struct ItemData {
    std::shared_ptr<MenuState> state;
    std::string id;
};

// GLib calls this when the handler is disconnected, which happens at the latest when the line is
// destroyed, chosen or not.
void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Only delivers; finish_menu, queued when the menu closed, destroys the menu afterwards.
void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<ItemData*>(data);
    d->state->reply->deliver(d->id);
}

// Runs once from the idle queue, after a chosen line had its turn. In that case this is the second
// deliver on the same reply, so the choice stands only because the first answer counts.
gboolean finish_menu(gpointer data) {
    auto* state = static_cast<std::shared_ptr<MenuState>*>(data);
    (*state)->reply->deliver(std::nullopt);  // no line was chosen
    // Destroying the menu frees the copies of the state held by its signal handlers; the copy in
    // data keeps the state alive until the delete below. Taking the pointer out first means a
    // second run finds null and destroys nothing.
    if (GtkWidget* menu = std::exchange((*state)->menu, nullptr)) gtk_widget_destroy(menu);
    delete state;
    return G_SOURCE_REMOVE;
}

// The menu closes before a chosen line's "activate" arrives: decide on a
// later turn of the loop.
void on_menu_deactivate(GtkMenuShell*, gpointer data) {
    auto* state = static_cast<std::shared_ptr<MenuState>*>(data);
    // The idle call gets a shared pointer of its own, because the one in data belongs to the
    // signal handler and goes away with the menu.
    g_idle_add(glib::guarded<&finish_menu>, new std::shared_ptr<MenuState>(*state));
}

void free_menu_state(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<MenuState>*>(data); }

// The widget comes back with a floating reference, which the menu takes when the line is appended.
// A separator gets no handler, so its id is never answered.
GtkWidget* menu_line(const MenuItem& item, const std::shared_ptr<MenuState>& state) {
    if (item.separator) return gtk_separator_menu_item_new();
    GtkWidget* line = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* text = gtk_label_new(menu_line_text(item).c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
    // The text takes the spare width and the shortcut is packed at the far end, so shortcuts line
    // up at the right edge. A key without a text form adds no label.
    if (item.key) {
        const std::string shortcut = shortcut_text(*item.key);
        if (!shortcut.empty()) {
            // Shown only: the menu doesn't react to the keys.
            GtkWidget* keys = gtk_label_new(shortcut.c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
            gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
        }
    }
    gtk_container_add(GTK_CONTAINER(line), box);
    // A disabled line stays visible but can't be activated, so its id is never delivered.
    gtk_widget_set_sensitive(line, item.enabled ? TRUE : FALSE);
    g_signal_connect_data(line, "activate", G_CALLBACK(glib::guarded<&on_item_activate>), new ItemData{state, item.id},
                          free_item_data, GConnectFlags(0));
    return line;
}

// UI thread. The owner is the labelled window, or "main" for the tray's
// menu; with a point the menu opens there (from the owner's outer top-left,
// or on the screen without a window label), else at the pointer.
bool start_popup_menu(const std::optional<std::string>& label, const std::vector<MenuItem>& items,
                      std::optional<Point> point, Reply<std::optional<std::string>> reply) {
    // The tray's menu has no window of its own, so it borrows "main" for its screen and
    // attachment; without that window no menu opens, even when the icon is there.
    UiWindow* owner = gtk::find_window(label.value_or("main"));
    if (!owner) return false;
    // Null while the window has not been realized; a given point is then ignored and the menu
    // opens at the pointer.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(owner->window));
    auto state = std::make_shared<MenuState>(MenuState{std::move(reply), gtk_menu_new()});
    GtkWidget* menu = state->menu;
    for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_line(item, state));
    // For a GtkMenu this shows the lines but not the menu itself, so the visibility test at the
    // end tells whether the popup worked.
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(owner->window), nullptr);
    g_signal_connect_data(menu, "deactivate", G_CALLBACK(glib::guarded<&on_menu_deactivate>),
                          new std::shared_ptr<MenuState>(state), free_menu_state, GConnectFlags(0));
    if (point && gdk) {
        // Fractions are cut off. The rectangle is one pixel in size and both gravities are
        // north-west, so the menu's top-left corner lands on the point.
        GdkRectangle at{int(point->x), int(point->y), 1, 1};
        GdkWindow* relative = gdk;
        if (label) {
            // The point counts from the outer frame; the window's own origin
            // lies inside it.
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            int ox = 0, oy = 0;
            gdk_window_get_origin(gdk, &ox, &oy);
            // Example: with the frame at (100, 50), the window's origin at (110, 87) and the point
            // (30, 60), the result is (20, 23). Counted from the origin that is (130, 110) on the
            // screen, the same as the point counted from the frame.
            at.x -= ox - frame.x;
            at.y -= oy - frame.y;
        } else {
            // Without a label the point is already a screen position, and the root window's origin
            // is the screen's. An icon with its left edge at 1200 and its lower edge at 24 puts
            // the menu at (1200, 28).
            relative = gdk_screen_get_root_window(gdk_window_get_screen(gdk));
        }
        gtk_menu_popup_at_rect(GTK_MENU(menu), relative, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               nullptr);
    } else {
        // At the pointer. The menu is asked for from a task, never inside an
        // event of the pointer's, and GTK places a menu "at the pointer" only
        // by such an event: with none it shows nothing. So the pointer's own
        // position on its screen is the place.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(menu));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkScreen* screen = nullptr;
        GdkRectangle at{0, 0, 1, 1};
        // Fills in both the position and the screen the pointer is on. Without a pointer the
        // position stays (0, 0) and the owner's screen is used.
        if (pointer) gdk_device_get_position(pointer, &screen, &at.x, &at.y);
        if (!screen) screen = gtk_widget_get_screen(GTK_WIDGET(owner->window));
        gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_screen_get_root_window(screen), &at, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    }
    // GTK reports no error when a popup fails, so visibility is the only sign. The pointer is
    // cleared before the menu is destroyed, so that a finish_menu queued in the meantime doesn't
    // destroy it again.
    if (!gtk_widget_get_visible(menu)) {
        // No grab, so no menu: nothing will ever be chosen.
        state->menu = nullptr;
        gtk_widget_destroy(menu);
        return false;
    }
    return true;
}

// A label of none means the tray's menu: it changes both the owner and what the point is counted
// from. None is also the answer handed over for a menu that can't open.
Task<std::optional<std::string>> popup_menu(std::shared_ptr<WindowHost> host, std::optional<std::string> label,
                                            std::vector<MenuItem> items, std::optional<Point> point) {
    auto task = gtk::ask_person<std::optional<std::string>>(
        host, std::nullopt, [label, items, point](Reply<std::optional<std::string>> reply) {
            return start_popup_menu(label, items, point, std::move(reply));
        });
    co_return co_await std::move(task);
}

// The tray's menu opens 4 points under the icon; with no icon (no
// rectangle) at the pointer.
Task<std::optional<std::string>> tray_menu(std::shared_ptr<WindowHost> host, std::vector<MenuItem> items) {
    // Asked anew for every opening, so the menu follows an icon that has moved. The wait comes
    // before any menu exists, because the place has to be known when it pops up.
    auto asking = host->tray_rect();
    const auto rect = co_await std::move(asking);
    auto task = popup_menu(host, std::nullopt, std::move(items), tray_menu_point(rect));
    co_return co_await std::move(task);
}

// ---- Questions ----------------------------------------------------------------------

struct QuestionState {
    // Kept because the response number alone isn't the answer: question_answer needs the question
    // to turn it into an index.
    Question question;
    Reply<std::size_t> reply;
};

// With two buttons the response is 0 or 1 for a press, while closing the dialog gives a negative
// GTK code. The state is freed on return, so the handler must not run twice; destroying the dialog
// here sees to that.
void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<QuestionState> state(static_cast<QuestionState*>(data));
    state->reply->deliver(question_answer(state->question, response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// UI thread. A question whose window isn't there still shows, on its own.
bool start_question(const std::optional<std::string>& label, const Question& question, const std::string& title,
                    Reply<std::size_t> reply) {
    UiWindow* parent = label ? gtk::find_window(*label) : nullptr;
    // The message goes in as an argument of "%s", so a percent sign in it is shown and not read as
    // a format. The detail text below is passed the same way.
    GtkWidget* dialog = gtk_message_dialog_new(parent ? parent->window : nullptr,
                                               parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", question.message.c_str());
    if (!question.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Each button answers its own index; Escape and the close button give a
    // response of their own, which counts as the question's fallback.
    const auto buttons = question_buttons(question);
    // GTK's own response codes are negative, so an index counted from 0 can't be mistaken for one
    // of them.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
    // Enter chooses the first button, whichever index the fallback is.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    auto* state = new QuestionState{question, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(glib::guarded<&on_question_response>), state);
    gtk_widget_show(dialog);
    return true;
}

Task<std::size_t> question_dialog(std::shared_ptr<WindowHost> host, std::optional<std::string> label,
                                  Question question, std::string title) {
    // Worked out before the question is copied into the callback, so that an index is at hand even
    // when no dialog gives one.
    const std::size_t fallback = question_fallback(question);
    auto task = gtk::ask_person<std::size_t>(host, fallback, [label, question, title](Reply<std::size_t> reply) {
        return start_question(label, question, title, std::move(reply));
    });
    co_return co_await std::move(task);
}

Task<std::size_t> ready_index(std::size_t i) { co_return i; }
Task<std::optional<std::string>> ready_pick(std::optional<std::string> id) { co_return id; }

}  // namespace

// ---- The Host operations ------------------------------------------------------------

Task<std::optional<Host::Path>> WindowHost::choose_folder(std::string label, std::string title,
                                                          std::optional<Path> start) {
    // The self-test branch comes before any work on windows, so it needs neither a label that
    // exists nor the UI thread.
    if (auto fake = fake_host()) return fake_one(fake->fake_choose_folder());
    FileDialogRequest request;
    request.title = std::move(title);
    // An empty path counts as no start folder, and GTK then picks the folder it opens in.
    if (start && !start->empty()) request.folder = std::move(start);
    // The task holds a shared pointer to the host, so the host outlives an open dialog. This
    // requires the host itself to be owned by a shared_ptr.
    return one_path(file_window(shared_from_this(), std::move(label), FileWindowKind::folder, std::move(request)));
}

Task<std::optional<Host::Path>> WindowHost::choose_file(std::string label, std::string title, std::string type_name,
                                                        std::vector<std::string> endings) {
    if (auto fake = fake_host()) return fake_one(fake->fake_choose_file());
    FileDialogRequest request;
    request.title = std::move(title);
    // The endings form a single filter under the given type name; no entry for all files is added
    // here.
    request.kinds.push_back(FileFilter{std::move(type_name), std::move(endings)});
    return one_path(file_window(shared_from_this(), std::move(label), FileWindowKind::one_file, std::move(request)));
}

Task<std::optional<Host::Path>> WindowHost::save_file_dialog(std::string label, const FileDialogOptions& options) {
    if (auto fake = fake_host()) return fake_one(fake->fake_save_file_dialog(label, options));
    return one_path(
        file_window(shared_from_this(), std::move(label), FileWindowKind::save, apply_file_dialog_options(options)));
}

Task<std::vector<Host::Path>> WindowHost::choose_files(std::string label, const FileDialogOptions& options) {
    if (auto fake = fake_host()) return fake_many(fake->fake_choose_files(label, options));
    return file_window(shared_from_this(), std::move(label), FileWindowKind::several_files,
                       apply_file_dialog_options(options));
}

Task<std::optional<std::string>> WindowHost::show_menu(std::string label, Menu items, std::optional<Point> point) {
    if (auto fake = fake_host()) return ready_pick(fake->fake_show_menu(items));
    return popup_menu(shared_from_this(), std::move(label), std::move(items), point);
}

Task<std::optional<std::string>> WindowHost::show_tray_menu(Menu items) {
    if (auto fake = fake_host()) return ready_pick(fake->fake_show_tray_menu(items));
    return tray_menu(shared_from_this(), std::move(items));
}

Task<std::size_t> WindowHost::ask_question(std::optional<std::string> label, Question question) {
    if (auto fake = fake_host()) return ready_index(fake->fake_ask_question(question));
    auto context = ctx();
    // The title is the app's name. Before the host is attached there is no context, and the title
    // is empty.
    std::string title = context ? context->info.name : std::string();
    return question_dialog(shared_from_this(), std::move(label), std::move(question), std::move(title));
}

}  // namespace qf::app
