// The browser tools on a host without a desktop behind them (the seam's defaults), and the memory
// of when each window reached its site.
#include "desktop/browser/browser_parity/state.h"

#include <gtest/gtest.h>

#include <memory>

#include "desktop/browser/seams.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_browser::browser_parity {
namespace {

TEST(BrowserSeamDefaults, RefuseDenyAndDropPolitely) {
  auto host = orvex_testing::FakeHost::make();
  std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(*host);
  orvex_engine::Engine engine(1);

  const auto closed = leaves->tab_close(*host, "p1", false);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, "not_available");
  EXPECT_EQ(closed.error().message, "closing a tab is not available in this workbench");
  const auto opened = orvex_engine::block_on(engine, leaves->tab_open_browser(*host));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "opening a browser window is not available in this workbench");
  EXPECT_EQ(leaves->tab_open_in(*host, "p1", std::nullopt, true, "script").error().message,
            "opening a tab is not available in this workbench");
  EXPECT_EQ(orvex_engine::block_on(engine, leaves->input_click(*host, "p1", {})).error().message,
            "input is not available in this workbench");
  // The reference names the namespace, not the topic.
  EXPECT_EQ(leaves->reference(*host, "browser", "tabs").error().message,
            "the browser reference is not available in this workbench");
  EXPECT_FALSE(leaves->grants_allow_host("example.org", std::nullopt));
  EXPECT_FALSE(leaves->grants_allow_command("browser.site", "example.org", "system", std::nullopt));
  EXPECT_EQ(orvex_engine::block_on(engine, leaves->request_permission(*host, {})),
            (seams::PermissionAnswer{.granted = false, .unanswered = true, .scope = std::nullopt}));
  EXPECT_EQ(leaves->app_display_name(*host, "notes"), std::nullopt);
}

TEST(BrowserOrigins, KeepTheFirstTimeAtAnOriginUntilTheOriginChanges) {
  auto host = orvex_testing::FakeHost::make();
  State state;
  host->put_state(state);

  EXPECT_EQ(origin_since(*host, "p1"), 0u);
  navigated(*host, "p1", "https://example.org/a");
  const std::uint64_t first = origin_since(*host, "p1");
  EXPECT_GT(first, 0u);
  // Same origin, another page: the time stays (set back to tell it from a fresh one).
  {
    std::lock_guard lock(state.origins_mu);
    state.origins["p1"].since = 5;
  }
  navigated(*host, "p1", "https://example.org/b?x=1");
  EXPECT_EQ(origin_since(*host, "p1"), 5u);
  // Another origin (another port counts): a fresh time.
  navigated(*host, "p1", "https://example.org:8443/");
  EXPECT_GE(origin_since(*host, "p1"), first);
  EXPECT_EQ(state.origins["p1"].origin, "https://example.org:8443");
  // A page without a host is remembered under the empty origin.
  navigated(*host, "p2", "about:blank");
  EXPECT_EQ(state.origins["p2"].origin, "");

  // A closed window is forgotten.
  forget(*host, "p1");
  EXPECT_EQ(origin_since(*host, "p1"), 0u);
}

TEST(BrowserOrigins, WithoutAStateNothingIsKeptAndTheMissingStateIsLogged) {
  auto host = orvex_testing::FakeHost::make();
  (void)orvex_testing::take_warnings();
  navigated(*host, "p1", "https://example.org/");
  EXPECT_EQ(origin_since(*host, "p1"), 0u);
  forget(*host, "p1");
  const std::string line = "orvex_browser::api: the host keeps no browser_parity::State (main inserts it at setup)";
  EXPECT_EQ(orvex_testing::take_warnings(), (std::vector<std::string>{line, line}));
}

}  // namespace
}  // namespace orvex_browser::browser_parity
