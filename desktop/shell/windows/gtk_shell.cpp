#include "desktop/shell/windows/gtk_shell.h"

#include <gtk/gtk.h>

#include <optional>

#include "desktop/native-views/gtk/queue_source.h"

namespace orvex_desktop::shell {

bool open_display() {
  gdk_set_allowed_backends("x11");
  return gtk_init_check(nullptr, nullptr);
}

int GtkShell::run(SetupHook setup, RunEventCallback on_event) {
  if (setup && !setup(*this, windowing_.get())) return 1;

  std::optional<orvex_native_views::gtk::QueueSource> source(std::in_place, queue_, g_main_context_default());

  queue_.post([on_event] {
    if (on_event) on_event(RunEvent::Ready);
  });
  gtk_main();

  source.reset();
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
