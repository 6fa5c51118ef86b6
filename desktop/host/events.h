// The event bus: the one publish point for state changes of the whole desktop program.
//
// Every component publishes `WmEvent`s with `emit`. Each event goes to the in-process listeners
// (each with its own receiver of a broadcast channel of 4096 events; a listener that falls further
// behind is told how many it missed) and, once the shell's application handle is attached, most
// events also go to the UI page: the web view "host-ui" gets the web-view event "wm://event" with
// the event's JSON. The in-process listeners get an event before the page does.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "desktop/host/app.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/engine/broadcast.h"

namespace orvex_host::events {

class EventBus {
 public:
  static constexpr std::size_t kCapacity = 4096;
  using Channel = orvex_engine::Broadcast<orvex_desktop_model::WmEvent>;
  using Receiver = Channel::Receiver;

  // The channel's ring is allocated here, once; no handle is attached.
  EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Attaches the shell's handle; from now on `emit` forwards to the UI. Only the first handle
  // counts: later calls (and a null handle) change nothing.
  void attach_app(std::shared_ptr<app::App> app);

  // A receiver of the events emitted from now on; dropping it unsubscribes.
  Receiver subscribe();
  // How many receivers are subscribed now.
  std::size_t receiver_count() const noexcept { return channel_.receiver_count(); }

  // Publishes one event to the listeners, then, unless it is one of the kinds "app.message",
  // "app.stream" and "task.stream", to the UI page when a handle is attached (timed as
  // "ui.bus.host"). Never fails: an event nobody listens to is dropped, and the page's answer is
  // ignored. Any thread.
  void emit(orvex_desktop_model::WmEvent event);

 private:
  Channel channel_;
  std::mutex attach_mu_;
  std::shared_ptr<app::App> app_;            // set once, under attach_mu_, then never changed
  std::atomic<app::App*> attached_{nullptr};  // app_.get() once set, read without the lock
};

}  // namespace orvex_host::events
