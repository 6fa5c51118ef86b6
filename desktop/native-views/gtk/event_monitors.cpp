#include "desktop/native-views/gtk/event_monitors.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace orvex_native_views::gtk::event_monitors {
namespace {

struct Entry {
  MonitorId id = 0;
  Monitor monitor;
  bool removed = false;
};

// The chain, main thread only. Entries are held by pointer so that a monitor that adds another
// (the vector grows) keeps running on its own entry; a removed entry is only marked while the
// chain runs (a monitor may run a nested main loop, which runs the chain again) and swept once
// the outermost run ends.
struct Chain {
  std::vector<std::unique_ptr<Entry>> entries;
  MonitorId next_id = 1;
  int depth = 0;
  bool swept = true;
  bool installed = false;

  void sweep() {
    if (depth > 0 || swept) return;
    std::erase_if(entries, [](const std::unique_ptr<Entry>& e) { return e->removed; });
    swept = true;
  }
};

Chain& chain() {
  static Chain* const made = new Chain();
  return *made;
}

void handle(GdkEvent* event, gpointer) {
  if (run(event)) gtk_main_do_event(event);
}

}  // namespace

MonitorId add(Monitor monitor) {
  Chain& c = chain();
  if (!c.installed) {
    gdk_event_handler_set(handle, nullptr, nullptr);
    c.installed = true;
  }
  const MonitorId id = c.next_id++;
  c.entries.push_back(std::make_unique<Entry>(Entry{id, std::move(monitor), false}));
  return id;
}

void remove(MonitorId id) {
  Chain& c = chain();
  for (const auto& entry : c.entries) {
    if (entry->id == id) {
      entry->removed = true;
      c.swept = false;
    }
  }
  c.sweep();
}

bool run(GdkEvent* event) {
  Chain& c = chain();
  ++c.depth;
  bool goes_on = true;
  // Only the monitors present when the event arrived see it.
  const std::size_t count = c.entries.size();
  for (std::size_t i = 0; i < count && goes_on; ++i) {
    Entry& entry = *c.entries[i];
    if (!entry.removed) goes_on = entry.monitor(event);
  }
  --c.depth;
  c.sweep();
  return goes_on;
}

}  // namespace orvex_native_views::gtk::event_monitors
