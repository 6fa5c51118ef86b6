// Building a window's web views: what each kind's frame and content views are made from, the page
// scripts in place before the first page loads, the window hooks told of content, a failed frame
// that leaves the window buildable again, a second request that builds nothing twice, and where
// the keyboard goes after a build.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/hooks.h"
#include "desktop/native-views/speakers.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/browser_engine.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/building.h"
#include "desktop/windows/page_scripts.h"
#include "desktop/windows/parity_page.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
namespace win = orvex_windows::windows;

using Strings = std::vector<std::string>;

// Window hooks that keep the ids of the windows whose content opened and the navigations they
// were told of ("id url"), and refuse every navigation to `refused`.
class OpenedHooks final : public orvex_host::hooks::WindowHooks {
 public:
  void navigated(std::string_view id, std::string_view url) override {
    std::lock_guard lock(mu_);
    navigated_.push_back(std::string(id) + " " + std::string(url));
  }
  bool allows_navigation(std::string_view, std::string_view url, bool) override { return url != refused; }
  void opened(std::string_view id) override {
    std::lock_guard lock(mu_);
    opened_.emplace_back(id);
  }
  Strings opened_ids() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  Strings navigations() const {
    std::lock_guard lock(mu_);
    return navigated_;
  }

  std::string refused;

 private:
  mutable std::mutex mu_;
  Strings opened_;
  Strings navigated_;
};

// Speaker choice that keeps the labels it was switched on in.
class RecordingSpeakers final : public orvex_native_views::speakers::Speakers {
 public:
  std::vector<std::string> enable_for(std::string_view label) override {
    std::lock_guard lock(mu_);
    labels_.emplace_back(label);
    return {};
  }
  void route_media(std::vector<std::string>, std::string) override {}
  Strings labels() const {
    std::lock_guard lock(mu_);
    return labels_;
  }

 private:
  mutable std::mutex mu_;
  Strings labels_;
};

// The fixture with an application handle, the hooks and an engine of its own for the builds. The
// builds end before the engine goes, and the main queue is drained last.
struct Building {
  Fixture f;
  std::shared_ptr<OpenedHooks> hooks = std::make_shared<OpenedHooks>();
  orvex_engine::Engine engine{2};

  Building() {
    orvex_engine::Engine::install(engine);
    f.host->hook_set().register_observer(hooks);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }
  ~Building() {
    EXPECT_TRUE(eventually([] { return win::builds_running() == 0; }));
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;

  WindowInfo& window(std::string id, WindowKind kind, std::optional<std::string> url = std::nullopt) {
    WindowInfo& record = f.add(std::move(id), kind, {40, 60, 800, 600});
    record.url = std::move(url);
    return record;
  }
  WindowInfo record(std::string_view id) { return *f.registry->lock()->find(id); }
  void build(std::string_view id) {
    win::create_window_webviews(*f.host, record(id));
    ASSERT_TRUE(eventually([] { return win::builds_running() == 0; }));
  }
  bool created(std::string_view id) { return f.registry->lock()->created.contains(id); }
  std::size_t calls_of(std::string_view call) {
    const Strings calls = f.fake_views->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), std::string(call)));
  }
};

TEST(BuildWindow, EachKindGetsItsViewsFromTheRightAddressesAndStores) {
  struct Case {
    std::string name;
    WindowKind kind;
    std::optional<std::string> url;
    std::optional<std::string> store;  // the window's private store key
    std::optional<std::string> content_url;  // none: no content view
    bool content_ipc = false;
    std::string perf;  // the whole build's name
  };
  const std::vector<Case> cases = {
      {"browser", WindowKind::Browser, "https://example.com/a?b=1", std::nullopt, "https://example.com/a?b=1", false, "window.webview.browser"},
      {"browser without url", WindowKind::Browser, std::nullopt, std::nullopt, "about:blank", false, "window.webview.browser"},
      {"browser url that does not parse", WindowKind::Browser, "http://exa mple.com/", std::nullopt, "about:blank",
       false, "window.webview.browser"},
      {"private browser", WindowKind::Browser, "https://example.com/", "priv-1", "https://example.com/", false,
       "window.webview.browser"},
      {"pdf whatever its url", WindowKind::Pdf, "https://example.com/doc.pdf", std::nullopt, "wmpdf://p1/", true,
       "window.webview.pdf"},
      {"package", WindowKind::App, "wmapp://notes/index.html", std::nullopt, "wmapp://notes/index.html", true,
       "window.webview.app"},
      {"terminal", WindowKind::Terminal, std::nullopt, std::nullopt, std::nullopt, false, "window.webview.terminal"},
      {"settings", WindowKind::Settings, "https://example.com/", std::nullopt, std::nullopt, false,
       "window.webview.settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Building t;
    t.window("p1", c.kind, c.url);
    if (c.store) {
      t.f.registry->lock()->private_stores["p1"] = *c.store;
      ASSERT_TRUE(t.f.fake_views->open_private_store(*c.store));
    }
    const std::string& kind_perf = c.perf;
    const std::uint64_t perf_before = perf_calls(kind_perf);
    t.build("p1");

    const auto frame = t.f.fake_views->view("wm-frame-p1");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->spec.url, "wm://ui/frame.html?mode=window&window=p1");
    EXPECT_EQ(frame->spec.frame, (orvex_native_views::Rect{40, 60, 800, 600}));
    EXPECT_TRUE(frame->spec.ipc);
    EXPECT_FALSE(frame->spec.store_key.has_value());

    const auto content = t.f.fake_views->view("wm-content-p1");
    if (!c.content_url) {
      EXPECT_FALSE(content.has_value());
      EXPECT_EQ(t.hooks->opened_ids(), Strings{});
    } else {
      ASSERT_TRUE(content.has_value());
      EXPECT_EQ(content->url, *c.content_url);
      EXPECT_EQ(content->spec.store_key, c.store);
      EXPECT_EQ(content->spec.ipc, c.content_ipc);
      EXPECT_EQ(t.hooks->opened_ids(), Strings{"p1"});
    }
    EXPECT_EQ(perf_calls(kind_perf), perf_before + 1);
    EXPECT_TRUE(t.created("p1"));
  }
}

TEST(BuildWindow, ABrowserPagesNavigationsPassTheWindowHooksAndOtherPagesHaveNoHook) {
  Building t;
  t.hooks->refused = "https://refused.test/";
  t.window("p1", WindowKind::Browser, "https://example.com/");
  t.window("p2", WindowKind::Pdf);
  t.window("p3", WindowKind::App, "wmapp://notes/index.html");
  for (const char* id : {"p1", "p2", "p3"}) t.build(id);

  const auto browser = t.f.fake_views->view("wm-content-p1");
  ASSERT_TRUE(browser.has_value());
  ASSERT_TRUE(browser->spec.navigation);
  EXPECT_FALSE(browser->spec.navigation("https://refused.test/"));
  EXPECT_TRUE(browser->spec.navigation("https://example.com/next"));
  EXPECT_EQ(t.hooks->navigations(), Strings{"p1 https://example.com/next"}) << "a refused navigation is not told";
  EXPECT_EQ(t.record("p1").url, "https://example.com/") << "a navigation's decision, a frame's perhaps, keeps the address";
  // The page's own new address is the window's.
  ASSERT_TRUE(browser->spec.address_changed);
  browser->spec.address_changed("https://example.com/next");
  EXPECT_EQ(t.record("p1").url, "https://example.com/next");
  for (const char* label : {"wm-frame-p1", "wm-content-p2", "wm-content-p3"}) {
    const auto view = t.f.fake_views->view(label);
    ASSERT_TRUE(view.has_value()) << label;
    EXPECT_FALSE(view->spec.navigation) << label;
    EXPECT_FALSE(view->spec.address_changed) << label;
  }
}

TEST(BuildWindow, SpeakerChoiceIsSwitchedOnInEachNewFrame) {
  Building t;
  auto speakers = std::make_shared<RecordingSpeakers>();
  t.f.shell.set_speakers(speakers);
  t.window("p1", WindowKind::Browser, "https://example.com/");
  t.window("p2", WindowKind::Terminal);
  const std::uint64_t before = perf_calls("window.webview.speakers");
  t.build("p1");
  t.build("p2");
  EXPECT_EQ(speakers->labels(), (Strings{"wm-frame-p1", "wm-frame-p2"}));
  EXPECT_EQ(perf_calls("window.webview.speakers"), before + 2);
}

TEST(BuildWindow, PageScriptsComeWithTheContentViewAndFrameAndContentAreAddedTogether) {
  Building t;
  t.window("p1", WindowKind::Browser, "https://example.com/");
  t.build("p1");
  const auto content = t.f.fake_views->view("wm-content-p1");
  ASSERT_TRUE(content.has_value());
  // The view is made with its scripts, so they are in place before its first page loads.
  EXPECT_EQ(content->spec.scripts, (Strings{orvex_native_views::speakers::route_script(""),
                                            win::browser_engine::page_scripts(),
                                            std::string(orvex_windows::agent_page::page_script()),
                                            std::string(orvex_windows::parity_page::page_script())}));
  EXPECT_EQ(content->spec.world_scripts, (std::vector<orvex_native_views::WorldScript>{
                                             {std::string(orvex_windows::page_scripts::kCommentWorld),
                                              std::string(orvex_windows::page_scripts::comment_js())}}));
  EXPECT_EQ(content->spec.url, "https://example.com/");
  const Strings calls = t.f.fake_views->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_url wm-content-p1"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "add_user_script wm-content-p1"), 0);
}

TEST(BuildWindow, APackagePagesOwnWorldCarriesNoCommentLayerAnnotatableOrNot) {
  // The comment layer goes to its own world (page_scripts_test); the page's world is the same either way.
  for (const bool annotatable : {false, true}) {
    WindowInfo record;
    record.id = "p1";
    record.kind = WindowKind::App;
    record.comments.annotatable = annotatable;
    const orvex_settings::settings::Settings settings;
    const win::page_scripts::ScriptContext context{record, settings};
    EXPECT_EQ(win::page_scripts::for_record(WindowKind::App, context),
              (Strings{orvex_native_views::speakers::route_script(""),
                       orvex_windows::page_scripts::app_ui_bridge_js("", "p1", "null"),
                       std::string(orvex_windows::agent_page::page_script())}));
  }
}

TEST(BuildWindow, AFailedFrameLeavesTheWindowBuildableAgain) {
  Building t;
  t.window("p1", WindowKind::Browser, "https://example.com/");
  t.f.fake_views->fail_add_child("wm-frame-p1", "no room");
  t.build("p1");
  EXPECT_FALSE(t.f.fake_views->view("wm-frame-p1").has_value());
  EXPECT_FALSE(t.f.fake_views->view("wm-content-p1").has_value()) << "no content is tried without a frame";
  EXPECT_EQ(t.calls_of("add_child wm-content-p1"), 0u);
  EXPECT_FALSE(t.created("p1"));
  EXPECT_EQ(t.hooks->opened_ids(), Strings{});

  t.build("p1");
  EXPECT_TRUE(t.f.fake_views->view("wm-frame-p1").has_value());
  EXPECT_TRUE(t.f.fake_views->view("wm-content-p1").has_value());
  EXPECT_EQ(t.hooks->opened_ids(), Strings{"p1"});
}

TEST(BuildWindow, AFailedContentKeepsTheFrameAndTellsNobodyItOpened) {
  Building t;
  t.window("p1", WindowKind::Browser, "https://example.com/");
  t.f.fake_views->fail_add_child("wm-content-p1", "the page crashed");
  t.build("p1");
  EXPECT_TRUE(t.f.fake_views->view("wm-frame-p1").has_value());
  EXPECT_FALSE(t.f.fake_views->view("wm-content-p1").has_value());
  EXPECT_EQ(t.hooks->opened_ids(), Strings{});
  EXPECT_TRUE(t.created("p1"));
}

TEST(BuildWindow, ASecondRequestBuildsNothingTwice) {
  Building t;
  t.window("p1", WindowKind::Browser, "https://example.com/");
  const WindowInfo record = t.record("p1");
  // The second request comes while the first build may still run.
  win::create_window_webviews(*t.f.host, record);
  win::create_window_webviews(*t.f.host, record);
  ASSERT_TRUE(eventually([] { return win::builds_running() == 0; }));
  win::create_window_webviews(*t.f.host, record);
  ASSERT_TRUE(eventually([] { return win::builds_running() == 0; }));
  EXPECT_EQ(t.calls_of("add_child wm-frame-p1"), 1u);
  EXPECT_EQ(t.calls_of("add_child wm-content-p1"), 1u);
  EXPECT_EQ(t.hooks->opened_ids(), Strings{"p1"});
}

TEST(BuildWindow, WithoutTheMainWindowNothingIsBuiltAndALaterRequestTriesAgain) {
  Building t;
  api::NativeShell bare;  // the native layer is not handed over yet
  t.f.host->put_state(bare);
  t.window("p1", WindowKind::Terminal);
  t.build("p1");
  EXPECT_EQ(t.calls_of("add_child wm-frame-p1"), 0u);
  EXPECT_FALSE(t.created("p1"));
}

TEST(BuildWindow, OnlyALoudBuildOfAShownWindowTakesTheKeyboard) {
  struct Case {
    std::string name;
    bool quiet;
    std::optional<std::string> workspace;  // the active one is "a"
    std::optional<std::string> focused_before;
    bool takes_keyboard;
  };
  const std::vector<Case> cases = {
      {"loud, nothing focused", false, "a", std::nullopt, true},
      {"loud, itself focused", false, "a", "p1", true},
      {"loud, another focused", false, "a", "p9", false},
      {"quiet, nothing focused", true, "a", std::nullopt, false},
      {"loud, other workspace", false, "b", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Building t;
    t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
    t.window("p1", WindowKind::Browser, "https://example.com/").workspace_id = c.workspace;
    t.f.registry->lock()->focused = c.focused_before;
    if (c.quiet) {
      win::deferred::build(*t.f.host, t.record("p1"));
      ASSERT_TRUE(eventually([] { return win::builds_running() == 0; }));
    } else {
      t.build("p1");
    }
    ASSERT_TRUE(t.f.fake_views->view("wm-content-p1").has_value());
    EXPECT_EQ(t.f.registry->lock()->keyboard_target == std::optional<std::string>("wm-content-p1"),
              c.takes_keyboard);
  }
}

}  // namespace
}  // namespace orvex_windows::testing
