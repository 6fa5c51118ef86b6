// Message indicators: what a routed message draws (to the system assistant, to a window here, toward
// another workspace's sidebar row or the stub at the content's edge), the arrivals drawn after a
// switch that lasted 450 ms on the registry's clock, the disabled switch and the simulation, the
// windows stacked above the recipient, and the sidebar rows the UI sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/model/ui.h"
#include "desktop/telemetry/messages.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/indicators.h"
#include "desktop/windows/pill.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::EffectEndpoint;
using orvex_desktop_model::InboxEffect;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
namespace ind = orvex_windows::indicators;

// Window leaves that know the windows of coding agents by name.
class AgentLeaves final : public seams::WindowLeaves {
 public:
  void set_agent(std::string name, std::string window) {
    std::lock_guard lock(mu_);
    agents_[std::move(name)] = std::move(window);
  }
  std::optional<std::string> agent_window(orvex_host::host::Host&, std::string_view agent) override {
    std::lock_guard lock(mu_);
    auto found = agents_.find(agent);
    if (found == agents_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> agents_;
};

// An engine of the test's own for the arrival tasks; the process's engine points back at the
// parked one once it is shut down.
struct OwnArrivalEngine {
  orvex_engine::Engine engine{2};
  OwnArrivalEngine() { orvex_engine::Engine::install(engine); }
  ~OwnArrivalEngine() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
  }
  OwnArrivalEngine(const OwnArrivalEngine&) = delete;
  OwnArrivalEngine& operator=(const OwnArrivalEngine&) = delete;
};

// The fixture with an application handle (the pill's anchor needs one), the workspaces "A"
// (active) and "B", agent leaves, a bus subscriber and an engine. The process-wide sidebar rows
// and arrivals start and end empty.
struct Indicators {
  Fixture f;
  std::shared_ptr<AgentLeaves> agents = std::make_shared<AgentLeaves>();
  orvex_host::events::EventBus::Receiver events = f.host->bus().subscribe();
  OwnArrivalEngine engine;  // goes before the fixture it reads

  Indicators() {
    ind::reset_for_tests();
    f.leaves.implementer = agents;  // the host refers to `leaves` itself
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    f.set_workspaces({{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}}, "A");
  }
  ~Indicators() {
    EXPECT_TRUE(eventually([] { return ind::arrivals_running() == 0; }));
    ind::reset_for_tests();
  }

  // A top-level window of a workspace (none: of no workspace).
  void window(std::string id, std::optional<std::string> workspace, WindowRect rect, std::int32_t z = 0,
              bool sticky = false) {
    orvex_desktop_model::WindowInfo& w = f.add(std::move(id), WindowKind::Terminal, rect, z);
    w.workspace_id = std::move(workspace);
    w.sticky = sticky;
  }
  void tab(std::string id, std::string host_id, std::int32_t z = 0) {
    orvex_desktop_model::WindowInfo& w = f.add(std::move(id), WindowKind::Browser, {0, 0, 10, 10}, z);
    w.host_id = std::move(host_id);
  }

  void switch_to(std::string workspace) {
    f.set_workspaces({{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}}, workspace);
  }

  // The indicators published since the last call, in order.
  std::vector<InboxEffect> effects() {
    std::vector<InboxEffect> out;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      if (auto* indicator = std::get_if<orvex_desktop_model::events::InboxIndicator>(&got->event)) {
        out.push_back(indicator->effect);
      }
    }
    return out;
  }

  // Where the window of this id shows now, with its id.
  EffectEndpoint at(const std::string& id) {
    std::optional<WindowRect> rect = windows::displayed_rect(*f.host, id);
    EXPECT_TRUE(rect) << id;
    return EffectEndpoint{id, rect.value_or(WindowRect{})};
  }

  // Switches to the workspace and lets its arrival wait run out; answers what was drawn.
  std::vector<InboxEffect> switch_and_wait(const std::string& workspace) {
    switch_to(workspace);
    ind::arrived(f.host, workspace);
    if (ind::arrivals_running() == 0) return effects();
    EXPECT_TRUE(eventually([&] { return f.clock->alarms() == 1; }));
    f.clock->advance(ind::kArrivalDelay);
    EXPECT_TRUE(eventually([] { return ind::arrivals_running() == 0; }));
    return effects();
  }

  void set_rows(std::string_view json) {
    auto args = orvex_json::read(json);
    ASSERT_TRUE(args) << json;
    ind::set_sidebar_rows(*args);
  }
};

std::vector<std::string> event_ids(const std::vector<InboxEffect>& effects) {
  std::vector<std::string> ids;
  for (const InboxEffect& e : effects) ids.push_back(e.event_id.value_or("-"));
  return ids;
}

// ---- drawing at once ----

// A coding agent in its terminal tells the system assistant: one indicator from the terminal (with
// its id) to the pill's bar (without one), global, in the real colour, with nothing over the pill.
TEST(IndicatorsTest, AnAgentToTheSystemGoesFromItsTerminalToThePill) {
  Indicators t;
  t.window("p1", "A", {100, 120, 500, 300});
  t.agents->set_agent("claude", "p1");
  const std::optional<WindowRect> anchor = windows::pill_anchor_rect(*t.f.host);
  ASSERT_TRUE(anchor) << "the pill has no anchor with an app handle and a main window";

  ind::routed(*t.f.host, "m1", "claude", "system", "");

  const std::vector<InboxEffect> got = t.effects();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, t.at("p1"));
  EXPECT_EQ(got[0].to, (EffectEndpoint{std::nullopt, *anchor}));
  EXPECT_TRUE(got[0].global);
  EXPECT_FALSE(got[0].simulated);
  EXPECT_EQ(got[0].color, "#f8fafc");
  EXPECT_EQ(got[0].event_id, "m1");
  EXPECT_TRUE(got[0].occluders.empty());
  EXPECT_EQ(orvex_json::to_json(got[0]).find("\"occluders\""), std::string::npos);
}

// A recipient on screen: drawn from the sender, or at the recipient alone when the sender has
// nothing on screen here. A sticky window of another workspace shows here too, so it is drawn at
// once rather than sent toward its workspace.
TEST(IndicatorsTest, ARecipientOnScreenIsDrawnFromTheSenderOrAtItselfAlone) {
  struct Case {
    const char* name;
    const char* from;
    std::optional<std::string> recipient_workspace;
    bool recipient_sticky;
    const char* expected_from;  // window id
  };
  const Case cases[] = {
      {"sender here, recipient here", "p1", "A", false, "p2"},
      {"recipient of no workspace", "p1", std::nullopt, false, "p2"},
      {"sender absent", "ghost", "A", false, "p2"},
      {"sender in another workspace", "p3", "A", false, "p2"},
      {"sticky recipient of another workspace", "p1", "B", true, "p2"},
  };
  for (const Case& c : cases) {
    Indicators t;
    t.window("p1", "A", {0, 0, 300, 200});
    t.window("p2", c.recipient_workspace, {400, 300, 300, 200}, 0, c.recipient_sticky);
    t.window("p3", "B", {50, 500, 300, 200});
    ind::routed(*t.f.host, "m1", c.from, "p2", "B");
    const std::vector<InboxEffect> got = t.effects();
    ASSERT_EQ(got.size(), 1u) << c.name;
    const std::string from = c.from;
    EXPECT_EQ(got[0].from, t.at(from == "ghost" || from == "p3" ? "p2" : from)) << c.name;
    EXPECT_EQ(got[0].to, t.at("p2")) << c.name;
    EXPECT_EQ(got[0].event_id, "m1") << c.name;
    EXPECT_FALSE(got[0].global) << c.name;
  }
}

// Each step on a message's way is timed as a message stage; a routed message to a window here
// passes all four.
TEST(IndicatorsTest, ARoutedMessageTimesItsFourStages) {
  static constexpr std::string_view kStages[] = {"msg.send.indicator.decide", "msg.send.indicator.endpoints",
                                                 "msg.send.indicator.occluders", "msg.send.indicator.emit"};
  const auto calls = [] {
    const orvex_json::Value d = orvex_telemetry::perf::messages::distributions(kStages, true);
    std::vector<std::uint64_t> out;
    for (std::string_view stage : kStages) out.push_back(d.find(stage)->find("calls")->to_u64().value_or(0));
    return out;
  };
  Indicators t;
  t.window("p1", "A", {0, 0, 300, 200});
  t.window("p2", "A", {400, 0, 300, 200});
  const std::vector<std::uint64_t> before = calls();
  ind::routed(*t.f.host, "m1", "p1", "p2", "");
  ASSERT_EQ(t.effects().size(), 1u);
  const std::vector<std::uint64_t> after = calls();
  for (std::size_t i = 0; i < std::size(kStages); ++i) EXPECT_EQ(after[i], before[i] + 1) << kStages[i];
}

// An absent recipient draws nothing; it is logged only when the message names no workspace.
TEST(IndicatorsTest, AnAbsentRecipientDrawsNothingAndWarnsOnlyWithoutAWorkspace) {
  auto& log = orvex_testing::captured_log();
  struct Case {
    const char* workspace;
    bool warned;
  };
  for (const Case c : {Case{"B", false}, Case{"", true}, Case{" \t", true}}) {
    Indicators t;
    t.window("p1", "A", {0, 0, 300, 200});
    log.take();
    ind::routed(*t.f.host, "m7", "p1", "nobody", c.workspace);
    EXPECT_TRUE(t.effects().empty()) << c.workspace;
    std::vector<std::string> warnings;
    for (const auto& line : log.take()) {
      if (line.target == "orvex_windows::indicators") warnings.push_back(line.text);
    }
    if (c.warned) {
      EXPECT_EQ(warnings, std::vector<std::string>{"inbox indicator for m7 (p1 → nobody) not drawn: the recipient has "
                                                   "no window and the message names no workspace"})
          << "[" << c.workspace << "]";
    } else {
      EXPECT_TRUE(warnings.empty()) << c.workspace;
    }
  }
}

// Without a registry every party but the system assistant is absent, even an agent whose window
// the leaves still name, and nothing lies above anything.
TEST(IndicatorsTest, WithoutARegistryEveryWindowIsAbsent) {
  auto& log = orvex_testing::captured_log();
  RegistryHost h(false);
  auto agents = std::make_shared<AgentLeaves>();
  agents->set_agent("claude", "p1");
  seams::Leaves leaves{agents};
  h.host->put_state(leaves);
  auto events = h.host->bus().subscribe();
  log.take();

  EXPECT_EQ(ind::presence(*h.host, "claude", std::nullopt), ind::Presence::Absent);
  EXPECT_EQ(ind::presence(*h.host, "system", std::nullopt), ind::Presence::System);
  EXPECT_TRUE(ind::occluders(*h.host, "p1").empty());
  ind::routed(*h.host, "m1", "system", "claude", "");
  auto answer = ind::simulate(*h.host, "claude", "p1");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "no on-screen surface for 'claude'");
  EXPECT_FALSE(events.try_recv().has_value());
  bool warned = false;
  for (const auto& line : log.take()) {
    warned = warned || (line.target == "orvex_windows::indicators" && line.text.starts_with("inbox indicator for m1"));
  }
  EXPECT_TRUE(warned);
}

// ---- away and arrivals ----

// A recipient in workspace B: a departure from the sender to B's sidebar row while the sidebar
// shows and the UI sent that row, else to a 6 × 28 stub at the content's left edge level with the
// sender's centre; after switching to B and 450 ms, one arrival at the recipient.
TEST(IndicatorsTest, ARecipientElsewhereGetsADepartureThenAnArrivalAfterTheSwitch) {
  struct Case {
    const char* name;
    bool sidebar;
    const char* rows;
    bool to_row;
  };
  const Case cases[] = {
      {"sidebar shown with B's row", true, R"({"rows":[{"id":"B","x":10,"y":100,"w":240,"h":32}]})", true},
      {"sidebar shown, only C's row", true, R"({"rows":[{"id":"C","x":10,"y":100,"w":240,"h":32}]})", false},
      {"sidebar hidden with B's row", false, R"({"rows":[{"id":"B","x":10,"y":100,"w":240,"h":32}]})", false},
  };
  for (const Case& c : cases) {
    Indicators t;
    t.window("p1", "A", {300, 200, 400, 260});
    t.window("p2", "B", {500, 100, 300, 200});
    t.window("p3", "B", {700, 400, 300, 200}, 5);  // above p2 in B
    t.set_rows(c.rows);
    if (c.sidebar) t.f.registry->lock()->sidebar_docked = true;

    ind::routed(*t.f.host, "m1", "p1", "p2", "B");

    const std::vector<InboxEffect> departed = t.effects();
    ASSERT_EQ(departed.size(), 1u) << c.name;
    const EffectEndpoint sender = t.at("p1");
    EXPECT_EQ(departed[0].from, sender) << c.name;
    WindowRect end{10, 100, 240, 32};
    if (!c.to_row) {
      const orvex_json::Value view = windows::viewport(*t.f.host);
      const double left = view.find("x")->to_f64().value();
      if (c.sidebar) EXPECT_GT(left, 0) << c.name << ": the content begins right of the sidebar";
      end = WindowRect{left, sender.rect.y + sender.rect.height / 2 - 14, 6, 28};
    }
    EXPECT_EQ(departed[0].to, (EffectEndpoint{std::nullopt, end})) << c.name;
    EXPECT_EQ(departed[0].event_id, "m1#departure") << c.name;
    EXPECT_FALSE(departed[0].global) << c.name;
    EXPECT_FALSE(departed[0].simulated) << c.name;

    // Nothing is drawn before the switch has lasted 450 ms.
    t.switch_to("B");
    ind::arrived(t.f.host, "B");
    ASSERT_TRUE(eventually([&] { return t.f.clock->alarms() == 1; })) << c.name;
    t.f.clock->advance(ind::kArrivalDelay - 1ms);
    EXPECT_EQ(t.f.clock->alarms(), 1u) << c.name;
    EXPECT_TRUE(t.effects().empty()) << c.name;
    t.f.clock->advance(1ms);
    ASSERT_TRUE(eventually([] { return ind::arrivals_running() == 0; })) << c.name;

    const std::vector<InboxEffect> arrived = t.effects();
    ASSERT_EQ(arrived.size(), 1u) << c.name;
    EXPECT_EQ(arrived[0].from, t.at("p2")) << c.name;
    EXPECT_EQ(arrived[0].to, t.at("p2")) << c.name;
    EXPECT_EQ(arrived[0].event_id, "m1#arrival") << c.name;
    EXPECT_EQ(arrived[0].color, "#f8fafc") << c.name;
    EXPECT_FALSE(arrived[0].global) << c.name;
    EXPECT_EQ(arrived[0].occluders, std::vector<WindowRect>{*windows::displayed_rect(*t.f.host, "p3")}) << c.name;
    EXPECT_LT(departed[0].id, arrived[0].id) << c.name;
  }
}

// Arrivals collapse to the newest per recipient, newest first, and a workspace keeps the newest 12.
TEST(IndicatorsTest, ArrivalsAreTheNewestPerRecipientAndTheNewestTwelve) {
  {
    Indicators t;
    t.window("p1", "A", {0, 0, 300, 200});
    t.window("p2", "B", {400, 0, 300, 200});
    t.window("p3", "B", {0, 400, 300, 200});
    t.agents->set_agent("codex", "p3");
    for (const char* id : {"m1", "m2", "m3"}) ind::routed(*t.f.host, id, "p1", "p2", "B");
    ind::routed(*t.f.host, "m4", "p1", "codex", "B");
    ind::routed(*t.f.host, "m5", "p1", "p2", "B");
    ASSERT_EQ(t.effects().size(), 5u);  // the departures
    const std::vector<InboxEffect> got = t.switch_and_wait("B");
    EXPECT_EQ(event_ids(got), (std::vector<std::string>{"m5#arrival", "m4#arrival"}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].to, t.at("p3"));
  }
  {
    Indicators t;
    t.window("p1", "A", {0, 0, 300, 200});
    for (int i = 1; i <= 15; ++i) t.window("r" + std::to_string(i), "B", {10.0 * i, 300, 200, 150});
    for (int i = 1; i <= 15; ++i) {
      ind::routed(*t.f.host, "m" + std::to_string(i), "p1", "r" + std::to_string(i), "B");
    }
    t.effects();
    std::vector<std::string> expected;
    for (int i = 15; i >= 4; --i) expected.push_back("m" + std::to_string(i) + "#arrival");
    EXPECT_EQ(event_ids(t.switch_and_wait("B")), expected);
  }
}

// Switching to B and on to A within 450 ms drops B's arrivals: not drawn then, nor at a later switch.
TEST(IndicatorsTest, LeavingWithinTheDelayDropsTheArrivals) {
  Indicators t;
  t.window("p1", "A", {0, 0, 300, 200});
  t.window("p2", "B", {400, 0, 300, 200});
  ind::routed(*t.f.host, "m1", "p1", "p2", "B");
  ASSERT_EQ(t.effects().size(), 1u);

  t.switch_to("B");
  ind::arrived(t.f.host, "B");
  ASSERT_TRUE(eventually([&] { return t.f.clock->alarms() == 1; }));
  t.f.clock->advance(200ms);
  t.switch_to("A");
  t.f.clock->advance(250ms);
  ASSERT_TRUE(eventually([] { return ind::arrivals_running() == 0; }));
  EXPECT_TRUE(t.effects().empty());

  EXPECT_TRUE(t.switch_and_wait("B").empty());
  EXPECT_EQ(ind::arrivals_running(), 0u);
}

// ---- the switch and the simulation ----

// Indicators off: routed messages draw nothing and store nothing, and stored real arrivals are not
// drawn; the simulation still draws, in the simulated colour, and its arrivals are drawn.
TEST(IndicatorsTest, OffDrawsNoRealIndicatorButTheSimulationStillDraws) {
  Indicators t;
  t.window("p1", "A", {0, 0, 300, 200});
  t.window("p2", "A", {400, 0, 300, 200});
  t.window("p3", "B", {0, 400, 300, 200});
  t.window("p4", "B", {400, 400, 300, 200});
  ind::routed(*t.f.host, "before", "p1", "p4", "B");  // stored while on
  ASSERT_EQ(t.effects().size(), 1u);
  ind::set_indicator_settings(*t.f.host, false, std::nullopt, std::nullopt);

  ind::routed(*t.f.host, "m1", "p1", "p2", "");
  ind::routed(*t.f.host, "m2", "p1", "p3", "B");
  EXPECT_TRUE(t.effects().empty());

  auto direct = ind::simulate(*t.f.host, "p1", "p2");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(orvex_json::to_json(*direct), R"({"ok":true})");
  auto sent = ind::simulate(*t.f.host, "p1", "p3");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(orvex_json::to_json(*sent), R"({"ok":true,"away":true})");

  const std::vector<InboxEffect> drawn = t.effects();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].from, t.at("p1"));
  EXPECT_EQ(drawn[0].to, t.at("p2"));
  EXPECT_EQ(drawn[0].color, "#38bdf8");
  EXPECT_TRUE(drawn[0].simulated);
  EXPECT_TRUE(drawn[0].global);
  EXPECT_EQ(drawn[0].event_id, std::nullopt);
  EXPECT_EQ(drawn[1].color, "#38bdf8");
  EXPECT_TRUE(drawn[1].simulated);
  EXPECT_FALSE(drawn[1].global);
  ASSERT_TRUE(drawn[1].event_id);
  EXPECT_TRUE(drawn[1].event_id->starts_with("simulate-")) << *drawn[1].event_id;
  EXPECT_TRUE(drawn[1].event_id->ends_with("#departure")) << *drawn[1].event_id;

  const std::vector<InboxEffect> arrived = t.switch_and_wait("B");
  ASSERT_EQ(arrived.size(), 1u);  // the simulated one; "before" is real
  EXPECT_EQ(arrived[0].to, t.at("p3"));
  EXPECT_TRUE(arrived[0].simulated);
  EXPECT_EQ(arrived[0].color, "#38bdf8");
}

// The simulation names the party that has nothing on screen.
TEST(IndicatorsTest, SimulatingWithAPartyOffScreenIsNotFound) {
  Indicators t;
  t.window("p1", "A", {0, 0, 300, 200});
  for (const auto& [from, to, party] : {std::tuple{"ghost", "p1", "ghost"}, std::tuple{"p1", "ghost", "ghost"}}) {
    auto answer = ind::simulate(*t.f.host, from, to);
    ASSERT_FALSE(answer) << from << " → " << to;
    EXPECT_EQ(answer.error().code, "not_found");
    EXPECT_EQ(answer.error().message, std::string("no on-screen surface for '") + party + "'");
  }
  EXPECT_TRUE(t.effects().empty());
}

TEST(IndicatorsTest, TheSettingsReadAndChangeFieldByField) {
  Indicators t;
  EXPECT_EQ(orvex_json::to_json(ind::indicator_settings(*t.f.host)),
            R"({"enabled":true,"color":"#f8fafc","simulatedColor":"#38bdf8"})");
  ind::set_indicator_settings(*t.f.host, std::nullopt, "#ff0000", std::nullopt);
  ind::set_indicator_settings(*t.f.host, false, std::nullopt, "#00ff00");
  EXPECT_EQ(orvex_json::to_json(ind::indicator_settings(*t.f.host)),
            R"({"enabled":false,"color":"#ff0000","simulatedColor":"#00ff00"})");
  auto saved = orvex_json::read(orvex_testing::read_file(t.f.home.path() / "settings.json"));
  ASSERT_TRUE(saved);
  ASSERT_NE(saved->find("indicators"), nullptr);
  EXPECT_EQ(orvex_json::to_json(*saved->find("indicators")),
            R"({"enabled":false,"color":"#ff0000","simulatedColor":"#00ff00"})");
}

// ---- occluders ----

// Above a recipient: two windows of the active workspace and a sticky one count; a window above it
// in another workspace, a window below it and a tab do not. A tab recipient is covered by what
// covers its host.
TEST(IndicatorsTest, OccludersAreTheWindowsAboveTheRecipientThatShowHere) {
  for (const char* recipient : {"r", "r-tab"}) {
    Indicators t;
    t.window("below", "A", {0, 0, 100, 100}, 1);
    t.window("r", "A", {100, 100, 400, 300}, 2);
    t.window("over1", "A", {150, 150, 200, 200}, 3);
    t.window("other", "B", {200, 200, 200, 200}, 4);
    t.window("pinned", "B", {250, 250, 200, 200}, 5, true);
    t.window("over2", "A", {300, 300, 200, 200}, 6);
    t.tab("r-tab", "r", 0);
    t.tab("over1-tab", "over1", 9);
    const std::vector<WindowRect> expected = {*windows::displayed_rect(*t.f.host, "over1"),
                                              *windows::displayed_rect(*t.f.host, "pinned"),
                                              *windows::displayed_rect(*t.f.host, "over2")};
    EXPECT_EQ(ind::occluders(*t.f.host, recipient), expected) << recipient;

    ind::routed(*t.f.host, "m1", "below", recipient, "");
    const std::vector<InboxEffect> got = t.effects();
    ASSERT_EQ(got.size(), 1u) << recipient;
    EXPECT_EQ(got[0].to.window_id, recipient);
    EXPECT_EQ(got[0].occluders, expected) << recipient;
  }
}

// ---- sidebar rows ----

// A comma in a row's id stores the row for each workspace it lists, a later row overwrites an
// earlier one, a row without all four numbers is ignored, and a call without rows empties the map.
TEST(IndicatorsTest, SidebarRowsAreStoredPerListedWorkspace) {
  struct Case {
    const char* name;
    const char* args;
    std::uint64_t rows;
    std::optional<WindowRect> b_row;  // where a departure toward B ends; none: the stub
    std::optional<WindowRect> c_row;
  };
  const WindowRect one{10, 100, 240, 32};
  const WindowRect two{10, 140, 240, 32};
  const Case cases[] = {
      {"two ids in one row", R"({"rows":[{"id":"B,C","x":10,"y":100,"w":240,"h":32}]})", 2, one, one},
      {"a later row wins",
       R"({"rows":[{"id":"B,C","x":10,"y":100,"w":240,"h":32},{"id":"C","x":10,"y":140,"w":240,"h":32}]})", 2, one,
       two},
      {"a row without h", R"({"rows":[{"id":"B","x":10,"y":100,"w":240}]})", 0, std::nullopt, std::nullopt},
      {"a text number", R"({"rows":[{"id":"B","x":"10","y":100,"w":240,"h":32}]})", 0, std::nullopt, std::nullopt},
      {"no rows", R"({})", 0, std::nullopt, std::nullopt},
      {"rows not a list", R"({"rows":{"id":"B","x":10,"y":100,"w":240,"h":32}})", 0, std::nullopt, std::nullopt},
      {"an id that is no text", R"({"rows":[{"id":7,"x":10,"y":100,"w":240,"h":32}]})", 1, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Indicators t;
    t.window("p1", "A", {300, 200, 400, 260});
    t.window("p2", "B", {0, 0, 300, 200});
    t.window("p3", "C", {0, 0, 300, 200});
    t.f.registry->lock()->sidebar_docked = true;
    // A row for each left over from before: every call replaces the whole map.
    t.set_rows(R"({"rows":[{"id":"B,C","x":1,"y":2,"w":3,"h":4}]})");
    auto args = orvex_json::read(c.args);
    ASSERT_TRUE(args) << c.name;
    EXPECT_EQ(orvex_json::to_json(ind::set_sidebar_rows(*args)), "{\"rows\":" + std::to_string(c.rows) + "}")
        << c.name;

    ind::routed(*t.f.host, "to-b", "p1", "p2", "B");
    ind::routed(*t.f.host, "to-c", "p1", "p3", "C");
    const std::vector<InboxEffect> got = t.effects();
    ASSERT_EQ(got.size(), 2u) << c.name;
    const double stub_x = windows::viewport(*t.f.host).find("x")->to_f64().value();
    const EffectEndpoint sender = t.at("p1");
    const WindowRect stub_at{stub_x, sender.rect.y + sender.rect.height / 2 - 14, 6, 28};
    EXPECT_EQ(got[0].to.rect, c.b_row.value_or(stub_at)) << c.name;
    EXPECT_EQ(got[1].to.rect, c.c_row.value_or(stub_at)) << c.name;
  }
}

}  // namespace
}  // namespace orvex_windows::testing
