// Delivery of package messages to their pages: batching on the registry's manual clock, the order
// of batches, the flush at 4 MiB, the script's passage through a real JavaScript engine, the
// statistics, the 16 MiB cap and the flusher's restart after its engine stopped.
#include "desktop/windows/app_delivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/same.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/programs.h"

namespace orvex_windows::windows::app_delivery {
namespace {

namespace nv = orvex_native_views;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using testing::EvalRecorder;

// A JSON string message of exactly `bytes` bytes (quotes included).
std::string message_of(std::size_t bytes, char fill = 'x') { return "\"" + std::string(bytes - 2, fill) + "\""; }

// A host with package windows whose content views exist, the views recording every evaluation,
// and an engine whose pointer the batcher asks for (null: no engine to start a flusher on).
struct Delivery {
  testing::RegistryHost r;
  std::shared_ptr<orvex_testing::FakeNativeViews> fake = std::make_shared<orvex_testing::FakeNativeViews>();
  std::shared_ptr<EvalRecorder> views = std::make_shared<EvalRecorder>(fake);
  api::NativeShell shell;
  orvex_engine::Engine engine{2};
  std::atomic<orvex_engine::Engine*> use{&engine};
  std::shared_ptr<Batcher> batcher = Batcher::create([this] { return use.load(); });

  explicit Delivery(std::initializer_list<std::string_view> windows = {"A", "B"}) {
    shell.set(views, std::make_shared<orvex_testing::FakeMainWindow>());
    r.host->put_state(shell);
    r.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    fake->set_default_answer(nv::EvalAnswer(orvex_json::Value()));
    for (std::string_view id : windows) open(id);
  }
  ~Delivery() { engine.shutdown(); }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  void open(std::string_view id) {
    r.add(std::string(id), WindowKind::App);
    nv::ViewSpec spec;
    spec.label = content_label(id);
    if (!fake->add_child(spec)) throw std::runtime_error("the fake views refused " + spec.label);
  }
  void post(std::string_view window, std::string message) {
    batcher->post(r.host, std::string(window), std::move(message));
  }
  // Waits until the flusher sleeps on the clock with something pending.
  bool flusher_sleeps() const {
    return eventually([&] { return r.clock->alarms() > 0; });
  }
  bool evaluated(std::size_t n) const {
    return eventually([&] { return views->evaluation_count() >= n; });
  }
  std::uint64_t stat(std::string_view key) const {
    const orvex_json::Value report = batcher->stats().report();
    const orvex_json::Value* member = report.find(key);
    return member != nullptr ? member->to_u64().value_or(999999) : 999999;
  }
};

std::string script_of(const std::vector<std::string>& messages) { return batch_script(messages).value(); }

// ---- the script ----

TEST(AppDeliveryScript, JoinsTheMessagesIntoOneCallOfTheBatchFunction) {
  EXPECT_EQ(batch_script({}), std::nullopt);
  EXPECT_EQ(script_of({R"({"a":1})", "2", R"("three")"}),
            R"(window.__wmDeliverBatch&&window.__wmDeliverBatch(JSON.parse("[{\"a\":1},2,\"three\"]")))");
}

// The messages' texts come back out of the script's JSON literal unchanged, and a real JavaScript
// engine running the script inside the native layer's envelope hands the page each message's value.
TEST(AppDeliveryScript, QuotesBackslashesAndLineBreaksReachThePageUnchanged) {
  const std::vector<std::string> messages = {
      R"("say \"hi\"")",
      R"({"path":"C:\\dir\\file","re":"\\d+\\\""})",
      R"("line\nbreak\r\ttab")",
      "\"sep\xE2\x80\xA8line\xE2\x80\xA9para\"",
      R"({"nested":["\u2028",{"q":"'\"'"}],"emoji":"\ud83d\ude00"})",
      "\"caf\xC3\xA9 \xE2\x80\x94 done\"",
  };
  const std::string script = script_of(messages);
  // No raw line terminator of JavaScript is left in the script text.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);

  constexpr std::string_view kHead = "window.__wmDeliverBatch&&window.__wmDeliverBatch(JSON.parse(";
  ASSERT_TRUE(script.starts_with(kHead) && script.ends_with("))"));
  const std::string_view literal = std::string_view(script).substr(kHead.size(), script.size() - kHead.size() - 2);
  const auto text = orvex_json::read(literal);
  ASSERT_TRUE(text && text->is_string());
  std::string joined = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) joined += (i > 0 ? "," : "") + messages[i];
  EXPECT_EQ(*text->if_string(), joined + "]");

  const std::string runner = R"(
const vm = require('vm');
const text = require('fs').readFileSync(process.argv[1], 'utf8');
const window = { __wmDeliverBatch: (batch) => batch };
const answer = JSON.parse(vm.runInNewContext(text, { window }));
if (!answer.ok) { console.log('ERROR ' + answer.error); process.exit(0); }
for (const m of answer.value) console.log(JSON.stringify(m));
)";
  const auto lines = orvex_testing::script_lines("node -e", runner, nv::webkit_eval::evaluation_text(script));
  ASSERT_TRUE(lines) << "node did not run (scripts/install-deps installs Debian's nodejs)";
  ASSERT_EQ(lines->size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto got = orvex_json::read((*lines)[i]);
    const auto want = orvex_json::read(messages[i]);
    ASSERT_TRUE(got && want) << (*lines)[i];
    EXPECT_TRUE(orvex_json::same_json(*got, *want)) << "message " << i << ": " << (*lines)[i];
  }
}

// ---- batching and order ----

TEST(AppDeliveryBatching, WindowsGoInTheOrderTheyFirstHadMessagesEachWithItsMessagesInOrder) {
  Delivery d;
  d.post("A", "1");
  d.post("B", R"("b1")");
  d.post("A", "2");
  d.post("A", "3");
  ASSERT_TRUE(d.flusher_sleeps());
  d.r.clock->advance(kFlushWindow - std::chrono::milliseconds(1));
  EXPECT_EQ(d.views->evaluation_count(), 0u) << "the batch went before its 16 ms were over";
  d.r.clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(d.evaluated(2));
  ASSERT_TRUE(eventually([&] { return d.stat("batches") == 2; }));

  const auto evaluations = d.views->evaluations();
  ASSERT_EQ(evaluations.size(), 2u);
  EXPECT_EQ(evaluations[0].label, "wm-content-A");
  EXPECT_EQ(evaluations[0].script, script_of({"1", "2", "3"}));
  EXPECT_EQ(evaluations[1].label, "wm-content-B");
  EXPECT_EQ(evaluations[1].script, script_of({R"("b1")"}));
  for (const auto& e : evaluations) {
    EXPECT_EQ(e.world, std::nullopt) << "the bridge lives in the page's own world";
    EXPECT_EQ(e.gesture, nv::Gesture::Without) << "a delivery is no user gesture";
  }
  EXPECT_EQ(d.stat("payloads"), 4u);

  // The next message starts a pending period of its own.
  d.post("B", R"("b2")");
  ASSERT_TRUE(d.flusher_sleeps());
  d.r.clock->advance(kFlushWindow);
  ASSERT_TRUE(d.evaluated(3));
  EXPECT_EQ(d.views->evaluations()[2].script, script_of({R"("b2")"}));
}

// A window whose pending text reaches 4 MiB takes every window's pending messages out at once,
// without the clock moving; what comes after goes in the next batch.
TEST(AppDeliveryBatching, FourMebibytesOfPendingTextFlushAtOnce) {
  Delivery d;
  const std::string almost = message_of(kFlushNowBytes - 1);
  d.post("B", R"("early")");
  d.post("A", almost);
  ASSERT_TRUE(d.flusher_sleeps());
  EXPECT_EQ(d.views->evaluation_count(), 0u) << "one byte short of 4 MiB must wait for the 16 ms";
  d.post("A", "7");  // 4,194,304 bytes now
  ASSERT_TRUE(d.evaluated(2));
  auto evaluations = d.views->evaluations();
  EXPECT_EQ(evaluations[0].label, "wm-content-B");
  EXPECT_EQ(evaluations[0].script, script_of({R"("early")"}));
  EXPECT_EQ(evaluations[1].label, "wm-content-A");
  EXPECT_EQ(evaluations[1].script, script_of({almost, "7"}));

  d.post("A", "8");
  ASSERT_TRUE(d.flusher_sleeps());
  EXPECT_EQ(d.views->evaluation_count(), 2u);
  d.r.clock->advance(kFlushWindow);
  ASSERT_TRUE(d.evaluated(3));
  EXPECT_EQ(d.views->evaluations()[2].script, script_of({"8"}));
}

// ---- statistics ----

TEST(AppDeliveryStats, PercentilesOfTheLatestBatchSizes) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::string report;
  };
  std::vector<std::size_t> three_hundred;
  for (std::size_t n = 1; n <= 300; ++n) three_hundred.push_back(n);
  const Case cases[] = {
      {{}, R"({"payloads":0,"batches":0,"p50":0,"p95":0,"max":0,"undelivered":0})"},
      {{1, 2, 10}, R"({"payloads":13,"batches":3,"p50":2,"p95":2,"max":10,"undelivered":0})"},
      {{10, 1, 2}, R"({"payloads":13,"batches":3,"p50":2,"p95":2,"max":10,"undelivered":0})"},
      {{7}, R"({"payloads":7,"batches":1,"p50":7,"p95":7,"max":7,"undelivered":0})"},
      // The 256 latest, 45 … 300: indices 127 and 242.
      {three_hundred, R"({"payloads":45150,"batches":300,"p50":172,"p95":287,"max":300,"undelivered":0})"},
  };
  for (const Case& c : cases) {
    stats::Stats s;
    for (std::size_t n : c.sizes) s.delivered(n);
    EXPECT_EQ(orvex_json::to_string(s.report()), c.report);
  }
}

// A batch whose page did not take it is counted apart: no delivered messages, no delivered batch,
// no size among the percentiles.
TEST(AppDeliveryStats, BatchesThatDidNotReachTheirPageAreCountedApart) {
  struct Case {
    std::string what;
    std::function<void(Delivery&)> arrange;
  };
  const Case cases[] = {
      {"no such window", [](Delivery&) {}},
      {"no content view yet",
       [](Delivery& d) { d.r.add("Z", WindowKind::App); }},
      {"the page threw",
       [](Delivery& d) {
         d.open("Z");
         d.fake->set_default_answer(nv::EvalAnswer(orvex_wm_types::error::Result<orvex_json::Value>(
             std::unexpected(orvex_wm_types::error::ApiError("script_error", "TypeError: x")))));
       }},
      {"no answer", [](Delivery& d) {
         d.open("Z");
         d.fake->set_default_answer(std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Delivery d({"A"});
    c.arrange(d);
    d.post("Z", "1");
    d.post("Z", "2");
    d.post("A", "3");
    ASSERT_TRUE(d.flusher_sleeps());
    d.fake->answer("wm-content-A", script_of({"3"}), nv::EvalAnswer(orvex_json::Value()));
    d.r.clock->advance(kFlushWindow);
    ASSERT_TRUE(eventually([&] { return d.stat("undelivered") == 1 && d.stat("batches") == 1; }));
    EXPECT_EQ(orvex_json::to_string(d.batcher->stats().report()),
              R"({"payloads":1,"batches":1,"p50":1,"p95":1,"max":1,"undelivered":1})");
  }
}

// ---- bounds ----

// With no flusher to run, a window keeps at most 16 MiB of pending text, the oldest messages
// dropped and counted in a warning; a message larger than that on its own is dropped at once.
// Once an engine is there, the next post delivers what was kept.
TEST(AppDeliveryBounds, PendingTextStaysWithinSixteenMebibytesWithoutAFlusher) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  Delivery d({"A"});
  d.use = nullptr;
  constexpr std::size_t kMiB = 1 << 20;
  for (int k = 1; k <= 20; ++k) d.post("A", message_of(kMiB, static_cast<char>('a' + k)));
  EXPECT_EQ(d.batcher->pending_messages("A"), 16u);
  EXPECT_EQ(d.batcher->pending_bytes("A"), kPendingCapBytes);
  d.post("A", message_of(kPendingCapBytes + 1));
  EXPECT_EQ(d.batcher->pending_messages("A"), 16u);

  std::size_t warnings = 0, dropped = 0, start_errors = 0;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    if (line.target != kLogTarget) continue;
    if (line.level == orvex_log::Level::warn && line.text.starts_with("app delivery: dropped ")) {
      ++warnings;
      dropped += std::stoul(line.text.substr(std::string_view("app delivery: dropped ").size()));
    }
    if (line.level == orvex_log::Level::error &&
        line.text == "app delivery: could not start the flusher: no engine to run it on") {
      ++start_errors;
    }
  }
  EXPECT_EQ(dropped, 5u);
  EXPECT_EQ(warnings, 5u);
  EXPECT_EQ(start_errors, 1u) << "one error for the flusher that could not start, not one per post";

  d.use = &d.engine;
  d.post("A", "1");  // one more byte: the oldest kept message goes too
  ASSERT_TRUE(d.evaluated(1));
  std::vector<std::string> kept;
  for (int k = 6; k <= 20; ++k) kept.push_back(message_of(kMiB, static_cast<char>('a' + k)));
  kept.push_back("1");
  // Compared whole, but not printed: the texts are 16 MiB long.
  EXPECT_TRUE(d.views->evaluations()[0].script == script_of(kept)) << "the batch is not the newest 16 MiB";
  EXPECT_EQ(d.batcher->pending_bytes("A"), 0u);
}

// ---- the flusher's life ----

// A flusher freed with its engine while it slept is started again by the next post.
TEST(AppDeliveryFlusher, StartsAgainAfterItsEngineStopped) {
  Delivery d({"A"});
  d.post("A", "1");
  ASSERT_TRUE(d.flusher_sleeps());
  d.engine.shutdown();
  orvex_engine::Engine second(1);
  d.use = &second;
  d.post("A", "2");
  ASSERT_TRUE(eventually([&] { return d.r.clock->alarms() > 0; }));
  d.r.clock->advance(kFlushWindow);
  ASSERT_TRUE(d.evaluated(1));
  EXPECT_EQ(d.views->evaluations()[0].script, script_of({"1", "2"}));
  second.shutdown();
}

// The process's engine while it lives; the parked one again before that engine goes.
struct Installed {
  explicit Installed(orvex_engine::Engine& engine) { orvex_engine::Engine::install(engine); }
  ~Installed() { orvex_engine::Engine::install(testing::parked_engine()); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

// The process's batcher: what the wiring posts to and the performance report's hook reads.
TEST(AppDeliveryProcess, PostReachesThePageAndTheReportCountsIt) {
  Delivery d({"P"});
  const Installed installed(d.engine);
  const orvex_json::Value before = report_for("ui.app.deliver.batch");
  ASSERT_TRUE(before.is_object());
  const std::uint64_t batches = before.find("batches")->to_u64().value_or(0);
  post(d.r.host, "P", R"({"type":"hello"})");
  ASSERT_TRUE(d.flusher_sleeps());
  d.r.clock->advance(kFlushWindow);
  ASSERT_TRUE(d.evaluated(1));
  EXPECT_EQ(d.views->evaluations()[0].script, script_of({R"({"type":"hello"})"}));
  ASSERT_TRUE(eventually([&] { return report().find("batches")->to_u64().value_or(0) == batches + 1; }));
  std::vector<std::string> keys;
  for (const auto& [key, value] : report().if_object()->members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"payloads", "batches", "p50", "p95", "max", "undelivered"}));
}

}  // namespace
}  // namespace orvex_windows::windows::app_delivery
