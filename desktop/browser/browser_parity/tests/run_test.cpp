// The browser tool set's front door on a window registry without views: batches and their stop
// rule, the verbs' exact names, the bodies that are not in this build, where a new tab goes, and
// the resize's wait on the registry's clock.
#include "desktop/browser/browser_parity/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/seams.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/browser/testing/recording_browser_leaves.h"
#include "libs/testing/watched_clock.h"

namespace orvex_browser::browser_parity {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

std::string text_of(const DispatchResult& r) {
  if (r) return orvex_json::to_string(*r);
  return "error " + r.error().code + ": " + r.error().message;
}

class BrowserDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry runs on a clock that tells when a wait is set on it.
    r_.registry = orvex_windows::windows::WindowRegistry::create(clock_, &r_.main_queue);
    r_.host->put_state(r_.registry);
    r_.host->put_state(state_);
    r_.host->put_state(leaves_holder_);
  }

  orvex_host::host::Host& host() { return *r_.host; }
  // The tab becomes a member of the task callers' group.
  void own(orvex_host::host::Host& h, std::string_view id) { group::own(h, Caller::Task{"t1"}, id); }

  // A browser window `id` holding `tabs` more tabs (p<id>_1 ...), at 800 × 600.
  void window(const std::string& id, int tabs, const std::string& url = "about:blank") {
    auto state = r_.registry->lock();
    WindowInfo top;
    top.id = id;
    top.kind = WindowKind::Browser;
    top.url = url;
    top.rect = {0, 0, 800, 600};
    top.tabs.push_back(id);
    for (int i = 1; i <= tabs; ++i) top.tabs.push_back(id + "_" + std::to_string(i));
    top.active_tab = id;
    state->windows.push_back(top);
    for (int i = 1; i <= tabs; ++i) {
      WindowInfo tab;
      tab.id = id + "_" + std::to_string(i);
      tab.kind = WindowKind::Browser;
      tab.host_id = id;
      state->windows.push_back(std::move(tab));
    }
  }

  DispatchResult call(std::string_view name, std::string_view args, Caller caller = Caller::Task{"t1"}) {
    return orvex_engine::block_on(engine_, dispatch(host(), std::move(caller), std::string(name), json(args)));
  }

  std::shared_ptr<orvex_testing::WatchedClock> clock_ = std::make_shared<orvex_testing::WatchedClock>();
  orvex_windows::testing::RegistryHost r_;
  State state_;
  std::shared_ptr<orvex_testing::RecordingBrowserLeaves> leaves_ = std::make_shared<orvex_testing::RecordingBrowserLeaves>();
  seams::Leaves leaves_holder_{leaves_};
  orvex_engine::Engine engine_{2};
};

TEST_F(BrowserDispatchTest, ABatchRunsItsActionsInOrderAndStopsAtTheFirstFailure) {
  window("w1", 1);
  own(host(), "w1");

  const std::string stopped = text_of(call("browser.batch", R"({"actions": [
      {"name": "tabs_context"}, {"name": "navigate", "input": {"url": "https://example.org/"}},
      {"name": "tabsCreate"}]})"));
  EXPECT_EQ(stopped,
            R"({"ok":false,"completed":1,"stoppedAt":1,"error":{"index":1,"code":"invalid_args","message":"navigate in a batch needs an explicit tabId"},"results":[)"
            R"({"name":"tabs_context","ok":true,"result":{"tabs":[{"tabId":"w1","hostId":"w1","title":"","url":"about:blank","active":true},{"tabId":"w1_1","hostId":"w1","title":"","url":"about:blank","active":false}]}},)"
            R"({"name":"navigate","ok":false,"error":{"index":1,"code":"invalid_args","message":"navigate in a batch needs an explicit tabId"}}]})");
  // The third action never ran: no tab was opened.
  EXPECT_TRUE(leaves_->calls_starting("tab_open").empty());

  const std::string done = text_of(call("browser.batch", R"({"actions": [{"name": "listConnectedBrowsers"},
      {"name": "SWITCH_BROWSER", "input": {}}]})"));
  EXPECT_TRUE(done.starts_with(R"({"ok":true,"completed":2,"results":[{"name":"listConnectedBrowsers","ok":true,)")) << done;
  EXPECT_NE(done.find(R"({"name":"SWITCH_BROWSER","ok":true,"result":{"selected":"orvex-embedded")"), std::string::npos) << done;
}

TEST_F(BrowserDispatchTest, BatchRefusals) {
  struct Case {
    std::string_view args;
    std::string_view answer;
  };
  std::string many = R"({"actions": [)";
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"({"name": "tabsContext"})";
  many += "]}";
  const Case cases[] = {
      {R"({"actions": []})", "error invalid_args: batch needs at least one action"},
      {many, "error invalid_args: a batch takes at most 100 actions; split it"},
      {R"({})", "error invalid_args: missing field `actions`"},
      {R"({"actions": [{"name": "browser_batch", "input": {"tabId": 1}}]})",
       R"({"ok":false,"completed":0,"stoppedAt":0,"error":{"index":0,"code":"invalid_args","message":"batch cannot be nested"},"results":[{"name":"browser_batch","ok":false,"error":{"index":0,"code":"invalid_args","message":"batch cannot be nested"}}]})"},
      {R"({"actions": [{"name": "reference", "input": {"tabId": 1}}]})",
       R"({"ok":false,"completed":0,"stoppedAt":0,"error":{"index":0,"code":"invalid_args","message":"\"reference\" is not a browser tool"},"results":[{"name":"reference","ok":false,"error":{"index":0,"code":"invalid_args","message":"\"reference\" is not a browser tool"}}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(call("browser.batch", c.args)), c.answer) << c.args;
  // One hundred is still a batch.
  std::string hundred = R"({"actions": [)";
  for (int i = 0; i < 100; ++i) hundred += std::string(i ? "," : "") + R"({"name": "switchBrowser"})";
  hundred += "]}";
  EXPECT_TRUE(text_of(call("browser.batch", hundred)).starts_with(R"({"ok":true,"completed":100,)"));
}

TEST_F(BrowserDispatchTest, VerbsAreExactAndCheckTheirArgumentsFirst) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view answer;
  };
  const Case cases[] = {
      {"browser.Find", "{}", "error invalid_args: wm.browser has no Find; see docs/browser.md for the list"},
      {"browser.", "{}", "error invalid_args: wm.browser has no ; see docs/browser.md for the list"},
      {"browser.find", R"({"tabId": 1})", "error invalid_args: missing field `query`"},
      {"browser.find", R"({"tabId": 1, "query": "x"})",
       "error invalid_tab: p1 is not a tab in this session's tab group. Call wm.browser.tabsContext() again and use a "
       "tab id from it."},
      // Without a tab the group is made first, here by leaves that open no window.
      {"browser.navigate", R"({"url": "https://example.org/"})",
       "error not_available: opening a browser window is not available in this workbench"},
      {"browser.navigate", R"({"url": " back "})", "error invalid_args: navigate back or forward needs a tabId"},
      {"browser.readPage", R"({"tabId": 1, "filter": "Interactive"})",
       "error invalid_tab: p1 is not a tab in this session's tab group. Call wm.browser.tabsContext() again and use a "
       "tab id from it."},
      {"browser.javascript", R"js({"tabId": 1, "text": "window.alert (1)"})js",
       "error dialog_refused: the script calls alert(), which is refused: JavaScript dialogs block the page. Read or "
       "set what you need without one."},
      {"browser.javascript", R"({"tabId": 1, "text": "  "})", "error invalid_args: javascript needs text: the code to run"},
      {"browser.javascript", R"({"tabId": 1, "text": "1", "action": "run"})",
       "error invalid_args: javascript's action, when given, is \"javascript_exec\""},
      {"browser.selectBrowser", R"({"deviceId": "Orvex-Embedded"})",
       "error invalid_args: Orvex-Embedded is not a browser here; the only one is orvex-embedded"},
      {"browser.selectBrowser", R"({"device_id": "orvex-embedded"})", R"({"selected":"orvex-embedded"})"},
      {"browser.shortcutsExecute", "null",
       "error not_applicable: Orvex has no saved browser shortcuts or workflows to run; do the steps directly."},
      {"browser.reference", R"({"topic": "tabs"})", "error not_available: the browser reference is not available in this workbench"},
      {"browser.tabsContext", "{}",
       R"({"tabs":[],"message":"No tab group exists for this session. Use createIfEmpty: true to create one."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(call(c.name, c.args)), c.answer) << c.name << " " << c.args;
}

TEST_F(BrowserDispatchTest, ANewTabFillsTheLastGroupWindowUpToEightThenANewWindowOpens) {
  window("w1", 6);  // 7 members
  own(host(), "w1");
  leaves_->on_open_in = [this](orvex_host::host::Host&, std::string_view host_id, std::optional<Value>, bool,
                               std::string_view) -> orvex_testing::RecordingBrowserLeaves::Result<seams::OpenedTab> {
    auto state = r_.registry->lock();
    WindowInfo* top = state->find(host_id);
    const std::string id = std::string(host_id) + "_" + std::to_string(top->tabs.size());
    top->tabs.push_back(id);
    WindowInfo tab;
    tab.id = id;
    tab.kind = WindowKind::Browser;
    tab.host_id = std::string(host_id);
    state->windows.push_back(std::move(tab));
    return seams::OpenedTab{id, std::string(host_id)};
  };
  leaves_->on_open_browser = [this](orvex_host::host::Host&) -> orvex_testing::RecordingBrowserLeaves::Result<Value> {
    window("w2", 0);
    return json(R"({"tabId": "w2", "hostId": "w2", "newWindow": true})");
  };
  EXPECT_EQ(text_of(call("browser.tabsCreate", "null")), R"({"tabId":"w1_7","hostId":"w1","url":"about:blank"})");
  EXPECT_EQ(leaves_->calls_starting("tab_open"), std::vector<std::string>{"tab_open_in w1 activate script"});
  EXPECT_EQ(text_of(call("browser.tabsCreate", "{}")), R"({"tabId":"w2","hostId":"w2","url":"about:blank"})");
  EXPECT_EQ(leaves_->calls_starting("tab_open").back(), "tab_open_browser");
  // Both new tabs are the group's.
  const std::string context = text_of(call("browser.tabsContext", "{}"));
  EXPECT_NE(context.find(R"("tabId":"w1_7")"), std::string::npos) << context;
  EXPECT_NE(context.find(R"("tabId":"w2")"), std::string::npos) << context;
}

TEST_F(BrowserDispatchTest, ResizeChecksItsSizeFirstAndWaitsForThePageOnTheRegistrysClock) {
  window("w1", 0);
  own(host(), "w1");
  EXPECT_EQ(text_of(call("browser.resizeWindow", R"({"tabId": "w1", "width": 99, "height": 500})")),
            "error invalid_args: width and height are pixels, at least 100 each");
  EXPECT_EQ(text_of(call("browser.resizeWindow", R"({"tabId": "w9", "width": 300, "height": 500})")),
            "error invalid_tab: w9 is not a tab in this session's tab group. Call wm.browser.tabsContext() again and use "
            "a tab id from it.");

  std::optional<DispatchResult> resized;
  std::thread waiter([&] { resized = call("browser.resizeWindow", R"({"tab_id": "w1", "width": 300, "height": 500})"); });
  // Without a page to ask, the window is sized to exactly the size asked for, then the call waits
  // 400 ms before it reads the viewport again.
  ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::milliseconds(400)));
  EXPECT_FALSE(resized.has_value());
  {
    auto state = r_.registry->lock();
    EXPECT_EQ(state->find("w1")->rect.width, 300);
    EXPECT_EQ(state->find("w1")->rect.height, 500);
  }
  clock_->advance(std::chrono::milliseconds(400));
  waiter.join();
  ASSERT_TRUE(resized.has_value());
  EXPECT_EQ(text_of(*resized), R"({"tabId":"w1","hostId":"w1","viewport":{"width":null,"height":null}})");
}

}  // namespace
}  // namespace orvex_browser::browser_parity
