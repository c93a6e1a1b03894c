#include "platform/message_box.h"

#include <fmt/core.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace cvx::platform {

void show_warning_message(std::string_view caption, std::string_view text) {
  const std::string message(text);
  if (!gtk_init_check(nullptr, nullptr)) {
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                             "%s", message.c_str());
  const std::string title(caption);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace cvx::platform
