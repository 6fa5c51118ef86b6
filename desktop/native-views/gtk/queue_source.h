// The main queue drained by a GLib main loop: a source that is ready whenever the queue holds jobs
// and runs what is queued when it dispatches. Jobs those jobs post wait for the next turn of the
// loop, so a job that keeps posting cannot starve GTK's own events.
#pragma once

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace orvex_engine {
class MainQueue;
}

namespace orvex_native_views::gtk {

// Attaches the source for `queue` to `context` and makes posts wake that context. The queue must
// outlive the source.
class QueueSource {
 public:
  QueueSource(orvex_engine::MainQueue& queue, GMainContext* context);
  // Detaches the source; posts no longer wake the loop.
  ~QueueSource();
  QueueSource(const QueueSource&) = delete;
  QueueSource& operator=(const QueueSource&) = delete;

 private:
  orvex_engine::MainQueue& queue_;
  GSource* source_;
};

}  // namespace orvex_native_views::gtk
