// What background computer use sees of the workbench's windows: the window screenshot (which
// pages the capture scripts run in and in what order, how the page's and the frame's elements
// merge, what is stored in the caller's session, when the picture is left out and why), the window
// list of an application, the zoom and the element search over the last screenshot, and the title
// shown for a window or tab. Pages are played by fake native views over a real window registry;
// pictures come from a recording capture into the private capture folder of a temporary HOME.
#include "desktop/computer-use/computer/observe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/elements.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/screenshot.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"
#include "desktop/native-views/testing/recording_capture.h"

namespace orvex_computer_use::computer::observe {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using target::Surface;
using target::WindowTarget;

constexpr std::string_view kKey = "task:observe-test";

std::string text_of(const Result<Value>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

// A capture script's answer with `n` buttons named prefix + i, at (10 + i, 20 + i), 8 × 8.
Value buttons(std::size_t n, const std::string& prefix, std::string title = "",
              std::optional<std::uint64_t> total = {}) {
  orvex_json::Array els;
  for (std::size_t i = 0; i < n; ++i) {
    els.emplace_back(orvex_json::Object{{"r", "AXButton"},
                                        {"x", 10 + i},
                                        {"y", 20 + i},
                                        {"w", 8},
                                        {"h", 8},
                                        {"t", prefix + std::to_string(i)},
                                        {"v", Value()},
                                        {"s", i}});
  }
  return Value(orvex_json::Object{
      {"els", std::move(els)}, {"total", total.value_or(n)}, {"vw", 800}, {"vh", 600}, {"title", std::move(title)}});
}

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> out;
  if (const orvex_json::Object* o = object.if_object()) {
    for (const auto& [key, _] : *o) out.push_back(key);
  }
  return out;
}

std::filesystem::path captures() { return orvex_fs::per_user_folder() / "captures"; }

std::vector<std::string> capture_files() {
  std::vector<std::string> out;
  if (!std::filesystem::exists(captures())) return out;
  for (const auto& entry : std::filesystem::directory_iterator(captures())) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class ObserveTest : public ::testing::Test {
 protected:
  // What one view answers: to the capture (or terminal) script, and to the visible-text script;
  // none makes the evaluation fail.
  struct Page {
    std::optional<Value> elements;
    std::optional<Value> text;
  };

  ObserveTest() {
    session::forget(kKey);
    h.change_settings([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; });
    recorder->width = 1600;
    recorder->height = 1000;
    shell.set(recorder);
    h.host->put_state(shell);
    h.add_pages({});
    h.play([this](const std::string& label, const std::string& script) -> Result<Value> {
      const std::string kind = script == elements::capture_js()    ? "capture"
                               : script == elements::terminal_js() ? "terminal"
                               : script == kVisibleTextJs          ? "text"
                                                                   : "other";
      std::lock_guard lock(mu);
      trail.push_back(kind + " " + label);
      const auto page = pages.find(label);
      const std::optional<Value>* answer = nullptr;
      if (page != pages.end()) answer = kind == "text" ? &page->second.text : &page->second.elements;
      if (answer == nullptr || !answer->has_value()) return std::unexpected(ApiError("script_error", "no answer"));
      return **answer;
    });
  }
  ~ObserveTest() override { session::forget(kKey); }

  // A window with its frame and content views.
  void window(std::string id, WindowKind kind, WindowRect rect, std::optional<std::string> workspace = "ws-1",
              std::optional<std::string> host_id = std::nullopt) {
    h.add_pages({id});
    h.add(std::move(id), kind, rect, 1, std::move(host_id), std::move(workspace));
  }
  void edit(std::string_view id, const std::function<void(WindowInfo&)>& change) {
    auto state = h.registry->lock();
    WindowInfo* w = state->find(id);
    ASSERT_NE(w, nullptr) << id;
    change(*w);
  }
  void set_page(const std::string& label, Page page) {
    std::lock_guard lock(mu);
    pages[label] = std::move(page);
  }
  std::vector<std::string> taken_trail() {
    std::lock_guard lock(mu);
    return std::exchange(trail, {});
  }

  Result<Value> shot(WindowTarget target, std::string_view args = "{}") {
    return orvex_engine::block_on(engine, screenshot(*h.host, caller, std::string(kKey), std::move(target),
                                                     orvex_testing::json(args)));
  }
  Result<Value> zoomed(WindowTarget target, std::string_view args) {
    return orvex_engine::block_on(
        engine, zoom(*h.host, caller, std::string(kKey), std::move(target), orvex_testing::json(args)));
  }

  static constexpr std::string_view kVisibleTextJs =
      R"js((() => (document.body ? document.body.innerText : '').replace(/\n{3,}/g, '\n\n').slice(0, 2000))())js";

  input::testing::InputHost h;
  std::shared_ptr<orvex_testing::RecordingCapture> recorder = std::make_shared<orvex_testing::RecordingCapture>();
  orvex_windows::screenshot::CaptureShell shell;
  orvex_engine::Engine engine{2};
  Caller caller = Caller::Task{"observe-test"};
  std::mutex mu;
  std::map<std::string, Page> pages;  // guarded by mu
  std::vector<std::string> trail;     // guarded by mu: "<script kind> <view label>"
};

TEST_F(ObserveTest, AScreenshotMergesThePageAndTheFrameUpTo200ElementsAndStoresThemAll) {
  window("p1", WindowKind::Browser, WindowRect{200, 150, 800, 600});
  const auto placed = orvex_windows::windows::content_placement(*h.host, "p1");
  ASSERT_TRUE(placed.has_value());
  const double dx = placed->page.x - placed->frame.x;
  const double dy = placed->page.y - placed->frame.y;
  ASSERT_GT(dy, 0);  // the title band
  set_page("wm-content-p1", {buttons(190, "c", "Inbox"), Value("Hello\n\n  world  ")});
  set_page("wm-frame-p1", {buttons(25, "f", "frame"), Value("chrome text")});

  const Result<Value> answer = shot(WindowTarget{"orvex.browser", "p1", Surface::page});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(taken_trail(),
            (std::vector<std::string>{"capture wm-content-p1", "capture wm-frame-p1", "text wm-content-p1"}));
  EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"app", "windowId", "title", "frame", "image", "elements",
                                                        "elementCount", "more", "visibleText", "result"}));
  EXPECT_EQ(*answer->string_at("app"), "orvex.browser");
  EXPECT_EQ(*answer->string_at("windowId"), "p1");
  EXPECT_EQ(*answer->string_at("title"), "Inbox");
  EXPECT_EQ(orvex_json::to_string(*answer->find("frame")),
            "{\"width\":" + std::to_string(std::llround(placed->frame.width)) +
                ",\"height\":" + std::to_string(std::llround(placed->frame.height)) + "}");
  EXPECT_EQ(orvex_json::to_string(*answer->find("elementCount")), "200");
  EXPECT_EQ(*answer->string_at("more"),
            "170 more interactive elements; wm.computer.app.axFind({ app, role, titleContains }) searches the whole "
            "capture");
  EXPECT_EQ(*answer->string_at("visibleText"), "Hello\n\n  world  ");
  EXPECT_EQ(*answer->string_at("result"), "success");

  // The inline lines are the first 30, with the page's points moved into the frame.
  const orvex_json::Array& lines = answer->find("elements")->as_array();
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0].as_string(), "[0] AXButton, (" + std::to_string(std::llround(10 + dx)) + ", " +
                                      std::to_string(std::llround(20 + dy)) + "), \"c0\"");

  // The picture of the window, at its own resolution.
  const Value& image = *answer->find("image");
  const std::filesystem::path path(*image.string_at("path"));
  EXPECT_EQ(path.parent_path(), captures());
  EXPECT_TRUE(path.filename().string().starts_with("orvex-desktop-p1-")) << path;
  EXPECT_EQ(orvex_json::to_string(*image.find("scale")), "1.0");
  const auto size = orvex_windows::screenshot::png_size(path);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(orvex_json::to_string(*image.find("width")), std::to_string(size->width));
  EXPECT_EQ(orvex_json::to_string(*image.find("height")), std::to_string(size->height));

  // The session keeps the whole list: the page's 190, then the first 10 of the frame's, numbered
  // on, on the frame layer and at the frame's own points.
  const std::optional<session::WindowCapture> stored = session::capture_of(kKey, "p1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->frame_width, placed->frame.width);
  EXPECT_EQ(stored->frame_height, placed->frame.height);
  ASSERT_EQ(stored->elements.size(), 200u);
  const elements::Element& last_page = stored->elements[189];
  EXPECT_EQ(last_page.title, "c189");
  EXPECT_EQ(last_page.index, 189u);
  EXPECT_FALSE(last_page.layer);
  EXPECT_EQ(last_page.x, 10 + 189 + dx);
  const elements::Element& first_frame = stored->elements[190];
  EXPECT_EQ(first_frame.title, "f0");
  EXPECT_EQ(first_frame.index, 190u);
  EXPECT_TRUE(first_frame.layer);
  EXPECT_EQ(first_frame.x, 10);
  EXPECT_EQ(first_frame.slot, 0u);
  EXPECT_EQ(stored->elements[199].title, "f9");
}

TEST_F(ObserveTest, TheSurfaceDecidesWhichPagesAreAskedAndWhatTheyMustAnswer) {
  struct Case {
    const char* name;
    std::string id;
    WindowKind kind;
    Surface surface;
    Page content;
    Page frame;
    std::vector<std::string> trail;
    std::string error = {};  // empty: success with what follows
    std::string title = {};
    std::string first_line = {};
    std::uint64_t count = 0;
    std::optional<std::string> visible_text = std::nullopt;
  };
  const Value terminal_lines(orvex_json::Object{
      {"els", orvex_json::Array{Value(orvex_json::Object{
                  {"r", "AXTextArea"}, {"x", 300}, {"y", 200}, {"w", 600}, {"h", 400}, {"t", "terminal"}, {"e", 1}})}},
      {"total", 1},
      {"title", "shell"}});
  const std::vector<Case> cases = {
      {"a package window whose page is still loading shows its frame's elements",
       "a1", WindowKind::App, Surface::page, {}, {buttons(3, "f", "frame title"), Value("frame words")},
       {"capture wm-content-a1", "capture wm-frame-a1", "text wm-content-a1"}, "", "", "[0] AXButton, (10, 20), \"f0\"",
       3, std::nullopt},
      {"a page window whose pages both stay silent", "p1", WindowKind::Browser, Surface::page, {}, {},
       {"capture wm-content-p1", "capture wm-frame-p1"},
       "browser_error: p1 did not answer; it may still be loading. Wait briefly and take the screenshot again"},
      {"a viewer is read in its frame only, its text too", "v1", WindowKind::Viewer, Surface::frame,
       {buttons(5, "x"), Value("not this")}, {buttons(2, "v", "Photo"), Value("caption")},
       {"capture wm-frame-v1", "text wm-frame-v1"}, "", "Photo", "[0] AXButton, (10, 20), \"v0\"", 2, "caption"},
      {"a viewer whose frame stays silent", "v1", WindowKind::Viewer, Surface::frame,
       {buttons(5, "x"), std::nullopt}, {},
       {"capture wm-frame-v1"}, "browser_error: v1 did not answer; take the screenshot again"},
      {"a terminal gives its lines and no visible text", "t1", WindowKind::Terminal, Surface::terminal, {},
       {terminal_lines, Value("never asked")}, {"terminal wm-frame-t1"}, "", "shell",
       "[0] AXTextArea, (300, 200), \"terminal\"", 1, std::nullopt},
      {"blank visible text is left out", "v1", WindowKind::Viewer, Surface::frame, {},
       {buttons(1, "v"), Value(" \n\t ")}, {"capture wm-frame-v1", "text wm-frame-v1"}, "", "",
       "[0] AXButton, (10, 20), \"v0\"", 1, std::nullopt},
      {"visible text that is not a string is left out", "v1", WindowKind::Viewer, Surface::frame, {},
       {buttons(1, "v"), Value(42)}, {"capture wm-frame-v1", "text wm-frame-v1"}, "", "",
       "[0] AXButton, (10, 20), \"v0\"", 1, std::nullopt},
  };
  window("a1", WindowKind::App, WindowRect{100, 100, 700, 500});
  edit("a1", [](WindowInfo& w) { w.app_id = "notes"; });
  window("p1", WindowKind::Browser, WindowRect{200, 150, 800, 600});
  window("v1", WindowKind::Viewer, WindowRect{300, 200, 600, 400});
  window("t1", WindowKind::Terminal, WindowRect{50, 60, 640, 480});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session::forget(kKey);
    {
      std::lock_guard lock(mu);
      pages.clear();
    }
    set_page("wm-content-" + c.id, c.content);
    set_page("wm-frame-" + c.id, c.frame);
    const Result<Value> answer = shot(WindowTarget{"orvex", c.id, c.surface});
    EXPECT_EQ(taken_trail(), c.trail);
    if (!c.error.empty()) {
      EXPECT_EQ(text_of(answer), c.error);
      EXPECT_FALSE(session::capture_of(kKey, c.id).has_value());
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer->string_at("title"), c.title);
    EXPECT_EQ(answer->find("elements")->as_array().at(0).as_string(), c.first_line);
    EXPECT_EQ(answer->find("elementCount")->to_u64(), c.count);
    EXPECT_EQ(answer->find("more"), nullptr);
    EXPECT_FALSE(answer->find("image")->is_null()) << text_of(answer);
    const Value* text = answer->find("visibleText");
    EXPECT_EQ(text ? std::optional<std::string>(text->as_string()) : std::nullopt, c.visible_text);
    const std::optional<session::WindowCapture> stored = session::capture_of(kKey, c.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->elements.size(), c.count);
    // Windows drawn by their frame are measured by their displayed rectangle.
    if (c.surface != Surface::page) {
      const auto shown = orvex_windows::windows::displayed_rect(*h.host, c.id);
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(stored->frame_width, shown->width);
      EXPECT_EQ(stored->frame_height, shown->height);
    }
  }
}

TEST_F(ObserveTest, ThePictureIsLeftOutWhenItCannotBeTakenButTheElementsAreStored) {
  struct Case {
    const char* name;
    std::string id;
    std::string args;
    std::function<void(orvex_testing::RecordingCapture&)> arrange;
    std::string note = {};  // empty: a picture
    std::string stem = {};  // of the picture
    std::string scale = "1.0";
  };
  const std::vector<Case> cases = {
      {"a window on another workspace", "p2", "{}", [](orvex_testing::RecordingCapture&) {},
       "p2 is on another workspace (off-Space): the element list is read from its page, but its image needs "
       "wm.workspace.switch"},
      {"a tab its window is not showing", "b3", "{}", [](orvex_testing::RecordingCapture&) {},
       "b3 is a tab its window is not showing: the element list is read from its page, but its image needs "
       "wm.tabs.activate (or wm.tabs.capture, behind its permission card)"},
      {"a capture that fails", "p1", "{}",
       [](orvex_testing::RecordingCapture& capture) {
         capture.fails = orvex_native_views::capture::CaptureError{
             orvex_native_views::capture::CaptureError::Kind::failed, "the X server gave nothing"};
       },
       "no image (screenshot_failed: capture: the X server gave nothing); the frame and the element list are set "
       "all the same"},
      {"the tab its window shows", "b2", "{}", [](orvex_testing::RecordingCapture&) {}, "", "orvex-desktop-b2-"},
      {"a shrunk picture", "p1", R"({"scale": 0.5})", [](orvex_testing::RecordingCapture&) {}, "",
       "orvex-cu-scaled-", "0.5"},
  };
  window("p1", WindowKind::Browser, WindowRect{200, 150, 800, 600});
  window("p2", WindowKind::Browser, WindowRect{200, 150, 800, 600}, "ws-2");
  window("b1", WindowKind::Browser, WindowRect{100, 100, 900, 600});
  window("b2", WindowKind::Browser, WindowRect{100, 100, 900, 600}, "ws-1", "b1");
  window("b3", WindowKind::Browser, WindowRect{100, 100, 900, 600}, "ws-1", "b1");
  edit("b1", [](WindowInfo& w) {
    w.tabs = {"b1", "b2", "b3"};
    w.active_tab = "b2";
  });
  for (const std::string id : {"p1", "p2", "b2", "b3"}) set_page("wm-content-" + id, {buttons(2, id), std::nullopt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session::forget(kKey);
    recorder->fails.reset();
    c.arrange(*recorder);
    const int calls = recorder->calls();
    const Result<Value> answer = shot(WindowTarget{"orvex.browser", c.id, Surface::page}, c.args);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const std::optional<session::WindowCapture> stored = session::capture_of(kKey, c.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->elements.size(), 2u);
    EXPECT_EQ(stored->elements[0].title, c.id + "0");
    EXPECT_EQ(answer->find("elementCount")->to_u64(), 2u);
    const Value& image = *answer->find("image");
    if (!c.note.empty()) {
      EXPECT_TRUE(image.is_null());
      ASSERT_NE(answer->string_at("imageNote"), nullptr);
      EXPECT_EQ(*answer->string_at("imageNote"), c.note);
      if (!recorder->fails) EXPECT_EQ(recorder->calls(), calls);
      continue;
    }
    EXPECT_EQ(answer->find("imageNote"), nullptr);
    ASSERT_TRUE(image.is_object()) << text_of(answer);
    EXPECT_TRUE(std::filesystem::path(*image.string_at("path")).filename().string().starts_with(c.stem))
        << *image.string_at("path");
    EXPECT_EQ(orvex_json::to_string(*image.find("scale")), c.scale);
  }
}

TEST_F(ObserveTest, ArgumentsAndPlacementAreCheckedBeforeAnyPageIsAsked) {
  window("p1", WindowKind::Browser, WindowRect{200, 150, 800, 600});
  set_page("wm-content-p1", {buttons(2, "c"), std::nullopt});
  EXPECT_EQ(text_of(shot(WindowTarget{"orvex.browser", "p1", Surface::page}, R"({"scale": "0.5"})")),
            "invalid_args: scale is a number from 0.1 to 1");
  EXPECT_EQ(text_of(shot(WindowTarget{"orvex.browser", "zz", Surface::page})), "no_such_window: zz has no placement");
  EXPECT_TRUE(taken_trail().empty());
  EXPECT_FALSE(session::capture_of(kKey, "p1").has_value());
}

TEST_F(ObserveTest, TheWindowListOfAnApplication) {
  window("b1", WindowKind::Browser, WindowRect{100, 100, 900, 600});
  window("b2", WindowKind::Browser, WindowRect{100, 100, 900, 600}, "ws-1", "b1");
  window("b3", WindowKind::Browser, WindowRect{100, 100, 900, 600}, "ws-1", "b1");
  edit("b1", [](WindowInfo& w) {
    w.title = "Host";
    w.tabs = {"b1", "b2", "gone", "b3"};
    w.active_tab = "b2";
  });
  edit("b2", [](WindowInfo& w) { w.title = "Two"; });
  edit("b3", [](WindowInfo& w) { w.url = "https://three.example/"; });
  window("t1", WindowKind::Terminal, WindowRect{10.5, 20.4, 640, 480}, std::nullopt);
  edit("t1", [](WindowInfo& w) {
    w.sticky = true;
    w.title = "zsh";
  });
  window("t2", WindowKind::Terminal, WindowRect{700, 20, 640, 480}, std::nullopt);
  window("v1", WindowKind::Viewer, WindowRect{300, 300, 600, 400}, "ws-2");
  edit("v1", [](WindowInfo& w) { w.title = "   "; });
  window("e1", WindowKind::Editor, WindowRect{400, 300, 600, 400});
  edit("e1", [](WindowInfo& w) { w.url = "file:///notes.txt"; });
  window("s1", WindowKind::Settings, WindowRect{0, 0, 600, 400});
  window("h1", WindowKind::Browser, WindowRect{500, 100, 700, 500});
  window("h2", WindowKind::Browser, WindowRect{500, 100, 700, 500}, "ws-1", "h1");
  edit("h1", [](WindowInfo& w) {
    w.title = "Strip";
    w.tabs = {"h1", "h2"};
  });
  edit("h2", [](WindowInfo& w) { w.title = "Second"; });
  {
    auto state = h.registry->lock();
    state->page_titles["v1"] = orvex_windows::windows::PageTitle{"Holiday.jpg", std::nullopt};
    state->gadget_normals["e1"] = WindowRect{400, 300, 600, 400};
  }
  h.focus("t1");


  const std::string b1 =
      R"({"windowId":"b1","title":"Two","kind":"browser","isMain":false,"isMinimized":false,"isOffSpace":false,)"
      R"("isAuxiliary":false,"bounds":{"x":100,"y":100,"width":900,"height":600},"tabs":["b1","b2","gone","b3"],)"
      R"("activeTab":"b2"},)"
      R"({"windowId":"b2","title":"Two","kind":"browser","hostId":"b1","isHiddenTab":false,"isMain":false,)"
      R"("isMinimized":false,"isOffSpace":false,"isAuxiliary":false,)"
      R"("bounds":{"x":100,"y":100,"width":900,"height":600}},)"
      R"({"windowId":"b3","title":"https://three.example/","kind":"browser","hostId":"b1","isHiddenTab":true,)"
      R"("isMain":false,"isMinimized":false,"isOffSpace":false,"isAuxiliary":false,)"
      R"("bounds":{"x":100,"y":100,"width":900,"height":600}})";
  const std::string terminals =
      R"({"windowId":"t1","title":"zsh","kind":"terminal","isMain":true,"isMinimized":false,"isOffSpace":false,)"
      R"("isAuxiliary":false,"bounds":{"x":11,"y":20,"width":640,"height":480},"tabs":[],"activeTab":null},)"
      R"({"windowId":"t2","title":"","kind":"terminal","isMain":false,"isMinimized":false,"isOffSpace":true,)"
      R"("isAuxiliary":false,"bounds":{"x":700,"y":20,"width":640,"height":480},"tabs":[],"activeTab":null})";
  const std::string others =
      R"({"windowId":"v1","title":"Holiday.jpg","kind":"viewer","isMain":false,"isMinimized":false,)"
      R"("isOffSpace":true,"isAuxiliary":false,"bounds":{"x":300,"y":300,"width":600,"height":400},"tabs":[],)"
      R"("activeTab":null},)"
      R"({"windowId":"e1","title":"file:///notes.txt","kind":"editor","isMain":false,"isMinimized":true,)"
      R"("isOffSpace":false,"isAuxiliary":false,"bounds":{"x":400,"y":300,"width":600,"height":400},"tabs":[],)"
      R"("activeTab":null},)"
      R"({"windowId":"h1","title":"Strip","kind":"browser","isMain":false,"isMinimized":false,"isOffSpace":false,)"
      R"("isAuxiliary":false,"bounds":{"x":500,"y":100,"width":700,"height":500},"tabs":["h1","h2"],)"
      R"("activeTab":null},)"
      R"({"windowId":"h2","title":"Second","kind":"browser","hostId":"h1","isHiddenTab":true,"isMain":false,)"
      R"("isMinimized":false,"isOffSpace":false,"isAuxiliary":false,)"
      R"("bounds":{"x":500,"y":100,"width":700,"height":500}})";
  const auto refused = [](std::string_view name) {
    return "not_granted: app not granted: " + std::string(name) +
           " is not on this session's allowlist. Call wm.computer.resolveAccess({ apps: [\"" + std::string(name) +
           "\"] }) and then wm.computer.requestAccess({ reason, apps }) with the entries it returns";
  };
  struct Case {
    std::string granted;
    std::string args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"orvex", R"({"app": "Workbench"})",
       R"({"app":"orvex","windows":[)" + b1 + "," + terminals + "," + others + R"(],"result":"success"})"},
      {"orvex.terminal", R"({"app": "terminal"})",
       R"({"app":"orvex.terminal","windows":[)" + terminals + R"(],"result":"success"})"},
      {"orvex", R"({"app": "pdf"})", R"({"app":"orvex.pdf","windows":[],"result":"success"})"},
      {"orvex.terminal", R"({"app": "orvex.browser"})", refused("orvex.browser")},
      {"orvex", R"({"app": "nonsense"})", refused("nonsense")},
      {"orvex", R"({"app": "settings"})", refused("settings")},
      {"orvex", "{}", "invalid_args: app is required"},
      {"orvex", R"({"app": 3})", "invalid_args: app is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    session::forget(kKey);
    session::grant(kKey, std::vector<std::string>{c.granted}, {});
    EXPECT_EQ(text_of(list_windows(*h.host, kKey, orvex_testing::json(c.args))), c.expected);
  }
}

TEST_F(ObserveTest, ZoomReadsTheLastScreenshotsFrameAndRefusesAPictureThatCannotBeTaken) {
  window("p1", WindowKind::Terminal, WindowRect{100, 100, 800, 400});
  window("b1", WindowKind::Browser, WindowRect{100, 100, 900, 600});
  window("b3", WindowKind::Browser, WindowRect{100, 100, 900, 600}, "ws-1", "b1");
  edit("b1", [](WindowInfo& w) {
    w.tabs = {"b1", "b3"};
    w.active_tab = "b1";
  });
  const WindowTarget terminal{"orvex.terminal", "p1", Surface::terminal};
  const WindowTarget hidden{"orvex.browser", "b3", Surface::page};
  EXPECT_EQ(text_of(zoomed(terminal, R"({"region": [0, 0, 10, 10]})")),
            R"(no_screenshot: take wm.computer.app.screenshot({ app: "orvex.terminal", windowId: "p1" }) first: )"
            "zoom regions and axFind read the last screenshot");
  EXPECT_EQ(text_of(ax_find(kKey, hidden, orvex_testing::json("{}"))),
            R"(no_screenshot: take wm.computer.app.screenshot({ app: "orvex.browser", windowId: "b3" }) first: )"
            "zoom regions and axFind read the last screenshot");

  session::store_capture(kKey, "p1", session::WindowCapture{{}, 800, 400});
  session::store_capture(kKey, "b3", session::WindowCapture{{}, 900, 600});
  const std::string tab_note =
      "not_on_screen: b3 is a tab its window is not showing: the element list is read from its page, but its image "
      "needs wm.tabs.activate (or wm.tabs.capture, behind its permission card)";
  struct Case {
    const char* name;
    WindowTarget target;
    std::string args;
    std::string expected;  // the answer without its image, or the refusal
    std::string stem = {};
    std::uint32_t width = 0;  // of the picture
  };
  const std::vector<Case> cases = {
      {"the region is read in the stored frame", terminal, R"({"region": [900, 0, 1000, 10]})",
       "invalid_args: region [900.0, 0.0, 1000.0, 10.0] is empty inside the 800\u00d7400 frame; x1 > x0 and y1 > y0"},
      {"then the scale", terminal, R"({"region": [0, 0, 10, 10], "scale": 2})",
       "invalid_args: scale is a number from 0.1 to 1"},
      {"arguments come before the picture", hidden, R"({"region": [0, 0, 10]})",
       "invalid_args: region is [x0, y0, x1, y1] in the screenshot frame"},
      {"a tab its window is not showing", hidden, R"({"region": [0, 0, 100, 100], "scale": 0.5})", tab_note},
      {"at scale 1", terminal, R"({"region": [50, 50, 850, 150]})",
       R"({"windowId":"p1","region":[50.0,50.0,800.0,150.0],"note":"for reading only: keep clicking with )"
       R"(coordinates from the screenshot","result":"success"})",
       "orvex-cu-zoom-", 750},
      {"shrunk", terminal, R"({"region": [0, 0, 800, 400], "scale": 0.25})",
       R"({"windowId":"p1","region":[0.0,0.0,800.0,400.0],"note":"for reading only: keep clicking with )"
       R"(coordinates from the screenshot","result":"success"})",
       "orvex-cu-scaled-", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(captures());
    const int calls = recorder->calls();
    Result<Value> answer = zoomed(c.target, c.args);
    if (c.stem.empty()) {
      EXPECT_EQ(text_of(answer), c.expected);
      EXPECT_EQ(recorder->calls(), calls);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const Value image = *answer->find("image");
    answer->as_object().erase("image");
    EXPECT_EQ(text_of(answer), c.expected);
    const std::filesystem::path path(*image.string_at("path"));
    EXPECT_TRUE(path.filename().string().starts_with(c.stem)) << path;
    EXPECT_EQ(image.find("width")->to_u64(), c.width);
    // Only the picture the answer names is left: the whole capture (and a cropped copy that was
    // shrunk) went.
    EXPECT_EQ(capture_files(), (std::vector<std::string>{path.filename()}));
  }
}

TEST_F(ObserveTest, AxFindSearchesTheWholeLastScreenshot) {
  const WindowTarget target{"orvex.browser", "p1", Surface::page};
  const auto element = [](std::uint64_t index, std::string role, std::string title, double x, double y) {
    elements::Element e;
    e.index = index;
    e.role = std::move(role);
    e.title = std::move(title);
    e.x = x;
    e.y = y;
    return e;
  };
  std::vector<elements::Element> list = {element(0, "AXButton", "Save draft", 10, 5),
                                         element(1, "AXLink", "Saved items", 20, 5),
                                         element(2, "AXButton", "Cancel", 30, 5)};
  // The search reaches past the 30 lines a screenshot shows.
  for (std::uint64_t i = list.size(); i < 60; ++i) list.push_back(element(i, "AXCheckBox", "", 0, 0));
  list.push_back(element(60, "AXButton", "Save all", 7, 8));
  session::store_capture(kKey, "p1", session::WindowCapture{list, 800, 600});
  const auto lines = [](const Result<Value>& answer) {
    if (!answer) return answer.error().code + ": " + answer.error().message;
    std::string out;
    for (const Value& line : answer->find("matches")->as_array()) out += (out.empty() ? "" : " | ") + line.as_string();
    EXPECT_EQ(answer->find("elements")->as_array().size(), answer->find("matches")->as_array().size());
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"role": "axbutton", "titleContains": "SAVE"})",
       R"([0] AXButton, (10, 5), "Save draft" | [60] AXButton, (7, 8), "Save all")"},
      {R"({"titleContains": "save"})",
       R"([0] AXButton, (10, 5), "Save draft" | [1] AXLink, (20, 5), "Saved items" | )"
       R"([60] AXButton, (7, 8), "Save all")"},
      {R"({"role": "AXLink", "titleContains": 5})", R"([1] AXLink, (20, 5), "Saved items")"},
      {R"({"role": "AXSlider"})", ""},
      {R"({"titleContains": "nothing like it"})", ""},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(lines(ax_find(kKey, target, orvex_testing::json(args))), expected) << args;
  }

  const Result<Value> none = ax_find(kKey, target, orvex_testing::json(R"({"role": "AXSlider"})"));
  EXPECT_EQ(text_of(none), R"({"windowId":"p1","matches":[],"elements":[],"result":"success"})");
  const Result<Value> one = ax_find(kKey, target, orvex_testing::json(R"({"titleContains": "all"})"));
  EXPECT_EQ(orvex_json::to_string(*one->find("elements")),
            R"([{"index":60,"role":"AXButton","x":7,"y":8,"width":0,"height":0,"title":"Save all","value":null,)"
            R"("focused":false}])");
}

TEST_F(ObserveTest, TheShownTitleIsTheShownContentsTitleElseItsPageTitle) {
  window("w1", WindowKind::Browser, WindowRect{0, 0, 600, 400});
  edit("w1", [](WindowInfo& w) { w.title = "Docs"; });
  window("w2", WindowKind::Viewer, WindowRect{0, 0, 600, 400});
  edit("w2", [](WindowInfo& w) { w.title = " \t "; });
  window("w3", WindowKind::Editor, WindowRect{0, 0, 600, 400});
  edit("w3", [](WindowInfo& w) { w.url = "file:///x"; });
  window("w4", WindowKind::Editor, WindowRect{0, 0, 600, 400});
  window("b1", WindowKind::Browser, WindowRect{0, 0, 600, 400});
  window("b2", WindowKind::Browser, WindowRect{0, 0, 600, 400}, "ws-1", "b1");
  edit("b1", [](WindowInfo& w) {
    w.title = "Host";
    w.tabs = {"b1", "b2"};
    w.active_tab = "b2";
  });
  {
    auto state = h.registry->lock();
    state->page_titles["w2"] = orvex_windows::windows::PageTitle{"From the page", std::nullopt};
    state->page_titles["w4"] = orvex_windows::windows::PageTitle{"", std::nullopt};
    state->page_titles["b2"] = orvex_windows::windows::PageTitle{"Tab page", std::nullopt};
  }
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"w1", "Docs"},
      {"w2", "From the page"},
      {"w3", std::nullopt},  // the url is the window list's fall-back, not a title
      {"w4", std::nullopt},
      {"b1", "Tab page"},    // the host shows its tab
      {"b2", "Tab page"},
      {"zz", std::nullopt},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(orvex_computer_use::windows::tabs::shown_title(*h.host, id), expected) << id;
  }
}

}  // namespace
}  // namespace orvex_computer_use::computer::observe
