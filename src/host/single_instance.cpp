#include "host/single_instance.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "util/format.h"

namespace crest::host {

namespace {

// A bus name per folder: two folders (two users' test homes, say) never answer for each other.
std::string application_id(const std::filesystem::path& dir, std::string_view identifier) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : dir.lexically_normal().string()) h = (h ^ c) * 1099511628211ull;
  return util::format("{}.folder_{:016x}", identifier, h);
}

GApplication* registered(const std::filesystem::path& dir, std::string_view identifier) {
  const std::string id = application_id(dir, identifier);
  if (!g_application_id_is_valid(id.c_str())) return nullptr;
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* err = nullptr;
  if (!g_application_register(app, nullptr, &err)) {
    if (err) g_error_free(err);
    g_object_unref(app);
    return nullptr;
  }
  return app;
}

}  // namespace

void answer_later_starts(const std::filesystem::path& dir, std::string_view identifier, std::function<void()> present) {
  GApplication* app = registered(dir, identifier);
  if (!app) return;
  if (g_application_get_is_remote(app)) {  // a process that lost the folder's lock may still hold the name
    g_object_unref(app);
    return;
  }
  auto* held = new std::function<void()>(std::move(present));  // both live as long as the process
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer f) { (*static_cast<std::function<void()>*>(f))(); }),
                   held);
}

bool ask_running_window_forward(const std::filesystem::path& dir, std::string_view identifier) {
  GApplication* app = registered(dir, identifier);
  if (!app) return false;
  const bool remote = g_application_get_is_remote(app);
  if (remote) {
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_object_unref(app);
  return remote;
}

void show_start_failure(std::string_view product, std::string_view error) {
  const std::string title(product), text(error);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace crest::host
