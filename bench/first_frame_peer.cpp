// The bare peer of the first-frame bench: GTK and WebKitGTK alone, showing the test frontend's
// main page in a 1440 × 900 window named "Orvex peer" until it is killed. The page is served by
// the program's own scheme handler from the same folder, and gets the smallest bridge it needs:
// its two calls ("ui_ready", then the page call of `system.ping`) go to C++ as script messages and
// are answered there, so the page takes its colour after the same two round trips as in the
// program.
//
//   first-frame-peer <frontend folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/gtk_bench.h"
#include "desktop/shell/run_context/assets.h"

namespace {

constexpr const char* kHandler = "peer";
constexpr const char* kBridge =
    "window.__orvexIpc = { invoke: function (cmd, args) {"
    " return window.webkit.messageHandlers.peer.postMessage(JSON.stringify({ cmd: cmd, args: args })); } };";

// "ui_ready" answers null, the page call of `system.ping` its pong, as JSON text.
gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(message);
  const bool ping = text != nullptr && std::strstr(text, "\"cmd\":\"wm_call\"") != nullptr;
  g_free(text);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), ping ? "{\"pong\":true}" : "null");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: first-frame-peer <frontend folder>\n");
    return 2;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) return 2;
  setenv("NO_AT_BRIDGE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "first-frame-peer: no X display\n");
    return 1;
  }
  auto assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(argv[1]);
  WebKitWebContext* context = orvex_bench::gtk::bare_context(home, assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::peer", G_CALLBACK(answer), nullptr);
  WebKitUserScript* bridge = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvex peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "wm://ui/index.html?mode=desktop");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
