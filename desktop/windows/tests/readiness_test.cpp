// Page readiness on the fake native views with the registry's manual clock: a loaded page answers
// at once, a loading or unknown one after 2 s, a page never built and one whose web process ended
// are refused after 5 s, a reloaded page is judged by its new state, a tab host reports its active
// tab, and windows that show no page answer none without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/readiness.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_native_views::page_health::PageHealth;
using orvex_native_views::page_health::State;
using orvex_wm_types::error::Result;
namespace pc = orvex_windows::page_capture;
using namespace std::chrono_literals;

// The health records the native layer would keep, by label, as the shell hands them over.
struct Health {
  std::mutex mu;
  std::map<std::string, PageHealth, std::less<>> records;

  void set(const std::string& label, State state, orvex_clock::SteadyTime since, std::uint32_t ends = 0) {
    std::lock_guard lock(mu);
    records[label] = PageHealth{state, since, std::nullopt, ends};
  }
  std::optional<PageHealth> read(std::string_view label) {
    std::lock_guard lock(mu);
    auto it = records.find(label);
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
};

struct Ready {
  ShellFixture t;
  Health health;

  explicit Ready(std::initializer_list<std::string_view> labels) : t(labels) {
    t.f.fake_views->set_page_health([this](std::string_view label) { return health.read(label); });
    t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  }

  WindowInfo& window(std::string id, WindowKind kind, std::string workspace = "a") {
    WindowInfo& record = t.f.add(std::move(id), kind, {0, 0, 800, 600});
    record.workspace_id = std::move(workspace);
    return record;
  }
  orvex_clock::SteadyTime now() const { return t.f.clock->steady_now(); }

  // The answer (or "none", or "<code>: <message>") and the clock's time since the call, in ms;
  // `at` is told the time waited so far before each move of 100 ms.
  std::pair<std::string, long long> ready(std::string id, const std::function<void(std::chrono::milliseconds)>& at = {}) {
    const orvex_clock::SteadyTime start = now();
    auto between = [&] {
      if (at) at(std::chrono::duration_cast<std::chrono::milliseconds>(now() - start));
    };
    std::optional<Result<std::optional<Value>>> got =
        run_on_clock(t.engine, *t.f.clock, pc::page_ready(t.f.host, std::move(id)), 100ms, between);
    const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
    if (!got) return {"the wait neither ended nor slept", waited};
    if (!*got) return {got->error().code + ": " + got->error().message, waited};
    return {**got ? orvex_json::to_string(***got) : "none", waited};
  }
};

TEST(PageReady, EachPageStateAnswersAfterItsOwnWait) {
  struct Case {
    const char* name;
    bool built;
    std::optional<State> state;  // none: no health record
    std::chrono::milliseconds age;  // how long the state has held when the wait begins
    std::uint32_t ends;
    std::string answer;
    long long waited_ms;
  };
  const std::vector<Case> cases = {
      {"a page that loaded 3 s ago", true, State::finished, 3000ms, 0,
       R"({"tabId":"p1","state":"loaded","sinceMs":3000})", 0},
      {"a page still loading", true, State::started, 500ms, 0,
       R"({"tabId":"p1","state":"loading","sinceMs":2500,"note":"the page is still loading: what it shows may be )"
       R"(incomplete or blank"})",
       2000},
      {"a page without any health record", true, std::nullopt, 0ms, 0, R"({"tabId":"p1","state":"unknown"})", 2000},
      {"a page never built", false, std::nullopt, 0ms, 0,
       "page_not_ready: p1's page has not been built after 5s, so a capture would show its window's empty frame; it "
       "is built when the tab is shown",
       5000},
      {"a page whose web process ended", true, State::terminated, 1500ms, 2,
       "page_not_ready: p1's WebContent process ended 6s ago (2 time(s) recently) and the page has not loaded again, "
       "so it is blank; it is being reloaded",
       5000},
  };
  for (const Case& c : cases) {
    Ready r({"wm-frame-p1"});
    if (c.built) r.t.view("wm-content-p1");
    r.window("p1", WindowKind::Browser);
    if (c.state) r.health.set("wm-content-p1", *c.state, r.now(), c.ends);
    r.t.f.clock->advance(c.age);
    const auto [answer, waited] = r.ready("p1");
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(waited, c.waited_ms) << c.name;
  }
}

TEST(PageReady, APageThatChangesWhileWaitedOnIsJudgedByItsNewState) {
  struct Case {
    const char* name;
    State first;
    std::chrono::milliseconds changes_at;
    State then;
    std::string answer;
    long long waited_ms;
  };
  const std::vector<Case> cases = {
      {"a load that finishes within the 2 s", State::started, 1200ms, State::finished,
       R"({"tabId":"p1","state":"loaded","sinceMs":0})", 1200},
      {"a dead page reloaded and loaded within the 5 s", State::terminated, 3000ms, State::finished,
       R"({"tabId":"p1","state":"loaded","sinceMs":0})", 3000},
      {"a dead page reloading after 3 s", State::terminated, 3000ms, State::started,
       R"({"tabId":"p1","state":"loading","sinceMs":0,"note":"the page is still loading: what it shows may be )"
       R"(incomplete or blank"})",
       3000},
  };
  for (const Case& c : cases) {
    Ready r({"wm-frame-p1", "wm-content-p1"});
    r.window("p1", WindowKind::Browser);
    r.health.set("wm-content-p1", c.first, r.now(), 1);
    bool changed = false;
    const auto [answer, waited] = r.ready("p1", [&](std::chrono::milliseconds so_far) {
      // Before the move that brings the clock to `changes_at`, the page changes at that instant.
      if (!changed && so_far + 100ms == c.changes_at) {
        changed = true;
        r.health.set("wm-content-p1", c.then, r.now() + 100ms, 1);
      }
    });
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(waited, c.waited_ms) << c.name;
  }
}

TEST(PageReady, ATabHostReportsItsActiveTab) {
  Ready r({"wm-frame-p1", "wm-content-p1", "wm-content-p2"});
  WindowInfo& host = r.window("p1", WindowKind::Browser);
  host.tabs = {"p1", "p2"};
  host.active_tab = "p2";
  WindowInfo& tab = r.window("p2", WindowKind::Browser);
  tab.host_id = "p1";
  tab.workspace_id.reset();
  r.health.set("wm-content-p1", State::terminated, r.now());
  r.health.set("wm-content-p2", State::finished, r.now());
  r.t.f.clock->advance(250ms);
  for (const char* asked : {"p1", "p2"}) {
    const auto [answer, waited] = r.ready(asked);
    EXPECT_EQ(answer, R"({"tabId":"p2","state":"loaded","sinceMs":250})") << asked;
    EXPECT_EQ(waited, 0) << asked;
  }
}

TEST(PageReady, WindowsThatShowNoPageAnswerNoneWithoutWaiting) {
  Ready r({"wm-frame-t1", "wm-frame-p2", "wm-frame-p3", "wm-content-p3"});
  r.window("t1", WindowKind::Terminal);
  r.window("p2", WindowKind::Browser, "b");  // never built, on another workspace
  r.window("p3", WindowKind::Browser);
  {
    auto state = r.t.f.registry->lock();
    state->expose = true;  // the canvas shows the overview: no page content on screen
  }
  for (const char* id : {"t1", "p2", "p3", "p9"}) {
    const auto [answer, waited] = r.ready(id);
    EXPECT_EQ(answer, "none") << id;
    EXPECT_EQ(waited, 0) << id;
  }
}

}  // namespace
}  // namespace orvex_windows::testing
