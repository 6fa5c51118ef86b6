// `app.mediaSurface` as package code reaches it: the bootstrap's members over the real op bodies
// and sessions in real package isolates, with the package's windows and the surface's web view
// faked behind the host and token source that op open builds.
#include "desktop/app-host/media_surface_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/app-host/media_surface/pump.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "libs/platform/engine/engine.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "desktop/app-host/testing/fake_media_surface.h"
#include "libs/testing/watched_clock.h"

namespace orvex_app_host {
namespace {

using orvex_testing::FakeMediaHost;
using orvex_testing::FakeMediaSurface;
using orvex_testing::FakeMediaTokens;
using Strings = std::vector<std::string>;

constexpr std::string_view kDrain = "window.__orvexSurface.drain()";
constexpr std::string_view kDeliver = "window.__orvexSurface.deliver(";

// A surface whose outbox is empty, then, for the drains that follow, what `outboxes` hold in turn.
std::shared_ptr<FakeMediaSurface> answering(std::shared_ptr<FakeMediaSurface> surface, Strings outboxes = {}) {
  auto left = std::make_shared<std::pair<std::mutex, Strings>>();
  left->second = std::move(outboxes);
  surface->on_eval = [left](std::string_view script) -> FakeMediaSurface::Evaluated {
    if (script != kDrain) return orvex_json::Value(1);
    std::lock_guard lock(left->first);
    if (left->second.empty()) return orvex_json::Value("[]");
    std::string outbox = std::move(left->second.front());
    left->second.erase(left->second.begin());
    return orvex_json::Value(std::move(outbox));
  };
  return surface;
}

// One package isolate with the six ops (`replace` may then give some of them other bodies); `hosts`
// counts the hosts open built.
class Isolate {
 public:
  Isolate(orvex_engine::Engine& engine, std::shared_ptr<FakeMediaHost> host, std::string id = "player",
          bool permitted = true, const std::function<void(app_ext::Bodies&)>& replace = {},
          std::shared_ptr<const orvex_clock::Clock> clock = nullptr) {
    ctx_->manifest.id = std::move(id);
    if (permitted) {
      ctx_->manifest.permissions.media_surface = orvex_wm_types::manifest::media_surface::MediaSurfaceSpec{
          .start_url = "https://player.test/", .script = "surface.js", .hosts = {"player.test"}, .user_agent = {},
          .oauth = {}};
    }
    ctx_->env = orvex_testing::FakeAppHostEnv::make();
    app_ext::Bodies bodies;
    media_surface_ops::add_to(bodies);
    if (replace) replace(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine);
    auto tokens = std::make_shared<FakeMediaTokens>();
    runtime_->state().put(std::make_shared<media_surface_ops::Makers>(media_surface_ops::Makers{
        .host =
            [this, host](const AppCtx&, const orvex_wm_types::manifest::media_surface::MediaSurfaceSpec&) {
              ++hosts;
              return std::shared_ptr<media_surface::Host>(host);
            },
        .tokens = [tokens](const AppCtx&) { return std::shared_ptr<media_surface::Tokens>(tokens); },
        .clock = std::move(clock),
    }));
  }

  // "ok " and the JSON of the value, or "threw ", the error's code ("-" for none) and its message.
  std::string outcome(std::string_view expression) {
    return runtime_->outcome(testing::coded_outcome("(async () => JSON.stringify(await (" + std::string(expression) +
                                                    ")))()"));
  }
  // The handle of a surface opened for "w1".
  std::string open() {
    const std::string answer = outcome("app.mediaSurface.open({windowId: 'w1'})");
    const std::string prefix = R"(ok {"handle":")";
    EXPECT_TRUE(answer.starts_with(prefix)) << answer;
    if (!answer.starts_with(prefix)) return "";
    return answer.substr(prefix.size(), answer.size() - prefix.size() - 2);
  }
  // The owner number the op state holds, or 0.
  std::uint64_t owner() {
    const auto held = runtime_->state().try_get<media_surface::Owner>();
    return held != nullptr ? held->number() : 0;
  }
  testing::OpRuntime& runtime() { return *runtime_; }
  void drop() { runtime_->drop(); }

  int hosts = 0;

 private:
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

class MediaSurfaceOpsTest : public ::testing::Test {
 protected:
  MediaSurfaceOpsTest() {
    host->set_windows({"w1", "w2"});
    host->set_page_now(1000);
  }

  orvex_engine::Engine engine{2};
  std::shared_ptr<FakeMediaHost> host = std::make_shared<FakeMediaHost>();
};

TEST_F(MediaSurfaceOpsTest, OpenRefusesBadOptionsAndPackagesWithoutTheApprovedSurface) {
  Isolate isolate(engine, host);
  for (const char* call : {"app.mediaSurface.open({})", "app.mediaSurface.open()",
                           "app.mediaSurface.open({windowId: 7})", "app.mediaSurface.open([])"}) {
    SCOPED_TRACE(call);
    const std::string refused = isolate.outcome(call);
    EXPECT_TRUE(refused.starts_with("threw invalid_args mediaSurface.open: ")) << refused;
  }
  EXPECT_EQ(isolate.outcome("app.mediaSurface.open({windowId: 'w9', other: 1})"),
            R"(threw not_found window "w9" is not one of this package's)");
  EXPECT_EQ(host->calls().seen(), Strings{"window_open w9"});

  auto bare_host = std::make_shared<FakeMediaHost>();
  bare_host->set_windows({"w1"});
  Isolate bare(engine, bare_host, "player", false);
  EXPECT_EQ(bare.outcome("app.mediaSurface.open({windowId: 'w1'})"),
            "threw denied mediaSurface: this package has no approved permissions.mediaSurface");
  EXPECT_EQ(bare.hosts, 0);
  EXPECT_EQ(bare_host->calls().seen(), Strings{}) << "no window is touched";
}

TEST_F(MediaSurfaceOpsTest, APackageOpensPostsAsksTheStateAndClosesItsSurface) {
  Isolate isolate(engine, host);
  std::shared_ptr<FakeMediaSurface> surface = answering(host->next_surface());
  const std::string handle = isolate.open();
  ASSERT_FALSE(handle.empty());
  const std::string at = "'" + handle + "'";

  EXPECT_EQ(isolate.outcome("app.mediaSurface.post(" + at + ", {play: [1, 'a']})"), R"(ok {"ok":true})");
  EXPECT_EQ(isolate.outcome("app.mediaSurface.post(" + at + ")"), R"(ok {"ok":true})");
  Strings delivered;
  for (const std::string& call : surface->calls().seen()) {
    if (call.starts_with("eval " + std::string(kDeliver))) delivered.push_back(call.substr(5));
  }
  EXPECT_EQ(delivered, (Strings{R"(window.__orvexSurface.deliver("{\"play\":[1,\"a\"]}"))",
                                R"(window.__orvexSurface.deliver("null"))"}));

  EXPECT_EQ(isolate.outcome("app.mediaSurface.state(" + at + ")"),
            R"(ok {"handle":")" + handle + R"(","status":"open","windowId":"w1","activated":false,"gestureRefused":null})");
  // No press by a person yet: refused, and the state keeps the refusal.
  EXPECT_EQ(isolate.outcome("app.mediaSurface.activateFromTrustedGesture(" + at + ")"),
            R"(threw gesture_required no_click: no click by a person has been seen in the surface's window "w1")");
  EXPECT_EQ(isolate.outcome("app.mediaSurface.state(" + at + ").gestureRefused.reason"), R"(ok "no_click")");
  host->press("w1", true);
  EXPECT_EQ(isolate.outcome("app.mediaSurface.activateFromTrustedGesture(" + at + ")"), R"(ok {"ok":true})");

  EXPECT_EQ(isolate.outcome("app.mediaSurface.close(" + at + ")"), R"(ok {"ok":true})");
  EXPECT_EQ(isolate.outcome("app.mediaSurface.close(" + at + ")"),
            "threw not_found no media surface \"" + handle + "\" of this package");
  EXPECT_EQ(surface->closes(), 1u);
  for (const char* member : {"post", "activateFromTrustedGesture", "state", "events"}) {
    SCOPED_TRACE(member);
    EXPECT_EQ(isolate.outcome(std::string("app.mediaSurface.") + member + "(" + at + ")"),
              "threw not_found no media surface \"" + handle + "\" of this package");
  }
}

TEST_F(MediaSurfaceOpsTest, AHandleIsGoodOnlyInTheIsolateThatOpenedIt) {
  Isolate opener(engine, host);
  answering(host->next_surface());
  const std::string handle = opener.open();
  ASSERT_FALSE(handle.empty());
  const std::string not_mine = "threw not_found no media surface \"" + handle + "\" of this package";
  Isolate same_package(engine, host);
  Isolate other_package(engine, host, "other");
  for (Isolate* asking : {&same_package, &other_package}) {
    EXPECT_EQ(asking->outcome("app.mediaSurface.state('" + handle + "')"), not_mine);
    EXPECT_EQ(asking->outcome("app.mediaSurface.post('" + handle + "', 1)"), not_mine);
  }
  EXPECT_EQ(opener.outcome("app.mediaSurface.state('" + handle + "').status"), R"(ok "open")");
  EXPECT_EQ(opener.outcome("app.mediaSurface.state('ms\"0')"), R"(threw not_found no media surface "ms\"0" of this package)");
  // A handle that is not text is the empty text, also for the one immediate op.
  EXPECT_EQ(opener.outcome("__ops.op_app_media_surface_state(" + handle.substr(2) + ")"),
            R"(threw - |not_found|no media surface "" of this package)");
  EXPECT_EQ(opener.outcome("app.mediaSurface.close('" + handle + "')"), R"(ok {"ok":true})");
}

TEST_F(MediaSurfaceOpsTest, TheFirstOpOfAnIsolateWhicheverItIsDrawsItsOwnerNumber) {
  for (const char* first :
       {"app.mediaSurface.state('ms0')", "app.mediaSurface.post('ms0', 1)",
        "app.mediaSurface.activateFromTrustedGesture('ms0')", "app.mediaSurface.events('ms0')",
        "app.mediaSurface.close('ms0')", "app.mediaSurface.open({windowId: 'w9'})"}) {
    SCOPED_TRACE(first);
    Isolate isolate(engine, host);
    const std::uint64_t before = media_surface::NEXT.load();
    (void)isolate.outcome(first);
    EXPECT_EQ(isolate.owner(), before);
    EXPECT_EQ(media_surface::NEXT.load(), before + 1);
    (void)isolate.outcome("app.mediaSurface.state('ms0')");
    answering(host->next_surface());
    EXPECT_EQ(isolate.open(), "ms" + std::to_string(before + 1)) << "the owner number is not drawn again";
    EXPECT_EQ(isolate.owner(), before);
    EXPECT_EQ(isolate.outcome("app.mediaSurface.close('ms" + std::to_string(before + 1) + "')"), R"(ok {"ok":true})");
  }
}

TEST_F(MediaSurfaceOpsTest, AnEventListenerThatThrowsHearsEveryEventAndTheLoopEndsAfterClosed) {
  using media_surface::kEventsWait;
  using media_surface::kPumpEvery;
  auto clock = std::make_shared<orvex_testing::WatchedClock>();
  // The events calls the package made and what each answered. The listener's loop makes one at
  // a time, so a call that is waiting is the one asked last, once it has set its deadline.
  struct Calls {
    orvex_testing::Signal signal;
    int asked = 0;
    Strings answers;
    std::size_t deadlines_at_ask = 0;  // deadlines set a quarter second on, when the last call was asked
  };
  auto calls = std::make_shared<Calls>();
  const auto counting = [calls, clock](app_ext::Bodies& bodies) {
    bodies.async("op_app_media_surface_events", [calls, clock](app_ext::Call& call) -> media_surface_ops::Started {
      calls->signal.change([&] {
        ++calls->asked;
        calls->deadlines_at_ask = clock->alarms_at(kPumpEvery + kEventsWait);
      });
      auto started = media_surface_ops::op_app_media_surface_events(call.state, call.args.text(0));
      if (!started) return started;
      return [](std::shared_ptr<Calls> into,
                orvex_engine::Task<orvex_v8::OpResult> task) -> orvex_engine::Task<orvex_v8::OpResult> {
        orvex_v8::OpResult result = co_await std::move(task);
        into->signal.change([&] {
          into->answers.push_back(result && std::holds_alternative<std::string>(*result)
                                      ? std::get<std::string>(*result)
                                      : "(failed)");
        });
        co_return result;
      }(calls, std::move(*started));
    });
  };
  Isolate isolate(engine, host, "player", true, counting, clock);
  // The pump's first drain finds nothing, its second (a quarter second on) two messages.
  answering(host->next_surface(), {"[]", R"([{"type":"message","data":"1"},{"type":"message","data":"{\"n\":2}"}])"});
  const std::string handle = isolate.open();
  ASSERT_FALSE(handle.empty());
  // Each step once the code waits on the clock: the pump sleeps after its first drain and the first
  // events call waits; a quarter second on the pump queues the messages and sleeps again; once the
  // listener has had both and its next events call waits, the window closes, which the pump's next
  // tick sees. The "closed" event reaches only an events call that waits as the surface ends.
  bool staged = false;
  std::thread stage([&] {
    const bool first = clock->wait_for_alarm(kEventsWait) && clock->wait_for_alarm(kPumpEvery);
    clock->advance(kPumpEvery);
    const bool queued = first && clock->wait_for_alarm(2 * kPumpEvery);
    const bool waiting =
        queued && calls->signal.wait([&] {
          const bool both = std::ranges::any_of(
              calls->answers, [](const std::string& answer) { return answer.find(R"("data":{"n":2})") != std::string::npos; });
          return both && calls->asked == static_cast<int>(calls->answers.size()) + 1;
        });
    const std::size_t before = calls->signal.look([&] { return calls->deadlines_at_ask; });
    staged = waiting && clock->wait_for_alarms(kPumpEvery + kEventsWait, before + 1);
    host->set_windows({});
    clock->advance(staged ? kPumpEvery : kEventsWait);
  });
  const std::string ran = isolate.runtime().run(R"JS(
(async () => {
  const seen = [];
  await new Promise((resolve) => {
    app.mediaSurface.onEvent(')JS" + handle + R"JS(', (event) => {
      seen.push(JSON.stringify(event));
      if (event.type === 'closed') resolve();
      throw new Error('not now');
    });
  });
  __ops.test_record('seen ' + seen.join(' '));
})();
)JS");
  stage.join();
  EXPECT_EQ(ran, "");
  EXPECT_TRUE(staged);
  Strings heard;
  for (const std::string& record : isolate.runtime().records()) {
    if (record.starts_with("seen ") || record.starts_with("console.error")) heard.push_back(record);
  }
  const std::string threw = "console.error media surface listener threw: Error: not now";
  ASSERT_EQ(heard.size(), 4u) << ::testing::PrintToString(heard);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(heard[i].starts_with(threw)) << heard[i];
  EXPECT_EQ(heard[3], R"(seen {"type":"message","data":1} {"type":"message","data":{"n":2}} )"
                      R"({"type":"closed","reason":"window_closed"})");
  // The loop asked for no events after the batch that held "closed".
  const Strings answers = calls->signal.look([&] { return calls->answers; });
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(calls->signal.look([&] { return calls->asked; }), static_cast<int>(answers.size()));
  EXPECT_NE(answers.back().find(R"("type":"closed")"), std::string::npos) << answers.back();
  for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
    EXPECT_EQ(answers[i].find(R"("type":"closed")"), std::string::npos);
  }
}

TEST_F(MediaSurfaceOpsTest, TheEndOfTheIsolateEndsEverySurfaceItOpened) {
  Isolate isolate(engine, host);
  std::shared_ptr<FakeMediaSurface> first = answering(host->next_surface());
  const std::string one = isolate.open();
  std::shared_ptr<FakeMediaSurface> second = answering(host->next_surface());
  const std::string two = isolate.open();
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  Isolate other(engine, host);
  std::shared_ptr<FakeMediaSurface> kept = answering(host->next_surface());
  const std::string three = other.open();

  isolate.drop();
  ASSERT_TRUE(host->audits().wait_for("close package_stopped", 2));
  Strings ended;
  for (const std::string& audit : host->audits().seen()) {
    if (audit.starts_with("close ")) ended.push_back(audit);
  }
  EXPECT_EQ(ended.size(), 2u);
  for (const std::string& handle : {one, two}) {
    EXPECT_NE(std::find(ended.begin(), ended.end(), "close package_stopped " + handle), ended.end()) << handle;
  }
  EXPECT_EQ(first->closes(), 1u);
  EXPECT_EQ(second->closes(), 1u);
  EXPECT_EQ(kept->closes(), 0u);
  EXPECT_EQ(other.outcome("app.mediaSurface.state('" + three + "').status"), R"(ok "open")");
  EXPECT_EQ(other.outcome("app.mediaSurface.close('" + three + "')"), R"(ok {"ok":true})");
}

TEST_F(MediaSurfaceOpsTest, ASurfaceThatFinishesOpeningAfterItsIsolateEndedIsEndedAtOnce) {
  std::promise<void> let_open;
  std::shared_future<void> opening = let_open.get_future().share();
  std::shared_ptr<FakeMediaSurface> surface = answering(std::make_shared<FakeMediaSurface>());
  host->on_open = [opening, surface](std::string_view) -> FakeMediaHost::Result<std::shared_ptr<media_surface::Surface>> {
    opening.wait();
    return surface;
  };
  Isolate isolate(engine, host);
  isolate.runtime().start("app.mediaSurface.open({windowId: 'w1'})");
  ASSERT_TRUE(host->calls().wait_for("open ms", 1));
  isolate.drop();
  let_open.set_value();
  ASSERT_TRUE(host->audits().wait_for("close package_stopped", 1));
  EXPECT_EQ(surface->closes(), 1u);
}

}  // namespace
}  // namespace orvex_app_host
