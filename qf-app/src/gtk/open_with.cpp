// The desktop's chooser of apps for a file that no app opens by default.
// The chooser opens the file with the app the person picks, then goes.

#include <gtk/gtk.h>

#include "qf/app/shell.hpp"
#include "qf/glib.hpp"
#include "qf/log.hpp"

namespace qf::app {

namespace {

void on_chosen(GtkDialog* dialog, gint response, gpointer data) {
    GFile* file = static_cast<glib::Ref<GFile>*>(data)->get();
    if (response == GTK_RESPONSE_OK) {
        glib::Ref<GAppInfo> app(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)));
        if (app) {
            GList files{file, nullptr, nullptr};
            glib::Error error;
            if (!g_app_info_launch(app.get(), &files, nullptr, error.out()))
                log("files", fill("the chosen app didn't start: {}", error.message()));
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

Result<void> show_chooser(const std::filesystem::path& path) {
    glib::assert_ui_thread("the app chooser");
    glib::Ref<GFile> file(g_file_new_for_path(path.c_str()));
    GtkWidget* dialog = gtk_app_chooser_dialog_new(nullptr, GtkDialogFlags(0), file.get());
    if (!dialog) return fail("The list of apps couldn't be shown.");
    // The dialog keeps the file until it goes.
    g_signal_connect_data(dialog, "response", G_CALLBACK(glib::guarded<&on_chosen>),
                          new glib::Ref<GFile>(std::move(file)),
                          [](gpointer data, GClosure*) { delete static_cast<glib::Ref<GFile>*>(data); },
                          GConnectFlags(0));
    gtk_widget_show(dialog);
    return {};
}

}  // namespace

OpenWithChooser gtk_open_with_chooser() {
    return [](const std::filesystem::path& path) -> Result<void> {
        auto shown = glib::wait_on_ui([path] { return show_chooser(path); });
        if (!shown) return fail("The window thread didn't answer.");
        return *shown;
    };
}

}  // namespace qf::app
