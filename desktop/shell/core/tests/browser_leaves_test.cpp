// The wiring record as the browser tools' leaves and the canvas's environment: a real core in a
// temporary profile, its permission cards on a manual clock answered through its broker, its
// grant store, tabs on its window registry and the note of a window's site through the real
// window hooks; a fake host for a host that is not the core.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/site.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/seams.h"
#include "desktop/canvas/seams.h"
#include "desktop/shell/core/tests/clocked_core.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/tabs/live.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_desktop::wiring {
namespace {

namespace bs = orvex_browser::seams;
namespace parity = orvex_browser::browser_parity;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

class BrowserLeavesTest : public api::testing::ClockedCoreTest {
 protected:
  BrowserLeavesTest() : ClockedCoreTest("orvex-browser-leaves") {}

  bs::BrowserLeaves& leaves() { return *bs::leaves(*core_); }

  static PermissionRequest site_request() { return card("agent:ada", "browser.site", "https://a.test", "Act on a.test"); }

};

// The core keeps the wiring record as the browser tools' leaves, and their state.
TEST_F(BrowserLeavesTest, TheCoreKeepsTheLeavesAndTheToolState) {
  EXPECT_NE(dynamic_cast<Wired*>(&leaves()), nullptr);
  EXPECT_NE(parity::parity(*core_), nullptr);
  // One body answers the reference of both the browser tools and computer use.
  EXPECT_TRUE(leaves().reference(*core_, "computer", std::nullopt).has_value());
}

// A card answered on the broker comes back with the person's scope; a refusal has none; nobody
// answering for two minutes (never sooner) is unanswered. No auto-approval answers any of them.
TEST_F(BrowserLeavesTest, ARequestIsAnsweredOnTheBroker) {
  enum class Given { Approve, Deny, Expire };
  struct Case {
    std::string_view name;
    Given given;
    bs::PermissionAnswer answer;
  };
  // The unanswered card goes first: the clock is then at its start, so the alarm at two minutes
  // that the test waits for is that card's own, not one left by an earlier card.
  const Case cases[] = {
      {"unanswered", Given::Expire, {.granted = false, .unanswered = true, .scope = std::nullopt}},
      {"approved", Given::Approve, {.granted = true, .unanswered = false, .scope = PermissionScope::Session}},
      {"refused", Given::Deny, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answered = orvex_engine::spawn(engine_, leaves().request_permission(*core_, site_request()));
    ASSERT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == 1; }));
    const PermissionRequest card = broker().snapshot().front();
    EXPECT_EQ(card.capability, "browser.site");
    switch (c.given) {
      case Given::Approve: EXPECT_TRUE(broker().resolve(card.id, true, PermissionScope::Session)); break;
      case Given::Deny: EXPECT_TRUE(broker().resolve(card.id, false, std::nullopt)); break;
      case Given::Expire:
        ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::seconds(120)));
        clock_->advance(std::chrono::seconds(120) - std::chrono::milliseconds(1));
        EXPECT_EQ(broker().snapshot().size(), 1u) << "expired before two minutes";
        clock_->advance(std::chrono::milliseconds(1));
        break;
    }
    EXPECT_EQ(answered.get(), c.answer);
    EXPECT_TRUE(broker().snapshot().empty());
  }
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// The site check on the core: a local address passes unasked; another is asked about on the
// broker's card, where a grant once covers that call only and a grant for the session the later
// ones; inside a batch nobody is asked.
TEST_F(BrowserLeavesTest, TheSiteCheckAsksOnTheBrokerAndKeepsTheGrantOfTheSession) {
  const orvex_wm_types::caller::Caller task = orvex_wm_types::caller::Caller::Task{"t1"};
  browser_window("p1", "http://127.0.0.1:8080/");
  browser_window("p2", "http://127.0.0.2:8080/page");
  browser_window("p3", "http://127.0.0.3/");
  auto check = [&](std::string id, bool batch) {
    return orvex_engine::spawn(engine_, parity::site::check(*core_, task, std::move(id), batch));
  };
  EXPECT_TRUE(check("p1", false).get().has_value());
  EXPECT_TRUE(broker().snapshot().empty());

  for (const PermissionScope scope : {PermissionScope::Once, PermissionScope::Session}) {
    auto checking = check("p2", false);
    ASSERT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == 1; }));
    const PermissionRequest card = broker().snapshot().front();
    EXPECT_EQ(card.requester, "system");
    EXPECT_EQ(card.capability, "browser.site");
    EXPECT_EQ(card.subject, "127.0.0.2");
    EXPECT_EQ(card.title, "Let system use 127.0.0.2 in the browser");
    EXPECT_EQ(card.suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session}));
    EXPECT_TRUE(broker().resolve(card.id, true, scope));
    EXPECT_TRUE(checking.get().has_value());
  }
  // The session's grant covers the next call without a card.
  EXPECT_TRUE(check("p2", false).get().has_value());
  EXPECT_TRUE(broker().snapshot().empty());
  // A batch step is refused at once.
  EXPECT_EQ(check("p3", true).get(), std::unexpected(parity::errors::site_refused("127.0.0.3", false)));
  EXPECT_TRUE(broker().snapshot().empty());
}

// The grant leaves share code mode's store: a command grant recorded for one requester is seen
// for that requester only, and a refusal is recorded without granting.
TEST_F(BrowserLeavesTest, CommandGrantsAreKeptInTheCoresStore) {
  EXPECT_FALSE(leaves().grants_allow_command("browser.site", "https://a.test", "agent:ada", std::nullopt));
  leaves().grants_record_command_grant(PermissionScope::Session, "browser.site", "https://a.test", "agent:ada",
                                       std::nullopt);
  EXPECT_TRUE(leaves().grants_allow_command("browser.site", "https://a.test", "agent:ada", std::nullopt));
  EXPECT_FALSE(leaves().grants_allow_command("browser.site", "https://a.test", "agent:bob", std::nullopt));
  EXPECT_FALSE(leaves().grants_allow_command("browser.site", "https://b.test", "agent:ada", std::nullopt));

  leaves().grants_record_denied("browser.site", "https://b.test", "agent:ada", std::nullopt);
  EXPECT_FALSE(leaves().grants_allow_command("browser.site", "https://b.test", "agent:ada", std::nullopt));
  const auto audit = core_->consent_state().grants.snapshot().audit;
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_TRUE(audit[0].granted);
  EXPECT_EQ(audit[1].subject, "https://b.test");
  EXPECT_FALSE(audit[1].granted);
  EXPECT_FALSE(leaves().grants_allow_host("a.test", std::nullopt));
}

// A tab's use is counted, an unknown tab's close refuses as the tab operations do, and a window's
// site is noted on navigation and forgotten when the window closes.
TEST_F(BrowserLeavesTest, TabsAndTheNoteOfAWindowsSite) {
  browser_window("p1", "https://a.test/");
  leaves().tab_touch(*core_, "p1");
  {
    auto state = core_->window_registry()->lock();
    EXPECT_GT(orvex_tabs::windows::tabs::live::use_of(*state, "p1"), 0u);
  }
  const auto unknown = leaves().tab_close(*core_, "p9", false);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "not_found");
  EXPECT_EQ(unknown.error().message, "no window p9");

  EXPECT_EQ(parity::origin_since(*core_, "p1"), 0u);
  core_->window_hooks().navigated("p1", "https://a.test/page");
  EXPECT_GT(parity::origin_since(*core_, "p1"), 0u);
  const auto closed = leaves().tab_close(*core_, "p1", true);
  ASSERT_TRUE(closed.has_value()) << closed.error().message;
  EXPECT_EQ(parity::origin_since(*core_, "p1"), 0u) << "a closed window's site stays noted";
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// This build has no packages: no display name and no manifest, on the core and elsewhere.
TEST_F(BrowserLeavesTest, APackageWithoutAManifestHasNoName) {
  EXPECT_EQ(leaves().app_display_name(*core_, "notes"), std::nullopt);
  EXPECT_EQ(orvex_canvas::seams::leaves(*core_)->app_manifest(*core_, "notes"), std::nullopt);
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// A host that is not the core: one error line for each operation that needs the core, then the
// empty answer (a request is not granted and not unanswered, and raises no card).
TEST_F(BrowserLeavesTest, AStrangerHostGetsTheNeutralAnswers) {
  auto stranger = orvex_testing::FakeHost::make();
  bs::BrowserLeaves& wired = leaves();
  orvex_canvas::seams::CanvasLeaves& canvas = *orvex_canvas::seams::leaves(*core_);
  const std::string line = "orvex_desktop::wiring: " + std::string(NotCore::kText);

  auto asking = wired.request_permission(*stranger, site_request());
  EXPECT_EQ(lines(), std::vector<std::string>{line});  // said when the task is made
  EXPECT_EQ(orvex_engine::block_on(engine_, std::move(asking)), bs::PermissionAnswer{});
  EXPECT_TRUE(broker().snapshot().empty());

  EXPECT_EQ(wired.app_display_name(*stranger, "notes"), std::nullopt);
  EXPECT_EQ(canvas.app_manifest(*stranger, "notes"), std::nullopt);
  EXPECT_EQ(canvas.app_window_resource(*stranger, "p1"), std::nullopt);
  canvas.app_replay_activity(*stranger, "p1");
  canvas.app_annotations_changed(*stranger, "url:https://a.test/", "added");
  canvas.agent_health_replay(*stranger, "p1");
  wired.tab_touch(*stranger, "p1");
  EXPECT_EQ(lines(), std::vector<std::string>(7, line));
}

}  // namespace
}  // namespace orvex_desktop::wiring
