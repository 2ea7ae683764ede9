/*
 * Posts an informational dialog with one OK button to the GTK main loop without waiting for it to
 * appear.
 */
#include "platform/notice.h"

#include <gtk/gtk.h>

namespace pw::platform {

void show_notice(const std::string& title, const std::string& text) {
  // Holds copies of the strings, so the caller's strings may go away before the main loop runs.
  struct Notice {
    std::string title, text;
  };
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* n = static_cast<Notice*>(data);
        // The text is passed through "%s", so a '%' in it is shown as it is and not read as a
        // format.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                                   "%s", n->text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), n->title.c_str());
        // Any response, including OK or closing the window, destroys the dialog.
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
        return G_SOURCE_REMOVE;
      },
      new Notice{title, text}, [](gpointer data) { delete static_cast<Notice*>(data); });
}

}  // namespace pw::platform
