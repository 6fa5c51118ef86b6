#include "desktop/host/events.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "desktop/telemetry/timed.h"

namespace orvex_host::events {
namespace {

using orvex_desktop_model::WmEvent;

constexpr std::string_view kPage = "host-ui";
constexpr std::string_view kPageEvent = "wm://event";
// A serialisation buffer larger than this after a push is given back rather than kept.
constexpr std::size_t kKeptBuffer = 64 * 1024;

// The kinds the bus never pushes to the page: only in-process listeners get them.
bool listeners_only(const WmEvent& event) noexcept {
  namespace e = orvex_desktop_model::events;
  return std::holds_alternative<e::AppMessage>(event.event) || std::holds_alternative<e::AppStream>(event.event) ||
         std::holds_alternative<e::TaskStream>(event.event);
}

// Serialises the event into a buffer kept per thread and hands it to the page. A push made from
// inside another (the application calling back into the bus) uses a buffer of its own.
void push_to_page(app::App& app, const WmEvent& event) {
  thread_local std::string buffer;
  thread_local bool in_use = false;
  if (in_use) {
    std::string own;
    event.write(own);
    app.emit_to(kPage, kPageEvent, own);
    return;
  }
  struct Release {
    ~Release() {
      in_use = false;
      if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
    }
  };
  in_use = true;
  const Release release;
  buffer.clear();
  event.write(buffer);
  app.emit_to(kPage, kPageEvent, buffer);
}

}  // namespace

EventBus::EventBus() : channel_(kCapacity) {}

void EventBus::attach_app(std::shared_ptr<app::App> app) {
  if (app == nullptr) return;
  std::lock_guard lock(attach_mu_);
  if (app_ != nullptr) return;
  app_ = std::move(app);
  attached_.store(app_.get(), std::memory_order_release);
}

EventBus::Receiver EventBus::subscribe() { return channel_.subscribe(); }

void EventBus::emit(WmEvent event) {
  app::App* app = attached_.load(std::memory_order_acquire);
  if (app == nullptr || listeners_only(event)) {
    channel_.send(std::move(event));
    return;
  }
  // Listeners get a copy (not made without listeners); the event itself is written for the page.
  if (channel_.receiver_count() > 0) channel_.send(event);
  orvex_telemetry::perf::timed("ui.bus.host", [&] { push_to_page(*app, event); });
}

}  // namespace orvex_host::events
