#include "desktop/provider/stream_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/shared/model/event.h"
#include "libs/platform/clock/clock.h"

namespace orvex_provider::model_runtime {
namespace {

using namespace std::chrono_literals;
namespace ev = orvex_desktop_model::events;

// Every "chat.stream" delta published so far, in order.
std::vector<std::string> streamed(orvex_host::events::EventBus::Receiver& rx) {
  std::vector<std::string> deltas;
  for (auto got = rx.try_recv(); got; got = rx.try_recv()) {
    if (const auto* stream = std::get_if<ev::ChatStream>(&got->event)) deltas.push_back(stream->delta);
  }
  return deltas;
}

// A full sink marks the first token once (at the first delta), calls back with every delta and
// publishes each; an empty delta does none of it.
TEST(StreamSinkTest, MarksOnceCallsBackAndPublishesInOrder) {
  orvex_clock::ManualClock clock;
  auto bus = std::make_shared<orvex_host::events::EventBus>();
  auto rx = bus->subscribe();
  auto timeline = orvex_telemetry::latency::Timeline::started_ms_ago(false, 0, clock);
  std::vector<std::string> called;
  StreamSink sink{bus,
                  std::make_shared<const std::function<void(std::string_view)>>(
                      [&called](std::string_view text) { called.emplace_back(text); }),
                  timeline, true};

  sink.delta("");
  EXPECT_FALSE(timeline->has("model.firstToken"));
  clock.advance(250ms);
  sink.delta("Hel");
  clock.advance(250ms);
  sink.delta("");
  sink.delta("lo");
  EXPECT_EQ(timeline->at("model.firstToken"), 250u);
  EXPECT_EQ(called, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(streamed(rx), (std::vector<std::string>{"Hel", "lo"}));
}

// Without the emit flag nothing is published; a sink with only the flag only publishes.
TEST(StreamSinkTest, EmitFlagAloneDecidesPublishing) {
  auto bus = std::make_shared<orvex_host::events::EventBus>();
  auto rx = bus->subscribe();
  int calls = 0;
  StreamSink quiet{bus, std::make_shared<const std::function<void(std::string_view)>>([&](std::string_view) { ++calls; }),
                   nullptr, false};
  quiet.delta("a");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(streamed(rx).empty());

  StreamSink events_only{bus, nullptr, nullptr, true};
  events_only.delta("x");
  events_only.delta("");
  events_only.delta("y");
  EXPECT_EQ(streamed(rx), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace orvex_provider::model_runtime
