#include "desktop/telemetry/messages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/telemetry/hooks.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace messages = orvex_telemetry::perf::messages;
namespace hooks = orvex_telemetry::hooks;
using orvex_json::Value;
using namespace std::chrono_literals;

namespace {

std::string ms_text(std::optional<double> ms) {
  if (!ms) return "-";
  return orvex_json::to_string(Value(*ms));
}

// What the mail-delivered hook was handed, one line per delivery.
class Deliveries {
 public:
  Deliveries() {
    hooks::MAIL_DELIVERED.set(std::make_shared<hooks::MailDelivered>([this](const hooks::Delivery& d) {
      std::lock_guard lock(mu_);
      seen_.push_back(fmt::format("{} {}->{} {} {} {} {} x{}", d.message_id, d.sender, d.recipient,
                                  ms_text(d.send_recorded_ms), ms_text(d.recorded_handed_ms),
                                  ms_text(d.handed_dequeued_ms), ms_text(d.send_dequeued_ms), d.deliveries));
    }));
  }
  ~Deliveries() { hooks::MAIL_DELIVERED.set(std::make_shared<hooks::MailDelivered>([](const hooks::Delivery&) {})); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class MessagesTest : public ::testing::Test {
 protected:
  Value event_payload(std::string_view id) { return Value(orvex_json::Object{{"id", Value(id)}}); }
  void dequeue(std::string_view id) { store.dequeued("agentMessage", event_payload(id)); }
  // One stage's {"n", "calls", ...} as text.
  std::string stage_of(std::string_view label) {
    const std::string_view labels[] = {label};
    auto d = store.distributions(labels, true);
    return orvex_json::to_string(*d.find(label));
  }
  std::uint64_t n_of(std::string_view label) {
    const std::string_view labels[] = {label};
    return *store.distributions(labels, true).find(label)->find("n")->to_u64();
  }

  orvex_clock::ManualClock clock;
  messages::Inner store{clock};
  Deliveries deliveries;
};

}  // namespace

TEST_F(MessagesTest, ADeliveredMessageFillsTheFourLegsAndCallsTheHook) {
  const auto sent = clock.steady_now();
  clock.advance(3ms);
  store.recorded("m-1", sent, "agent-a", "notes");
  clock.advance(2ms);
  store.handed("m-1");
  clock.advance(1500us);
  dequeue("m-1");

  EXPECT_EQ(stage_of("msg.send_recorded"), R"({"n":1,"calls":1,"p50Ms":3.0,"p95Ms":3.0,"p99Ms":3.0,"worstMs":3.0})");
  EXPECT_EQ(stage_of("msg.recorded_handed"), R"({"n":1,"calls":1,"p50Ms":2.0,"p95Ms":2.0,"p99Ms":2.0,"worstMs":2.0})");
  EXPECT_EQ(stage_of("msg.handed_dequeued"), R"({"n":1,"calls":1,"p50Ms":1.5,"p95Ms":1.5,"p99Ms":1.5,"worstMs":1.5})");
  EXPECT_EQ(stage_of("msg.send_dequeued"), R"({"n":1,"calls":1,"p50Ms":6.5,"p95Ms":6.5,"p99Ms":6.5,"worstMs":6.5})");
  EXPECT_EQ(deliveries.take(), std::vector<std::string>{"m-1 agent-a->notes 3.0 2.0 1.5 6.5 x1"});

  // Dequeued once: the stamp is gone, a second dequeue records nothing.
  dequeue("m-1");
  EXPECT_EQ(n_of("msg.send_dequeued"), 1u);
  EXPECT_TRUE(deliveries.take().empty());
}

TEST_F(MessagesTest, HandedWithoutRecordKeepsOnlyTheHandOver) {
  clock.advance(1ms);
  store.handed("m-2");
  clock.advance(4ms);
  dequeue("m-2");
  EXPECT_EQ(n_of("msg.recorded_handed"), 0u);
  EXPECT_EQ(n_of("msg.handed_dequeued"), 1u);
  EXPECT_EQ(n_of("msg.send_dequeued"), 0u);
  EXPECT_TRUE(deliveries.take().empty());  // no sender and recipient
}

TEST_F(MessagesTest, DeliveriesCountTheHandOvers) {
  struct Case {
    const char* id;
    int handed;
    const char* expected;
  };
  const Case cases[] = {
      {"never", 0, "never a->b 0.0 - - 0.0 x1"},
      {"once", 1, "once a->b 0.0 0.0 0.0 0.0 x1"},
      {"twice", 2, "twice a->b 0.0 0.0 0.0 0.0 x2"},
  };
  for (const auto& c : cases) {
    store.recorded(c.id, clock.steady_now(), "a", "b");
    for (int i = 0; i < c.handed; ++i) store.handed(c.id);
    dequeue(c.id);
    EXPECT_EQ(deliveries.take(), std::vector<std::string>{c.expected});
  }
}

TEST_F(MessagesTest, OtherEventsAreIgnored) {
  store.recorded("m-3", clock.steady_now(), "a", "b");
  store.handed("m-3");
  const std::pair<std::string_view, std::string_view> ignored[] = {
      {"appEvent", R"({"id":"m-3"})"},
      {"agentMessage", R"({"id":3})"},
      {"agentMessage", R"({"messageId":"m-3"})"},
      {"agentMessage", R"(["m-3"])"},
      {"AgentMessage", R"({"id":"m-3"})"},
  };
  for (const auto& [kind, payload] : ignored) {
    store.dequeued(kind, *orvex_json::read(payload));
  }
  EXPECT_EQ(n_of("msg.handed_dequeued"), 0u);
  EXPECT_TRUE(deliveries.take().empty());
  dequeue("m-3");  // the stamp is still there
  EXPECT_EQ(n_of("msg.handed_dequeued"), 1u);
}

TEST_F(MessagesTest, The4097thMessageEvictsTheOldest) {
  for (int i = 0; i < 4097; ++i) store.recorded(fmt::format("m{}", i), clock.steady_now(), "a", "b");
  // Stamping a known id again does not move it nor evict anything.
  store.handed("m1");
  dequeue("m0");
  EXPECT_TRUE(deliveries.take().empty());
  dequeue("m1");
  dequeue("m4096");
  EXPECT_EQ(deliveries.take().size(), 2u);
  EXPECT_EQ(n_of("msg.send_recorded"), 4096u);  // durations roll over at 4096 as well
}

TEST_F(MessagesTest, AFailedHandOverIsCountedAndForgetsTheMessage) {
  store.recorded("m-4", clock.steady_now(), "a", "b");
  store.handed("m-4");
  store.notify_failed("m-4");
  store.notify_failed("never-seen");
  dequeue("m-4");
  EXPECT_TRUE(deliveries.take().empty());
  EXPECT_EQ(*store.report().find("notifyFailed")->to_u64(), 2u);
}

TEST_F(MessagesTest, AnEmptyReportListsTheFourLegs) {
  const std::string zero = R"({"n":0,"calls":0,"p50Ms":0.0,"p95Ms":0.0,"p99Ms":0.0,"worstMs":0.0})";
  EXPECT_EQ(orvex_json::to_string(store.report()),
            fmt::format(R"({{"target":{{"sendDequeuedP50Ms":1,"sendDequeuedP95Ms":10}},"stages":{{)"
                        R"("msg.send_recorded":{0},"msg.recorded_handed":{0},"msg.handed_dequeued":{0},)"
                        R"("msg.send_dequeued":{0}}},"sendStages":{{}},"notifyFailed":0}})",
                        zero));
}

TEST_F(MessagesTest, PercentilesAreNearestRankInHundredthsOfMilliseconds) {
  struct Case {
    std::vector<std::chrono::nanoseconds> durations;
    const char* expected;
  };
  std::vector<std::chrono::nanoseconds> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(std::chrono::milliseconds(i));
  const Case cases[] = {
      {{1us, 2us, 3us, 4us}, R"({"n":4,"calls":4,"p50Ms":0.0,"p95Ms":0.0,"p99Ms":0.0,"worstMs":0.0})"},
      {{15us}, R"({"n":1,"calls":1,"p50Ms":0.02,"p95Ms":0.02,"p99Ms":0.02,"worstMs":0.02})"},
      {{14999ns}, R"({"n":1,"calls":1,"p50Ms":0.01,"p95Ms":0.01,"p99Ms":0.01,"worstMs":0.01})"},
      {{1234567us}, R"({"n":1,"calls":1,"p50Ms":1234.57,"p95Ms":1234.57,"p99Ms":1234.57,"worstMs":1234.57})"},
      {twenty, R"({"n":20,"calls":20,"p50Ms":10.0,"p95Ms":19.0,"p99Ms":20.0,"worstMs":20.0})"},
      {{-5ms}, R"({"n":1,"calls":1,"p50Ms":0.0,"p95Ms":0.0,"p99Ms":0.0,"worstMs":0.0})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    messages::Inner fresh(clock);
    for (auto d : cases[i].durations) fresh.stage("msg.send.as", d);
    const std::string_view labels[] = {"msg.send.as"};
    EXPECT_EQ(orvex_json::to_string(*fresh.distributions(labels, true).find("msg.send.as")), cases[i].expected)
        << "case " << i;
  }
}

TEST_F(MessagesTest, SendStagesRollOverAndOnlyRecordedOnesAreReported) {
  for (int i = 0; i < 4100; ++i) store.stage("msg.send.route", std::chrono::microseconds(i));
  store.stage("msg.send.wake", 10us);
  store.stage("not.a.send.stage", 10us);
  const auto report = store.report();
  const auto& send = report.find("sendStages")->as_object();
  ASSERT_EQ(send.size(), 2u);
  EXPECT_EQ(send.members()[0].first, "msg.send.route");  // report order, not recording order
  EXPECT_EQ(send.members()[1].first, "msg.send.wake");
  const Value& route = send.members()[0].second;
  EXPECT_EQ(*route.find("n")->to_u64(), 4096u);
  EXPECT_EQ(*route.find("calls")->to_u64(), 4100u);
  EXPECT_EQ(orvex_json::to_string(*route.find("worstMs")), "4.1");
}

TEST(Messages, InboxListingKeysByCaller) {
  using orvex_wm_types::caller::Caller;
  const std::pair<Caller, std::string_view> cases[] = {
      {Caller::Console{}, "inbox.list.by.console"}, {Caller::System{}, "inbox.list.by.system"},
      {Caller::Package{"notes"}, "inbox.list.by.app"}, {Caller::Agent{"notes", "n"}, "inbox.list.by.agent"},
      {Caller::Task{"t-1"}, "inbox.list.by.task"},   {Caller::External{}, "inbox.list.by.external"},
  };
  for (const auto& [caller, key] : cases) EXPECT_EQ(messages::inbox_list_key(caller), key);
}

TEST(Messages, BetweenTwoInstants) {
  const messages::Instant t0{std::chrono::seconds(100)};
  EXPECT_FALSE(messages::between(std::nullopt, t0));
  EXPECT_FALSE(messages::between(t0, std::nullopt));
  EXPECT_EQ(messages::between(t0, t0 + 1500us), 1.5);
  EXPECT_EQ(messages::between(t0, t0 + 2s + 250ms), 2250.0);
  EXPECT_EQ(messages::between(t0 + 1ms, t0), 0.0);
}
