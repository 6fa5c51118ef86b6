// The wiring record as the tabs' environment: a real core in a temporary profile, its permission
// cards on a manual clock and answered through its broker, its grant store, and the tab hooks the
// window registry calls; a fake host for a host that is not the core.
#include <chrono>
#include <memory>
#include <typeindex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/clocked_core.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "desktop/computer-use/testing/recording_poster.h"
#include "libs/testing/watched_clock.h"

namespace orvex_desktop::wiring {
namespace {

namespace seams = orvex_tabs::seams;
namespace sidebar = orvex_tabs::windows::tabs::sidebar;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

constexpr std::string_view kNobodyAnswered =
    "nobody answered in time, so it was refused \u2014 ask again if it is still wanted";

class TabLeavesTest : public api::testing::ClockedCoreTest {
 protected:
  TabLeavesTest() : ClockedCoreTest("orvex-tab-leaves") {}

  seams::TabLeaves& leaves() { return *seams::leaves(*core_); }

  static PermissionRequest capture_request() {
    return card("agent:ada", "tabs.capture", "p3", "Screenshots of the tab");
  }
};

TEST_F(TabLeavesTest, TheCoreKeepsTheWiringRecordAsTheTabsEnvironment) {
  EXPECT_NE(&leaves(), &seams::DEFAULT_LEAVES);
  EXPECT_NE(dynamic_cast<Wired*>(&leaves()), nullptr);
}

// A grant the tabs record is one the core's grant store then finds, for that requester only.
TEST_F(TabLeavesTest, ARecordedGrantIsFoundByTheGrantStore) {
  EXPECT_FALSE(seams::grants::allows_command(*core_, "tabs.capture", "p3", "agent:ada", std::nullopt));
  seams::grants::record_command_grant(*core_, PermissionScope::Session, "tabs.capture", "p3", "agent:ada",
                                      std::nullopt);
  EXPECT_TRUE(seams::grants::allows_command(*core_, "tabs.capture", "p3", "agent:ada", std::nullopt));
  EXPECT_TRUE(core_->consent_state().grants.allows_command("tabs.capture", "p3", "agent:ada", std::nullopt));
  EXPECT_FALSE(seams::grants::allows_command(*core_, "tabs.capture", "p3", "agent:bob", std::nullopt));
  EXPECT_FALSE(seams::grants::allows_command(*core_, "tabs.input", "p3", "agent:ada", std::nullopt));
  // A refusal is recorded without granting anything.
  seams::grants::record_denied(*core_, "tabs.input", "p3", "agent:bob", std::nullopt);
  EXPECT_FALSE(seams::grants::allows_command(*core_, "tabs.input", "p3", "agent:bob", std::nullopt));
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// The person's three answers: approved, declined, and nobody answering within two minutes (the
// card still waits at 119 seconds). Never auto-approved, so each request shows as a card.
TEST_F(TabLeavesTest, AskingThePersonAnswersApprovedDeclinedOrNobodyAnswered) {
  enum class Given { Approve, Decline, Nothing };
  struct Case {
    std::string_view name;
    Given given;
    seams::PersonAnswer answer;
  };
  // The unanswered card goes first: the clock is then at its start, so the alarm at two minutes
  // that the test waits for is that card's own, not one left by an earlier card.
  const Case cases[] = {
      {"unanswered", Given::Nothing,
       {.text = std::string(kNobodyAnswered), .approved = false, .scope = std::nullopt}},
      {"approved", Given::Approve, {.text = "approved", .approved = true, .scope = PermissionScope::Session}},
      {"declined", Given::Decline, {.text = "the person declined", .approved = false, .scope = std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asking = leaves().ask_person(*core_, capture_request());
    auto answered = orvex_engine::spawn(engine_, std::move(asking));
    ASSERT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == 1; }));
    const PermissionRequest card = broker().snapshot().front();
    EXPECT_EQ(card.capability, "tabs.capture");
    switch (c.given) {
      case Given::Approve: EXPECT_TRUE(broker().resolve(card.id, true, PermissionScope::Session)); break;
      case Given::Decline: EXPECT_TRUE(broker().resolve(card.id, false, std::nullopt)); break;
      case Given::Nothing:
        // The card's two minutes are counted from when its wait began, so the clock moves only
        // once that wait is set.
        ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::seconds(120)));
        clock_->advance(std::chrono::seconds(119));
        EXPECT_EQ(broker().snapshot().size(), 1u) << "expired before its two minutes";
        clock_->advance(std::chrono::seconds(1));
        break;
    }
    EXPECT_EQ(answered.get(), c.answer);
    EXPECT_TRUE(broker().snapshot().empty());
  }
}

// A host that is not the core: one error line for each operation that needs the core, and its
// neutral answer; opening and starting a package and asking the person answer from their futures.
TEST_F(TabLeavesTest, AStrangerHostGetsTheNeutralAnswers) {
  auto stranger = orvex_testing::FakeHost::make();
  seams::TabLeaves& wired = leaves();
  lines();
  const std::string line = "orvex_desktop::wiring: " + std::string(NotCore::kText);
  const std::string not_core = "internal: " + std::string(NotCore::kText);
  auto text_of = [](const seams::Result<orvex_json::Value>& answer) {
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  };

  EXPECT_FALSE(wired.grant_allows(*stranger, "tabs.capture", "p3", "agent:ada", std::nullopt));
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  EXPECT_EQ(orvex_json::to_string(wired.open_payload(*stranger, "notes", "p1", "restore", std::nullopt)), "null");
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  seams::OpenRequest request;
  request.package_id = "notes";
  auto opening = wired.open_app(*stranger, std::move(request));
  EXPECT_EQ(lines(), std::vector<std::string>{line});  // said when called
  EXPECT_EQ(text_of(orvex_engine::block_on(engine_, std::move(opening))), not_core);
  auto asking = wired.ask_person(*stranger, capture_request());
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  EXPECT_EQ(orvex_engine::block_on(engine_, std::move(asking)),
            (seams::PersonAnswer{.text = std::string(NotCore::kText), .approved = false, .scope = std::nullopt}));
  EXPECT_TRUE(broker().snapshot().empty());
}

// The page-input rows are the input operations': the mode in force, the page click (a script run
// with a user gesture in the shown page) and the press on a frame (a page-script click in the
// window's frame, as the tab sidebar's press sends it).
TEST_F(TabLeavesTest, PageInputReachesTheInputOperations) {
  auto views = std::make_shared<orvex_testing::FakeNativeViews>();
  views->set_responder([](const orvex_testing::FakeNativeViews::Evaluation&) {
    return std::optional<orvex_native_views::EvalAnswer>(
        orvex_native_views::EvalAnswer(orvex_wm_types::error::Result<orvex_json::Value>(
            orvex_json::Value(orvex_json::Object{{"tag", "BUTTON"}}))));
  });
  core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
  core_->set_native_views(views);
  {
    auto state = core_->window_registry()->lock();
    WindowInfo w;
    w.id = "b1";
    w.kind = WindowKind::Browser;
    w.url = "https://example.test/";
    w.rect = orvex_desktop_chrome::WindowRect{10, 10, 800, 600};
    w.tabs = {"b1"};
    w.active_tab = "b1";
    w.z = ++state->top_z;
    state->windows.push_back(std::move(w));
    state->created.insert("b1");
  }
  for (std::string label : {"wm-frame-b1", "wm-content-b1"}) {
    orvex_native_views::ViewSpec spec;
    spec.label = std::move(label);
    ASSERT_TRUE(views->add_child(spec).has_value());
  }

  EXPECT_TRUE(leaves().input_is_hard(*core_, orvex_testing::json(R"({"mode":"hard"})")));
  EXPECT_FALSE(leaves().input_is_hard(*core_, orvex_testing::json("{}")));  // the default is light

  const auto text_of = [](const seams::Result<orvex_json::Value>& answer) {
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  };
  EXPECT_EQ(text_of(orvex_engine::block_on(engine_, leaves().page_click(*core_, "b1", 12, 34))),
            R"({"ok":true,"hit":{"tag":"BUTTON"}})");
  seams::PointerInFrame press{"b1", "click", "left", 5, 6, 1};
  EXPECT_EQ(text_of(orvex_engine::block_on(engine_, leaves().pointer_in_frame(*core_, press))),
            R"({"ok":true,"light":true,"injector":"dom","trusted":false,"layer":"frame","hit":{"tag":"BUTTON"}})");
  const std::vector<orvex_testing::FakeNativeViews::Evaluation> ran = views->evaluations();
  ASSERT_EQ(ran.size(), 2U);
  EXPECT_EQ(ran[0].label, "wm-content-b1");
  EXPECT_NE(ran[0].script.find("X=12, Y=34"), std::string::npos) << ran[0].script;
  EXPECT_EQ(ran[1].label, "wm-frame-b1");
  EXPECT_NE(ran[1].script.find("X=5, Y=6"), std::string::npos) << ran[1].script;
}

// The pointer is real input's; a gadget is folded by the canvas, which caps its size; a workspace
// switch is the workspaces' own, which refuses an unknown id.
TEST_F(TabLeavesTest, TheForwardedOperationsReachTheirOwners) {
  EXPECT_FALSE(leaves().cursor(*core_).has_value());  // no poster: the pointer cannot be read
  auto poster = std::make_shared<orvex_testing::RecordingPoster>();
  poster->set_cursor(orvex_computer_use::input::platform::ScreenPoint{321, 123});
  orvex_computer_use::input::platform::real_input(*core_).set_poster(poster);
  EXPECT_EQ(leaves().cursor(*core_), (orvex_native_views::Point{321, 123}));
  orvex_computer_use::input::platform::real_input(*core_).set_poster(nullptr);

  {
    auto state = core_->window_registry()->lock();
    WindowInfo w;
    w.id = "p1";
    w.kind = WindowKind::App;
    w.rect = orvex_desktop_chrome::WindowRect{10, 10, 1200, 900};
    state->windows.push_back(std::move(w));
  }
  const orvex_desktop_chrome::WindowRect normal{10, 10, 1200, 900};
  seams::canvas::adopt_gadget(*core_, "p1", normal);
  {
    auto state = core_->window_registry()->lock();
    EXPECT_EQ(state->gadget_normal("p1"), normal);
    EXPECT_LT(state->find("p1")->rect.width, 1200);  // folded to a card's size
  }

  const auto before = core_->settings_store().get()->active_workspace;
  const auto refused = seams::workspaces::switch_to(*core_, "no-such-workspace");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code + ": " + refused.error().message, "not_found: no workspace no-such-workspace");
  EXPECT_EQ(core_->settings_store().get()->active_workspace, before);
}

// A host that is this program's core but keeps no tab sidebars state.
class CoreWithoutTabs final : public orvex_testing::BasicFakeHost<orvex_host::host::Host> {
 public:
  explicit CoreWithoutTabs(api::Core& core) : core_(core) {}
  orvex_host::host::AnyRef state_any(std::type_index type) override {
    if (type == typeid(api::Core)) return orvex_host::host::AnyRef::of(core_);
    return BasicFakeHost::state_any(type);
  }

 private:
  api::Core& core_;
};

// The registry's tab hooks reach the tabs over the host's tab sidebars state; without one the
// chrome is empty and an activation is refused, each after one error line.
TEST_F(TabLeavesTest, WithoutTabsStateTheChromeIsEmpty) {
  orvex_windows::seams::WindowLeaves& wired = orvex_windows::seams::leaves(*core_);
  auto host = std::make_shared<CoreWithoutTabs>(*core_);
  lines();
  EXPECT_EQ(orvex_json::to_string(wired.tab_chrome(*host, "p1")), R"({"tabs":[],"activeTab":null,"canNewTab":false})");
  const std::string line = "orvex_desktop::wiring: " + std::string(sidebar::kNoTabsStateText);
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  const auto activated = wired.tab_activate(*host, "p1");
  ASSERT_FALSE(activated.has_value());
  EXPECT_EQ(activated.error().code + ": " + activated.error().message,
            "internal: " + std::string(sidebar::kNoTabsStateText));
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  // The core itself keeps one: the registry's hooks reach the tab operations.
  EXPECT_EQ(orvex_json::to_string(wired.tab_chrome(*core_, "p1")), R"({"tabs":[],"activeTab":null,"canNewTab":false})");
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// Closing a window makes the registry forget its sidebar (its id is in none of the sidebar sets
// afterwards, and the other windows' entries stay) and page input forget its injector and key
// layer. Whether a sidebar is docked is read there too.
TEST_F(TabLeavesTest, ClosingAWindowForgetsItsSidebar) {
  for (const auto& [id, width] : {std::pair{"p1", 1200.0}, std::pair{"p2", 1200.0}, std::pair{"p3", 640.0}}) {
    auto state = core_->window_registry()->lock();
    WindowInfo w;
    w.id = id;
    w.kind = WindowKind::Browser;
    w.rect = orvex_desktop_chrome::WindowRect{0, 0, width, 500};
    state->windows.push_back(std::move(w));
  }
  sidebar::TabsState* tabs = orvex_host::host::state<sidebar::TabsState>(*core_);
  ASSERT_NE(tabs, nullptr);
  {
    const std::lock_guard lock(tabs->mu);
    tabs->sidebars.closed = {"p1", "p2"};
    tabs->sidebars.peeking_ids = {"p1", "p2"};
    tabs->sidebars.slides.emplace("p1", sidebar::Slide{.from = 0, .to = 1, .generation = 1, .start = {}});
    tabs->sidebars.slides.emplace("p2", sidebar::Slide{.from = 0, .to = 1, .generation = 2, .start = {}});
    tabs->sidebars.hovered = std::pair{std::string("p1"), sidebar::HoverZone::Sidebar};
  }
  orvex_windows::seams::WindowLeaves& wired = orvex_windows::seams::leaves(*core_);
  const auto record = [&](std::string_view id) {
    auto state = core_->window_registry()->lock();
    return *state->find(id);
  };
  EXPECT_FALSE(wired.tab_sidebar_docked(record("p2")));  // closed by the person
  EXPECT_TRUE(wired.tab_sidebar_docked(record("p3")));   // exactly 640 wide

  // Page input remembered which injector and which layer the window takes; that goes too.
  orvex_computer_use::input::light::remember("p1", true);
  orvex_computer_use::input::light::remember_layer("p1", true);
  orvex_computer_use::input::light::remember("p2", true);

  ASSERT_TRUE(orvex_windows::windows::close_window(*core_, "p1").has_value());
  EXPECT_EQ(orvex_computer_use::input::light::negotiated("p1"), std::nullopt);
  EXPECT_FALSE(orvex_computer_use::input::light::key_layer("p1"));
  EXPECT_EQ(orvex_computer_use::input::light::negotiated("p2"), std::optional<bool>(true));
  orvex_computer_use::input::light::reset_negotiated_for_tests();
  const std::lock_guard lock(tabs->mu);
  const sidebar::Sidebars& after = tabs->sidebars;
  EXPECT_FALSE(after.closed.contains("p1"));
  EXPECT_FALSE(after.peeking("p1"));
  EXPECT_FALSE(after.slides.contains("p1"));
  EXPECT_FALSE(after.hovered.has_value());
  EXPECT_TRUE(after.closed.contains("p2"));
  EXPECT_TRUE(after.peeking("p2"));
  EXPECT_TRUE(after.slides.contains("p2"));
}

}  // namespace
}  // namespace orvex_desktop::wiring
