#include "desktop/native-views/gtk/queue_source.h"

#include <glib.h>

#include "libs/platform/engine/main_queue.h"

namespace orvex_native_views::gtk {
namespace {

struct Source {
  GSource source;
  orvex_engine::MainQueue* queue;
};

orvex_engine::MainQueue& queue_of(GSource* source) { return *reinterpret_cast<Source*>(source)->queue; }

gboolean queue_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return queue_of(source).pending();
}

gboolean queue_check(GSource* source) { return queue_of(source).pending(); }

gboolean queue_dispatch(GSource* source, GSourceFunc, gpointer) {
  queue_of(source).run_pending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_funcs = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

}  // namespace

QueueSource::QueueSource(orvex_engine::MainQueue& queue, GMainContext* context)
    : queue_(queue), source_(g_source_new(&queue_funcs, sizeof(Source))) {
  reinterpret_cast<Source*>(source_)->queue = &queue_;
  g_source_set_name(source_, "orvex main queue");
  g_source_attach(source_, context);
  queue_.set_wake([context] { g_main_context_wakeup(context); });
}

QueueSource::~QueueSource() {
  queue_.set_wake({});
  g_source_destroy(source_);
  g_source_unref(source_);
}

}  // namespace orvex_native_views::gtk
