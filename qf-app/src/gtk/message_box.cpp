/*
 * Runs an error box to its end on the calling thread, then works off the leftover events so the
 * box leaves the screen.
 */
#include "message_box.hpp"

#include <gtk/gtk.h>

namespace qf::app {

bool show_message_box(const std::string& title, const std::string& text) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // The text goes in through "%s", so percent signs in it stay plain text.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

}  // namespace qf::app
