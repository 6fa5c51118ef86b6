#include "desktop/shell/windows/gtk_shell.h"

#include <gtk/gtk.h>

namespace orvex_desktop::shell {
namespace {

// A GLib source that is ready whenever the main queue holds jobs and drains what is queued when
// it dispatches; jobs those jobs post are left for the next turn of the loop, so a job that keeps
// posting cannot starve GTK's own events.
struct QueueSource {
  GSource source;
  orvex_engine::MainQueue* queue;
};

gboolean queue_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<QueueSource*>(source)->queue->pending();
}

gboolean queue_check(GSource* source) { return reinterpret_cast<QueueSource*>(source)->queue->pending(); }

gboolean queue_dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<QueueSource*>(source)->queue->run_pending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_funcs = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

}  // namespace

bool open_display() {
  gdk_set_allowed_backends("x11");
  return gtk_init_check(nullptr, nullptr);
}

int GtkShell::run(SetupHook setup, RunEventCallback on_event) {
  if (setup && !setup()) return 1;
  if (make_window_ && !make_window_()) return 1;

  GMainContext* context = g_main_context_default();
  GSource* source = g_source_new(&queue_funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source)->queue = &queue_;
  g_source_set_name(source, "orvex main queue");
  g_source_attach(source, context);
  queue_.set_wake([context] { g_main_context_wakeup(context); });

  queue_.post([on_event] {
    if (on_event) on_event(RunEvent::Ready);
  });
  gtk_main();

  queue_.set_wake({});
  g_source_destroy(source);
  g_source_unref(source);
  // Later posts fail; what was queued before the loop quit still runs, so no poster waits forever.
  queue_.stop();
  while (queue_.pending()) queue_.run_pending();
  if (on_event) on_event(RunEvent::Exit);
  return status_;
}

void GtkShell::exit(int status) {
  queue_.post([this, status] {
    status_ = status;
    gtk_main_quit();
  });
}

}  // namespace orvex_desktop::shell
