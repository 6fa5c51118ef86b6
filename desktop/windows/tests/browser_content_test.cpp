// Browser content: the content-view lookups (tabs, terminals, windows built on first use), going to
// an address (stored as given), the PDF path through the window leaves, reloading, history steps,
// the URL sync, viewer content, and the commands' tab replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/api.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/building.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
namespace nv = orvex_native_views;
namespace win = orvex_windows::windows;
namespace viewer = orvex_desktop_model::viewer;

using orvex_testing::eventually;
using Strings = std::vector<std::string>;

orvex_json::Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) throw std::runtime_error("bad test JSON: " + std::string(text));
  return std::move(*value);
}

// The window leaves of these tests: the PDF layer's answers are the test's; the calls browser
// content makes are recorded.
class BrowserLeaves final : public PdfLeaves {
 public:
  void tab_ensure_built(Host&, std::string_view id) override { note("tab_ensure_built " + std::string(id)); }
  void annotate_url_changed(Host&, std::string_view id, std::string_view url) override {
    note("annotate_url_changed " + std::string(id) + " " + std::string(url));
  }
};

// The windowed fixture: an application handle, the leaves above, the fake views behind the evaluation
// recorder, workspaces "a" (active) and "b", and an engine of its own that stops before the fixture goes.
struct Browsing {
  Fixture f;
  std::shared_ptr<BrowserLeaves> leaves = std::make_shared<BrowserLeaves>();
  seams::Leaves held{leaves};
  std::shared_ptr<EvalRecorder> scripted = std::make_shared<EvalRecorder>(f.fake_views);
  api::NativeShell shell;
  orvex_engine::Engine engine{2};
  orvex_host::events::EventBus::Receiver events = f.host->bus().subscribe();

  Browsing() {
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    f.host->put_state(held);
    shell.set(scripted, f.window);
    f.host->put_state(shell);
    f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  }
  ~Browsing() {
    EXPECT_TRUE(eventually([] { return win::builds_running() == 0; }));
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Browsing(const Browsing&) = delete;
  Browsing& operator=(const Browsing&) = delete;

  WindowInfo& window(std::string id, WindowKind kind, bool with_content = true) {
    if (with_content) view(win::content_label(id));
    WindowInfo& record = f.add(std::move(id), kind, {0, 0, 800, 600});
    record.workspace_id = "a";
    return record;
  }
  void view(std::string label) {
    nv::ViewSpec spec;
    spec.label = std::move(label);
    ASSERT_TRUE(f.fake_views->add_child(spec).has_value());
  }
  WindowInfo record(std::string_view id) { return *f.registry->lock()->find(id); }
  // The scripts sent to pages, as "<label> <script>", each checked to run in the page's world with
  // the shell's own gesture.
  Strings scripts() const {
    Strings out;
    for (const EvalRecorder::Evaluation& e : scripted->evaluations()) {
      EXPECT_EQ(e.world, std::nullopt);
      EXPECT_EQ(e.gesture, nv::Gesture::With);
      out.push_back(e.label + " " + e.script);
    }
    return out;
  }
  std::optional<std::string> loaded(std::string_view label) const {
    const auto v = f.fake_views->view(label);
    if (!v) return std::nullopt;
    return v->url;
  }
  Strings native(std::string_view prefix) const {
    Strings out;
    for (std::string& call : f.fake_views->calls()) {
      if (call.starts_with(prefix)) out.push_back(std::move(call));
    }
    return out;
  }
  // What the bus carried since the last look: "state.changed" pushes and "viewer.show" events.
  std::size_t pushes() {
    drain();
    return std::exchange(pushes_, 0);
  }
  std::vector<orvex_desktop_model::events::ViewerShow> shown() {
    drain();
    return std::exchange(shown_, {});
  }

 private:
  void drain() {
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      if (std::holds_alternative<orvex_desktop_model::events::StateChanged>(got->event)) ++pushes_;
      if (auto* v = std::get_if<orvex_desktop_model::events::ViewerShow>(&got->event)) shown_.push_back(*v);
    }
  }
  std::size_t pushes_ = 0;
  std::vector<orvex_desktop_model::events::ViewerShow> shown_;
};

std::string error_text(const ApiError& e) { return e.code + ": " + e.message; }

template <class T>
std::string outcome(const std::expected<T, ApiError>& answer) {
  if (!answer) return error_text(answer.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return *answer;
  } else {
    return orvex_json::to_string(*answer);
  }
}

// ---- lookups ----

TEST(ContentWebview, AnswersTheLabelOrWhyThereIsNone) {
  Browsing b;
  b.window("p1", WindowKind::Browser);
  b.window("p2", WindowKind::Terminal, false);
  b.window("p3", WindowKind::Browser, false);  // its view is not made yet
  b.window("p4", WindowKind::Pdf);
  b.window("p5", WindowKind::App);
  WindowInfo& tab = b.window("p6", WindowKind::Browser, false);  // a tab whose content was never made
  tab.host_id = "p1";

  struct Case {
    std::string id;
    std::string content;  // get_content_webview
    std::string driven;   // driven_content_webview
    std::string browser;  // get_browser_webview
  };
  const std::vector<Case> cases = {
      {"p1", "wm-content-p1", "wm-content-p1", "wm-content-p1"},
      {"p2", "invalid_args: window p2 has no content webview", "invalid_args: window p2 has no content webview",
       "invalid_args: window p2 is not a browser window"},
      {"p3", "not_ready: window p3 content webview is still being created",
       "not_ready: window p3 content webview is still being created",
       "not_ready: window p3 content webview is still being created"},
      {"p4", "wm-content-p4", "wm-content-p4", "invalid_args: window p4 is not a browser window"},
      {"p5", "wm-content-p5", "wm-content-p5", "invalid_args: window p5 is not a browser window"},
      {"p6", "not_ready: window p6 content webview is still being created",
       "not_ready: window p6 content webview is still being created",
       "not_ready: window p6 content webview is still being created"},
      {"p9", "not_found: no window p9", "not_found: no window p9", "not_found: no window p9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(win::get_content_webview(*b.f.host, c.id)), c.content) << c.id;
    EXPECT_EQ(outcome(win::driven_content_webview(*b.f.host, c.id)), c.driven) << c.id;
    EXPECT_EQ(outcome(win::get_browser_webview(*b.f.host, c.id)), c.browser) << c.id;
  }
  // Only a driven lookup that failed asks the tab subsystem to build the window's content; the plain
  // lookup never does, and the browser lookup refuses other kinds before asking.
  EXPECT_EQ(b.leaves->calls_starting("tab_ensure_built"),
            (Strings{"tab_ensure_built p2", "tab_ensure_built p3", "tab_ensure_built p3", "tab_ensure_built p6",
                     "tab_ensure_built p6", "tab_ensure_built p9"}));
}

TEST(ContentWebview, WithoutTheAppOrTheRegistry) {
  {
    Browsing b;
    b.window("p1", WindowKind::Browser);
    b.f.host->set_app(nullptr);
    EXPECT_EQ(outcome(win::get_content_webview(*b.f.host, "p1")), "internal: app not ready");
    EXPECT_EQ(outcome(win::driven_content_webview(*b.f.host, "p1")), "internal: app not ready");
  }
  RegistryHost none(false);
  EXPECT_EQ(outcome(win::get_content_webview(*none.host, "p1")), "internal: " + std::string(api::kNoRegistryText));
}

TEST(DrivenContentWebview, AWindowBuiltOnFirstUseIsNotReadyOnceThenAnswersItsView) {
  Browsing b;
  WindowInfo& w = b.window("p1", WindowKind::Browser, false);
  w.workspace_id = "b";  // not shown: set aside until it is needed
  (void)win::deferred::set_aside(*b.f.host, {b.record("p1")});
  ASSERT_TRUE(b.f.registry->lock()->set_aside.contains("p1"));

  EXPECT_EQ(outcome(win::driven_content_webview(*b.f.host, "p1")),
            "not_ready: window p1 is being built for its first use; try again");
  ASSERT_TRUE(eventually([] { return win::builds_running() == 0; }));
  EXPECT_EQ(outcome(win::driven_content_webview(*b.f.host, "p1")), "wm-content-p1");
  EXPECT_EQ(b.native("add_child wm-content-p1").size(), 1u) << "built once";
  EXPECT_TRUE(b.leaves->calls_starting("tab_ensure_built").empty());
}

// ---- navigate ----

TEST(BrowserNavigate, StoresTheAddressAsGivenAndLoadsTheParsedOne) {
  struct Case {
    std::string url;
    std::string loaded;
  };
  const std::vector<Case> cases = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Example.COM/a/../b?q=1", "https://example.com/b?q=1"},
      {"about:blank", "about:blank"},
  };
  for (const Case& c : cases) {
    Browsing b;
    b.window("p1", WindowKind::Browser);
    EXPECT_EQ(outcome(win::browser_navigate(*b.f.host, "p1", c.url)), R"({"ok":true})") << c.url;
    EXPECT_EQ(b.record("p1").url, c.url);
    EXPECT_EQ(b.loaded("wm-content-p1"), c.loaded);
    EXPECT_EQ(b.leaves->calls_starting("session_mark_dirty").size(), 1u);
    EXPECT_EQ(b.pushes(), 1u);
  }
}

TEST(BrowserNavigate, RefusalsLeaveTheRecordAndThePageAlone) {
  Browsing b;
  WindowInfo& w = b.window("p1", WindowKind::Browser);
  w.url = "https://before.test/";
  b.window("p2", WindowKind::Viewer, false);
  b.window("p3", WindowKind::App);
  b.window("p4", WindowKind::Browser, false);

  struct Case {
    std::string id;
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"p9", "https://a.test/", "not_found: no window p9"},
      {"p2", "https://a.test/", "invalid_args: window p2 is not a browser window"},
      {"p3", "https://a.test/", "invalid_args: window p3 is not a browser window"},
      {"p4", "https://a.test/", "not_ready: window p4 content webview is still being created"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(win::browser_navigate(*b.f.host, c.id, c.url)), c.error) << c.id;
  }
  for (const std::string_view bad : {"not a url", "", "http://"}) {
    const auto answer = win::browser_navigate(*b.f.host, "p1", bad);
    ASSERT_FALSE(answer.has_value()) << bad;
    EXPECT_EQ(answer.error().code, "invalid_args");
    EXPECT_TRUE(answer.error().message.starts_with("bad url: ")) << answer.error().message;
  }
  EXPECT_EQ(b.record("p1").url, "https://before.test/");
  EXPECT_TRUE(b.native("load_url").empty());
  EXPECT_TRUE(b.leaves->calls_starting("session_mark_dirty").empty());
  EXPECT_EQ(b.pushes(), 0u);
}

TEST(BrowserNavigate, APdfWindowOpensTheDocumentThroughTheLeavesAndShowsTheViewer) {
  Browsing b;
  WindowInfo& w = b.window("p1", WindowKind::Pdf);
  w.title = "Old";
  b.f.clock->advance(std::chrono::milliseconds(1234));
  b.leaves->prepared = seams::PdfOpening{"file:///work/doc.pdf", json(R"({"title":"Doc"})")};
  b.leaves->description = json(R"({"pages":3})");
  const std::string root = api::workspace_root(*b.f.host);

  EXPECT_EQ(outcome(win::browser_navigate(*b.f.host, "p1", "doc.pdf")), R"({"ok":true,"pdf":{"pages":3}})");
  EXPECT_EQ(b.leaves->calls(), (Strings{"pdf_prepare_open doc.pdf " + orvex_json::to_string(orvex_json::Value(root)),
                                        "session_mark_dirty", "pdf_describe p1 file:///work/doc.pdf " + root,
                                        R"(pdf_report p1 {"pages":3})"}));
  EXPECT_EQ(b.record("p1").url, "file:///work/doc.pdf");
  EXPECT_EQ(b.record("p1").title, "Doc");
  EXPECT_EQ(b.loaded("wm-content-p1"), "wmpdf://p1/?v=1234");

  // Nothing prepared: the address is the empty text and the title goes.
  b.leaves->prepared = seams::PdfOpening{std::nullopt, {}};
  b.f.clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(win::browser_navigate(*b.f.host, "p1", "gone.pdf").has_value());
  EXPECT_EQ(b.record("p1").url, "");
  EXPECT_EQ(b.record("p1").title, std::nullopt);
  EXPECT_EQ(b.loaded("wm-content-p1"), "wmpdf://p1/?v=1235") << "each navigation loads afresh";
  EXPECT_EQ(b.leaves->calls_starting("pdf_describe").back(), "pdf_describe p1  " + root);
}

TEST(BrowserNavigate, APdfWindowWithoutItsViewAsksNothingOfThePdfLayer) {
  Browsing b;
  b.window("p1", WindowKind::Pdf, false);
  EXPECT_EQ(outcome(win::browser_navigate(*b.f.host, "p1", "doc.pdf")),
            "not_ready: window p1 content webview is still being created");
  EXPECT_TRUE(b.leaves->calls_starting("pdf_").empty());
}

TEST(PdfViewerUrl, CountsWholeMillisecondsAndZeroBeforeTheEpoch) {
  using std::chrono::milliseconds;
  EXPECT_EQ(win::pdf_viewer_url("p7", orvex_clock::WallTime{} + milliseconds(1700000000123)),
            "wmpdf://p7/?v=1700000000123");
  EXPECT_EQ(win::pdf_viewer_url("p7", orvex_clock::WallTime{} - milliseconds(5)), "wmpdf://p7/?v=0");
}

// ---- reload and history ----

TEST(BrowserReload, ReloadsBrowserAndPdfPagesAndRefusesTheRest) {
  Browsing b;
  b.window("p1", WindowKind::Browser).url = "https://a.test/";
  b.window("p2", WindowKind::Pdf);
  b.window("p3", WindowKind::App);
  b.window("p4", WindowKind::Terminal, false);
  const struct {
    std::string id;
    std::string answer;
  } cases[] = {
      {"p1", R"({"ok":true})"},
      {"p2", R"({"ok":true})"},
      {"p3", "invalid_args: window p3 is not a browser window"},
      {"p4", "invalid_args: window p4 is not a browser window"},
      {"p9", "not_found: no window p9"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(win::browser_reload(*b.f.host, c.id)), c.answer) << c.id;
  EXPECT_EQ(b.native("reload"), (Strings{"reload wm-content-p1", "reload wm-content-p2"}));
  EXPECT_EQ(b.record("p1").url, "https://a.test/") << "the registry is not changed";
  EXPECT_TRUE(b.leaves->calls_starting("session_mark_dirty").empty());
}

TEST(BrowserHistory, StepsThroughThePageOrSaysWhyNot) {
  Browsing b;
  b.window("p1", WindowKind::Browser);
  b.window("p2", WindowKind::Pdf);
  const struct {
    std::string id;
    std::string dir;
    std::string answer;
  } cases[] = {
      {"p1", "back", R"({"ok":true})"},
      {"p1", "forward", R"({"ok":true})"},
      {"p1", "sideways", "invalid_args: dir must be back|forward, got sideways"},
      {"p1", "Back", "invalid_args: dir must be back|forward, got Back"},
      {"p1", "", "invalid_args: dir must be back|forward, got "},
      // A PDF window is refused before its direction is looked at.
      {"p2", "sideways", "invalid_args: window p2 is not a browser window"},
      {"p2", "back", "invalid_args: window p2 is not a browser window"},
      {"p9", "back", "not_found: no window p9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(win::browser_history(*b.f.host, c.id, c.dir)), c.answer) << c.id << " " << c.dir;
  }
  // The two steps run as two tasks, in either order; each records its evaluation after its script.
  ASSERT_TRUE(eventually([&] { return b.scripts().size() >= 2 && b.native("evaluate").size() >= 2; }));
  Strings scripts = b.scripts();
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(scripts, (Strings{"wm-content-p1 history.back()", "wm-content-p1 history.forward()"}));
  EXPECT_EQ(b.native("evaluate"), (Strings{"evaluate wm-content-p1", "evaluate wm-content-p1"}));
}

// ---- URL sync ----

TEST(SyncBrowserUrl, AChangedAddressIsStoredPushedAndToldToTheAnnotations) {
  Browsing b;
  b.window("p1", WindowKind::Browser).url = "https://a.test/";

  win::sync_browser_url(*b.f.host, "p1", "https://a.test/");
  win::sync_browser_url(*b.f.host, "p9", "https://b.test/");
  EXPECT_TRUE(b.leaves->calls().empty()) << "the same address, or no window: nothing at all";
  EXPECT_EQ(b.pushes(), 0u);

  win::sync_browser_url(*b.f.host, "p1", "https://b.test/x");
  EXPECT_EQ(b.record("p1").url, "https://b.test/x");
  EXPECT_EQ(b.leaves->calls(), (Strings{"session_mark_dirty", "annotate_url_changed p1 https://b.test/x"}));
  EXPECT_EQ(b.pushes(), 1u);
}

TEST(SyncBrowserUrl, AWindowWithoutAnAddressTakesItAndARestoreHoldsThePush) {
  Browsing b;
  b.window("p1", WindowKind::Browser);
  b.f.registry->lock()->restore_hold = std::vector<std::string>{};
  win::sync_browser_url(*b.f.host, "p1", "https://a.test/");
  EXPECT_EQ(b.record("p1").url, "https://a.test/");
  EXPECT_EQ(b.leaves->calls(), (Strings{"session_mark_dirty", "annotate_url_changed p1 https://a.test/"}));
  EXPECT_EQ(b.pushes(), 0u);

  RegistryHost none(false);
  win::sync_browser_url(*none.host, "p1", "https://a.test/");  // nothing to sync, and no failure
}

// ---- viewer ----

TEST(ViewerShow, PublishesTheContentForAViewerWindowOnly) {
  Browsing b;
  b.window("p1", WindowKind::Viewer, false);
  b.window("p2", WindowKind::Browser);
  const orvex_desktop_model::ViewerContent content{viewer::Text{"hello", "cap"}};

  EXPECT_EQ(outcome(win::viewer_show(*b.f.host, "p2", content)), "invalid_args: window p2 is not a viewer window");
  EXPECT_EQ(outcome(win::viewer_show(*b.f.host, "p9", content)), "not_found: no window p9");
  EXPECT_TRUE(b.shown().empty());

  EXPECT_EQ(outcome(win::viewer_show(*b.f.host, "p1", content)), R"({"ok":true})");
  const auto shown = b.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].window_id, "p1");
  EXPECT_EQ(shown[0].content, content);
  EXPECT_EQ(b.pushes(), 0u) << "the registry is not changed";
}

TEST(ViewerShow, TheCommandReadsTheContentAsCallersWriteIt) {
  using orvex_desktop_model::ViewerContent;
  struct Case {
    std::string given;
    std::optional<ViewerContent> content;  // none: refused with invalid_args
  };
  const std::vector<Case> cases = {
      {R"({"image":{"dataUrl":"data:image/png;base64,AA==","caption":"shot"}})",
       ViewerContent{viewer::Image{"data:image/png;base64,AA==", "shot"}}},
      {R"({"text":{"text":"hi"}})", ViewerContent{viewer::Text{"hi", std::nullopt}}},
      {R"({"json":{"value":null}})", ViewerContent{viewer::Json{orvex_json::Value(), std::nullopt}}},
      {R"({"json":{"value":{"b":1,"a":[2]},"caption":"c"}})",
       ViewerContent{viewer::Json{json(R"({"b":1,"a":[2]})"), "c"}}},
      // The event's own form.
      {R"({"caption":"c","data_url":"data:,x","type":"image"})", ViewerContent{viewer::Image{"data:,x", "c"}}},
      {R"({})", std::nullopt},
      {R"({"text":{"text":"a"},"json":{"value":1}})", std::nullopt},
      {R"({"image":{"caption":"no data"}})", std::nullopt},
      {R"({"type":"video","text":"x"})", std::nullopt},
      {R"("hello")", std::nullopt},
  };
  for (const Case& c : cases) {
    Browsing b;
    b.window("p1", WindowKind::Viewer, false);
    orvex_wm_types::args::viewer::ViewerShowArgs args{"p1", json(c.given)};
    const auto answer = win::viewer_show_command(*b.f.host, std::move(args));
    const auto shown = b.shown();
    if (c.content) {
      EXPECT_EQ(outcome(answer), R"({"ok":true})") << c.given;
      ASSERT_EQ(shown.size(), 1u) << c.given;
      EXPECT_EQ(shown[0].content, *c.content) << c.given;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.given;
      EXPECT_EQ(answer.error().code, "invalid_args") << c.given;
      EXPECT_TRUE(shown.empty()) << c.given;
    }
  }
}

// ---- commands ----

TEST(BrowserCommands, AHostWindowsIdActsOnItsActiveTab) {
  Browsing b;
  WindowInfo& host = b.window("p1", WindowKind::Browser);
  host.tabs = {"p1", "p2"};
  host.active_tab = "p2";
  b.window("p2", WindowKind::Browser).host_id = "p1";

  orvex_wm_types::args::browser::NavigateArgs navigate{"p1", "https://tab.test/"};
  EXPECT_EQ(outcome(win::browser_navigate_command(*b.f.host, std::move(navigate))), R"({"ok":true})");
  EXPECT_EQ(b.record("p2").url, "https://tab.test/");
  EXPECT_EQ(b.record("p1").url, std::nullopt);

  orvex_wm_types::args::browser::WindowIdArgs reload{"p1"};
  EXPECT_EQ(outcome(win::browser_reload_command(*b.f.host, std::move(reload))), R"({"ok":true})");
  orvex_wm_types::args::browser::HistoryArgs history{"p1", "back"};
  EXPECT_EQ(outcome(win::browser_history_command(*b.f.host, std::move(history))), R"({"ok":true})");
  EXPECT_EQ(b.native("reload"), (Strings{"reload wm-content-p2"}));
  ASSERT_TRUE(eventually([&] { return !b.scripts().empty(); }));
  EXPECT_EQ(b.scripts(), (Strings{"wm-content-p2 history.back()"}));
}

}  // namespace
}  // namespace orvex_windows::testing
