#include "desktop/host/events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_host::events {
namespace {

using orvex_desktop_model::WmEvent;
using orvex_testing::RecordingApp;
using Push = RecordingApp::Push;
namespace ev = orvex_desktop_model::events;

// Texts are built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string.
std::string tagged(std::string_view tag, int n) { return std::string(tag).append(std::to_string(n)); }

WmEvent numbered(int n) { return ev::AskWaiting{tagged("e", n)}; }

std::string name_of(const orvex_engine::Broadcast<WmEvent>::Result& got) {
  return got ? std::string(got->name()) : std::string("<none>");
}

std::uint64_t pushes_timed() {
  auto totals = orvex_telemetry::perf::recorder().op_totals("ui.bus.host");
  return totals ? totals->calls : 0;
}

// With the handle attached, every event reaches the listeners, and all but "app.message",
// "app.stream" and "task.stream" are also pushed to "host-ui" as "wm://event" with the event's
// JSON, each push timed as "ui.bus.host".
TEST(EventBusTest, PushesToThePageAllButTheListenerOnlyKinds) {
  struct Case {
    WmEvent event;
    bool pushed;
  };
  const std::vector<Case> cases = {
      {ev::TaskStream{"t1", "delta"}, false},
      {ev::AppMessage{"notes", std::nullopt, orvex_json::Value(1)}, false},
      {ev::AppStream{"notes", "out", "chunk"}, false},
      {ev::TerminalExited{"w1"}, true},
      {ev::ChatChanged{}, true},
      {ev::TerminalOutput{"w1", "ls\n", 3}, true},
  };
  EventBus bus;
  auto app = std::make_shared<RecordingApp>();
  bus.attach_app(app);
  auto rx = bus.subscribe();
  const std::uint64_t timed_before = pushes_timed();

  std::vector<Push> expected;
  for (const Case& c : cases) {
    bus.emit(c.event);
    EXPECT_EQ(name_of(rx.try_recv()), c.event.name());
    if (c.pushed) expected.push_back(Push{"host-ui", "wm://event", c.event.to_json()});
  }
  EXPECT_EQ(app->pushes(), expected);
  EXPECT_EQ(pushes_timed() - timed_before, expected.size());
}

// Events emitted before the handle is attached reach only the listeners and are not kept for the
// page; only the first handle attached is used; a page that cannot be reached changes nothing.
TEST(EventBusTest, AttachingTheHandle) {
  EventBus bus;
  auto rx = bus.subscribe();
  bus.emit(numbered(1));
  EXPECT_EQ(name_of(rx.try_recv()), "ask.waiting");

  auto first = std::make_shared<RecordingApp>();
  auto second = std::make_shared<RecordingApp>();
  first->answer(false);
  bus.attach_app(first);
  bus.attach_app(second);
  bus.emit(numbered(2));
  bus.emit(numbered(3));
  EXPECT_EQ(first->pushes(), (std::vector<Push>{{"host-ui", "wm://event", numbered(2).to_json()},
                                                 {"host-ui", "wm://event", numbered(3).to_json()}}));
  EXPECT_TRUE(second->pushes().empty());
  EXPECT_EQ(name_of(rx.try_recv()), "ask.waiting");
  EXPECT_EQ(name_of(rx.try_recv()), "ask.waiting");
}

// Emitting with no listener and no handle does nothing; a receiver subscribed afterwards does not
// see the event.
TEST(EventBusTest, NobodyListening) {
  EventBus bus;
  bus.emit(numbered(1));
  bus.emit(ev::TaskStream{"t1", "x"});
  auto rx = bus.subscribe();
  EXPECT_EQ(rx.try_recv().error(), orvex_engine::BroadcastError::empty());
  bus.emit(numbered(2));
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_json(), numbered(2).to_json());
}

// A listener that reads nothing while 4097 events are emitted has missed exactly one, then reads
// the oldest held (the second emitted) and the rest in order.
TEST(EventBusTest, ListenerBehindByOneMoreThanTheCapacity) {
  EventBus bus;
  auto rx = bus.subscribe();
  for (int i = 0; i < 4097; ++i) bus.emit(numbered(i));
  auto first = rx.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), orvex_engine::BroadcastError::lagged(1));
  for (int i = 1; i < 4097; ++i) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got) << i;
    ASSERT_EQ(got->to_json(), numbered(i).to_json());
  }
  EXPECT_EQ(rx.try_recv().error(), orvex_engine::BroadcastError::empty());
}

// Publishers on many threads at once: a listener task and a listener thread each get every event,
// each publisher's in the order emitted, and the page gets every pushed event.
TEST(EventBusTest, ManyPublishersKeepTheirOwnOrder) {
  constexpr int kPublishers = 4;
  constexpr int kEach = 1000;  // within the capacity: nobody lags
  constexpr int kTotal = kPublishers * kEach;
  using Got = std::map<std::string, std::vector<std::uint64_t>>;
  EventBus bus;
  auto app = std::make_shared<RecordingApp>();
  bus.attach_app(app);
  orvex_engine::Engine engine(2);

  auto collect_one = [](Got& got, const orvex_engine::Broadcast<WmEvent>::Result& event) {
    ASSERT_TRUE(event);
    const auto* output = std::get_if<ev::TerminalOutput>(&event->event);
    ASSERT_NE(output, nullptr);
    got[output->window_id].push_back(output->seq);
  };
  auto task = orvex_engine::spawn(
      engine, [](EventBus::Receiver rx, decltype(collect_one) collect_one) -> orvex_engine::Task<Got> {
        Got got;
        for (int n = 0; n < kTotal; ++n) collect_one(got, co_await rx.recv());
        co_return got;
      }(bus.subscribe(), collect_one));
  Got plain;
  std::thread listener([rx = bus.subscribe(), &plain, &collect_one]() mutable {
    for (int n = 0; n < kTotal; ++n) collect_one(plain, rx.recv_blocking());
  });

  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&bus, p] {
      for (int i = 0; i < kEach; ++i) bus.emit(ev::TerminalOutput{tagged("p", p), "x", std::uint64_t(i)});
    });
  }
  for (auto& t : publishers) t.join();
  listener.join();

  std::vector<std::uint64_t> in_order(kEach);
  for (int i = 0; i < kEach; ++i) in_order[i] = static_cast<std::uint64_t>(i);
  for (const Got& got : {task.get(), plain}) {
    ASSERT_EQ(got.size(), std::size_t{kPublishers});
    for (const auto& [publisher, sequence] : got) EXPECT_EQ(sequence, in_order) << publisher;
  }
  EXPECT_EQ(app->pushes().size(), std::size_t{kTotal});
}

// A page push that emits on the bus itself (on the same thread) gets its own event's text, and the
// outer push still carries the outer event.
TEST(EventBusTest, EmitFromInsideAPush) {
  struct Echo final : app::App {
    EventBus* bus = nullptr;
    std::vector<std::string> payloads;
    bool emit_to(std::string_view, std::string_view, std::string_view payload) override {
      if (payloads.empty()) {
        payloads.emplace_back();  // the outer push is recorded after the inner one
        bus->emit(numbered(2));
        payloads.front() = std::string(payload);
      } else {
        payloads.emplace_back(payload);
      }
      return true;
    }
  };
  EventBus bus;
  auto echo = std::make_shared<Echo>();
  echo->bus = &bus;
  bus.attach_app(echo);
  bus.emit(numbered(1));
  EXPECT_EQ(echo->payloads, (std::vector<std::string>{numbered(1).to_json(), numbered(2).to_json()}));
}

}  // namespace
}  // namespace orvex_host::events
