// The browser engine settings of a browser window's content view, private windows and the pop-ups
// of private pages, on the fake native layer: new-window requests routed by the window leaves and
// privacy, pop-ups built with their label, title, agent and handlers, titles reported, the engine
// described for `system.about`; private windows opened with a store of their own (none left behind
// by a failed open), beside windows sharing it, and agents' private stores routed through the
// egress proxy.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/browser_engine.h"
#include "desktop/windows/building.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/popup_window.h"
#include "desktop/windows/private_window.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

namespace engine = windows::browser_engine;
namespace op = opening;
namespace pw = opening::private_window;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_native_views::NewWindow;
using orvex_native_views::NewWindowRequest;
using orvex_native_views::PopupSpec;
using orvex_native_views::WindowFeatures;
using orvex_testing::eventually;

// A pop-up site that keeps what it was asked to build, or fails with the given error.
class RecordingSite final : public orvex_native_views::PopupSite {
 public:
  std::optional<std::string> failure;
  std::vector<PopupSpec> built;
  std::expected<void, std::string> build(const PopupSpec& spec) override {
    if (failure) return std::unexpected(*failure);
    built.push_back(spec);
    return {};
  }
};

// Window hooks that keep every navigation question (window, url, in pop-up) and answer `allows`.
class NavigationHooks final : public orvex_host::hooks::WindowHooks {
 public:
  bool allows = true;
  void navigated(std::string_view, std::string_view) override {}
  bool allows_navigation(std::string_view id, std::string_view url, bool in_popup) override {
    std::lock_guard lock(mu_);
    asked_.push_back(std::string(id) + " " + std::string(url) + (in_popup ? " popup" : " page"));
    return allows;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
};

// The shell fixture with a browser window "p1", private when asked, and recording hooks. The
// egress proxy an agent's private window may start is stopped before the engine goes.
struct Browser {
  ShellFixture s;
  std::shared_ptr<NavigationHooks> hooks = std::make_shared<NavigationHooks>();

  explicit Browser(bool is_private = false) {
    s.f.host->hook_set().register_observer(hooks);
    s.f.add("p1", WindowKind::Browser, {0, 0, 800, 600}, 1);
    if (is_private) s.f.registry->lock()->private_stores.insert_or_assign("p1", "store-1");
  }
  ~Browser() { pw::stop_egress(*s.f.host); }

  orvex_native_views::ViewSpec configured() {
    orvex_native_views::ViewSpec spec;
    engine::configure(spec, *s.f.host, "p1");
    return spec;
  }
  std::vector<std::string> leaves_calls(std::string_view prefix) const {
    return s.f.recording->calls_starting(prefix);
  }
};

NewWindowRequest request_at(std::string url, WindowFeatures features = {}) { return {std::move(url), features}; }

TEST(BrowserEngine, NewWindowRequestsGoWhereTheLeavesAndThePrivacyOfTheWindowSay) {
  struct Case {
    std::string name;
    bool is_private;
    bool leaves_allow;
    WindowFeatures features;
    NewWindow answer;
    std::size_t built;
    std::string asked;
  };
  WindowFeatures sized;
  sized.width = 420;
  sized.height = 300;
  const std::vector<Case> cases = {
      {"the tabs took an unsized request over", false, false, {}, NewWindow::Deny, 0,
       "browser_on_new_window p1 https://a.test/ unsized"},
      {"a sized pop-up of an ordinary window is the toolkit's own", false, true, sized, NewWindow::Allow, 0,
       "browser_on_new_window p1 https://a.test/ sized"},
      {"a sized pop-up of a private window is built here", true, true, sized, NewWindow::Built, 1,
       "browser_on_new_window p1 https://a.test/ sized"},
      {"a private window's request the tabs took over", true, false, sized, NewWindow::Deny, 0,
       "browser_on_new_window p1 https://a.test/ sized"},
  };
  for (const Case& c : cases) {
    Browser b(c.is_private);
    b.s.f.recording->set_new_window_answer(c.leaves_allow);
    orvex_native_views::ViewSpec spec = b.configured();
    ASSERT_TRUE(spec.new_window) << c.name;
    RecordingSite site;
    EXPECT_EQ(spec.new_window(request_at("https://a.test/", c.features), site), c.answer) << c.name;
    EXPECT_EQ(site.built.size(), c.built) << c.name;
    EXPECT_EQ(b.leaves_calls("browser_on_new_window"), std::vector<std::string>{c.asked}) << c.name;
  }
}

TEST(BrowserEngine, APopupOfAPrivateWindowNavigatesAsAPopupAndRefusesDownloads) {
  Browser b(true);
  b.s.f.recording->set_new_window_answer(true);
  RecordingSite site;
  ASSERT_EQ(b.configured().new_window(request_at("https://pay.test/checkout"), site), NewWindow::Built);
  ASSERT_EQ(site.built.size(), 1u);
  const PopupSpec& spec = site.built.front();
  EXPECT_TRUE(std::regex_match(spec.label, std::regex("wm-popup-p1-[0-9a-f]{32}"))) << spec.label;
  EXPECT_EQ(spec.title, "https://pay.test/checkout");
  EXPECT_EQ(spec.user_agent, orvex_native_views::safari_agent_adapter::user_agent());

  ASSERT_TRUE(spec.navigation);
  EXPECT_TRUE(spec.navigation("https://pay.test/step-2"));
  b.hooks->allows = false;
  EXPECT_FALSE(spec.navigation("http://10.0.0.1/"));
  EXPECT_EQ(b.hooks->asked(),
            (std::vector<std::string>{"p1 https://pay.test/step-2 popup", "p1 http://10.0.0.1/ popup"}));

  ASSERT_TRUE(spec.download);
  EXPECT_FALSE(spec.download("https://pay.test/receipt.pdf"));
  EXPECT_EQ(b.s.f.registry->lock()->refused_downloads["p1"],
            std::vector<std::string>{"https://pay.test/receipt.pdf"})
      << "the pop-up's download is noted under its private window";
}

TEST(BrowserEngine, APopupThatCannotBeBuiltIsRefusedAndLogged) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  Browser b(true);
  b.s.f.recording->set_new_window_answer(true);
  log.take();
  RecordingSite site;
  site.failure = "no window for it";
  EXPECT_EQ(b.configured().new_window(request_at("https://user:secret@pay.test/"), site), NewWindow::Deny);
  bool logged = false;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    if (line.target != popup_window::kLogTarget) continue;
    EXPECT_EQ(line.level, orvex_log::Level::warn);
    EXPECT_EQ(line.text, "browser: refused a popup from private window p1 at https://pay.test/: no window for it");
    logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST(BrowserEngine, ThePopupsOfAnOrdinaryWindowNavigateAsItsPopupsAndTitlesReachTheLeaves) {
  Browser b;
  orvex_native_views::ViewSpec spec = b.configured();
  ASSERT_TRUE(spec.popup_navigation);
  EXPECT_TRUE(spec.popup_navigation("https://b.test/"));
  EXPECT_EQ(b.hooks->asked(), std::vector<std::string>{"p1 https://b.test/ popup"});
  ASSERT_TRUE(spec.title_changed);
  spec.title_changed("Example Domain");
  spec.title_changed("");
  EXPECT_EQ(b.leaves_calls("browser_set_page_title"),
            (std::vector<std::string>{"browser_set_page_title p1 Example Domain", "browser_set_page_title p1 "}));
}

TEST(BrowserEngine, OnlyBrowserContentGetsThePageFlagAndTheLinkClickScript) {
  Browser b;
  const auto settings = b.s.f.host->settings().get();
  const auto scripts_of = [&](WindowKind kind) {
    WindowInfo record;
    record.id = "p1";
    record.kind = kind;
    return windows::page_scripts::for_record(kind, windows::page_scripts::ScriptContext{record, *settings});
  };
  const std::vector<std::string> browser = scripts_of(WindowKind::Browser);
  const std::string expected = engine::page_scripts();
  EXPECT_EQ(std::count(browser.begin(), browser.end(), expected), 1);
  EXPECT_TRUE(expected.starts_with("window.__wmBrowserTab = true;\n"));
  for (WindowKind kind : {WindowKind::Pdf, WindowKind::App}) {
    const std::vector<std::string> other = scripts_of(kind);
    EXPECT_EQ(std::count(other.begin(), other.end(), expected), 0);
  }
}

TEST(BrowserEngine, AboutNamesTheEngineTheAgentAndThePopups) {
  namespace agent = orvex_native_views::safari_agent_adapter;
  const std::string expected = R"x({"engine":"WebKitGTK 2.50.6 (the system's)","safariVersion":")x" +
                               agent::safari_version() + R"x(","userAgent":")x" + agent::user_agent() +
                               R"x(","popups":"sized popups open in a native window that shares the page; )x"
                               R"x(other new-window links open as tabs"})x";
  EXPECT_EQ(orvex_json::to_string(engine::about("WebKitGTK 2.50.6")), expected);
}

// ---- private windows ----

struct Private {
  ShellFixture s;
  Private() { s.f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, "w1"); }
  ~Private() { pw::stop_egress(*s.f.host); }
  WindowInfo record(std::string_view id) { return *s.f.registry->lock()->find(id); }
  std::optional<std::string> key_of(std::string_view id) {
    auto state = s.f.registry->lock();
    auto it = state->private_stores.find(id);
    if (it == state->private_stores.end()) return std::nullopt;
    return it->second;
  }
};

TEST(PrivateWindow, OpensABrowserWindowOnAStoreOfItsOwnAndMarksTheAnswer) {
  Private p;
  auto answer = pw::open(*p.s.f.host, "https://a.test/", op::OpenOptions{});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(orvex_json::to_string(*answer), R"({"windowId":"p1","private":true})");
  const std::optional<std::string> key = p.key_of("p1");
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(p.s.f.fake_views->private_stores(), std::set<std::string>{*key});
  EXPECT_TRUE(p.record("p1").is_private);
  EXPECT_TRUE(p.s.f.fake_views->store_proxies().empty()) << "the person's own private window goes out directly";
}

TEST(PrivateWindow, AFailedOpenLeavesNoStoreBehind) {
  {
    Private p;
    p.s.f.fake_views->fail_private_stores(true);
    auto answer = pw::open(*p.s.f.host, std::nullopt, op::OpenOptions{});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "isolation_unavailable");
    EXPECT_EQ(answer.error().message,
              "a private browser window could not be made: WebKit did not give a non-persistent data store");
    EXPECT_TRUE(p.s.f.registry->lock()->windows.empty());
  }
  {
    // The open itself fails (no registry to add the record to): the store made for it is closed.
    std::shared_ptr<windows::WindowRegistry> none;  // outlives the host that refers to it
    Private p;
    p.s.f.host->put_state(none);
    auto answer = pw::open(*p.s.f.host, std::nullopt, op::OpenOptions{});
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(p.s.f.fake_views->private_stores().empty());
    const std::vector<std::string> calls = p.s.f.fake_views->calls();
    const auto closes = std::count_if(calls.begin(), calls.end(),
                                      [](const std::string& c) { return c.starts_with("close_private_store"); });
    EXPECT_EQ(closes, 1);
  }
}

TEST(PrivateWindow, AWindowBesideAPrivateOneSharesItsStoreOwnerAndWorkspace) {
  Private p;
  op::OpenOptions options;
  options.workspace = "w2";
  options.owner = "agent:ada";
  ASSERT_TRUE(pw::open(*p.s.f.host, "https://a.test/", options).has_value());
  const std::optional<std::string> key = p.key_of("p1");
  ASSERT_TRUE(key);
  // The source is not the focused window (another one is): the new one opens quietly behind.
  ASSERT_TRUE(op::open_window(*p.s.f.host, WindowKind::Browser, std::nullopt).has_value());
  p.s.f.registry->lock()->focused = "p2";

  auto beside = pw::open_beside(*p.s.f.host, "p1", "https://a.test/next");
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_EQ(orvex_json::to_string(*beside), R"({"windowId":"p3","private":true})");
  EXPECT_EQ(p.key_of("p3"), key);
  const WindowInfo w = p.record("p3");
  EXPECT_EQ(w.workspace_id, "w2");
  EXPECT_EQ(w.owner, "agent:ada");
  EXPECT_EQ(p.s.f.registry->lock()->focused, "p2") << "opened quietly";
  EXPECT_EQ(p.s.f.fake_views->private_stores().size(), 1u) << "no second store";
}

TEST(PrivateWindow, AWindowBesideAnOrdinaryOneIsAnOrdinaryFocusedWindowOfTheActiveWorkspace) {
  Private p;
  ASSERT_TRUE(op::open_window(*p.s.f.host, WindowKind::Browser, std::nullopt).has_value());
  auto beside = pw::open_beside(*p.s.f.host, "p1", "https://b.test/");
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_EQ(orvex_json::to_string(*beside), R"({"windowId":"p2"})");
  EXPECT_FALSE(p.key_of("p2"));
  EXPECT_EQ(p.record("p2").workspace_id, "w1");
  EXPECT_EQ(p.s.f.registry->lock()->focused, "p2");
}

TEST(PrivateWindow, TheStoresOfAgentsPrivateWindowsGoThroughTheEgressProxy) {
  struct Case {
    std::string name;
    op::OpenOptions options;
    bool routed;
  };
  op::OpenOptions owned;
  owned.owner = "agent:ada";
  op::OpenOptions policed;
  policed.policed = true;
  op::OpenOptions package;
  package.owner = "p7";
  const std::vector<Case> cases = {
      {"owned by an agent", owned, true},
      {"opened for an agent, a package or the port", policed, true},
      {"owned by a package window", package, false},
  };
  for (const Case& c : cases) {
    Private p;
    ASSERT_TRUE(pw::open(*p.s.f.host, std::nullopt, c.options).has_value()) << c.name;
    const std::map<std::string, std::string> proxies = p.s.f.fake_views->store_proxies();
    EXPECT_EQ(proxies.size(), c.routed ? 1u : 0u) << c.name;
    if (!proxies.empty()) {
      EXPECT_EQ(proxies.begin()->first, p.key_of("p1").value_or("")) << c.name;
      EXPECT_TRUE(std::regex_match(proxies.begin()->second, std::regex("http://127\\.0\\.0\\.1:[0-9]+"))) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvex_windows::testing
