// What full-screen computer use sees: the full-control gate and its order, the screenshot of the
// main window (the frame in points whatever the picture's scale, the fallback frame when the
// picture fails), the mapping of frame points to screen points, the zoom over the last
// screenshot's frame, the one display and where the pointer is in either mode. Pictures come from
// a recording capture into the private capture folder of a temporary HOME; the pointer from the
// recording poster; windows from a real registry.
#include "desktop/computer-use/computer/screen/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/windows/screenshot.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"
#include "desktop/native-views/testing/recording_capture.h"

namespace orvex_computer_use::computer::screen {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using CaptureError = orvex_native_views::capture::CaptureError;
using orvex_testing::json;

constexpr std::string_view kKey = "task:screen-view-test";
constexpr std::string_view kPhaseNote = "phase 1 captures the workbench; other displays and native apps are phase 2";

template <class T>
std::string text_of(const Result<T>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  if constexpr (std::is_same_v<T, ScreenPoint>) {
    return "(" + orvex_json::to_string(Value(answer->x)) + ", " + orvex_json::to_string(Value(answer->y)) + ")";
  } else {
    return orvex_json::to_string(*answer);
  }
}

std::filesystem::path captures() { return orvex_fs::per_user_folder() / "captures"; }

std::vector<std::string> capture_files() {
  std::vector<std::string> out;
  if (!std::filesystem::exists(captures())) return out;
  for (const auto& entry : std::filesystem::directory_iterator(captures())) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Full control approved and the workbench granted: the gate passes.
void approve(std::string_view key) {
  session::with(key, [](session::Session& s) {
    s.full_control = true;
    s.granted.insert("orvex");
  });
}

// A host whose main window is at scale 2, its content at (100, 50) points on the screen, and a
// recording capture of it answering 2880 × 1800 pixels (a 1440 × 900 frame). The window's own
// inner size, 1600 × 1000 pixels (800 × 500 points), differs from the capture's on purpose: only
// the fallback measures it.
class ScreenViewTest : public ::testing::Test {
 protected:
  ScreenViewTest() {
    session::forget(kKey);
    h.window->set_scale(2.0);
    h.window->set_inner_position(orvex_native_views::Point{200, 100});
    h.window->set_inner_size(orvex_native_views::Size{1600, 1000});
    shell.set(recorder);
    h.host->put_state(shell);
    h.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }
  ~ScreenViewTest() override { session::forget(kKey); }

  Result<Value> shot(std::string_view args = "{}") {
    return orvex_engine::block_on(engine, screenshot(*h.host, caller, std::string(kKey), json(args)));
  }
  Result<Value> zoom_in(std::string_view args) {
    return orvex_engine::block_on(engine, zoom(*h.host, caller, std::string(kKey), json(args)));
  }
  Result<ScreenPoint> map(std::string_view coordinate) {
    const auto frame = session::full_frame_of(kKey).value_or(std::pair{0.0, 0.0});
    const Value c = json(coordinate);
    return to_screen(*h.host, &c, frame.first, frame.second);
  }

  input::testing::InputHost h;
  std::shared_ptr<orvex_testing::RecordingCapture> recorder = std::make_shared<orvex_testing::RecordingCapture>();
  orvex_windows::screenshot::CaptureShell shell;
  Caller caller = Caller::Task{"t1"};
  orvex_engine::Engine engine{2};
};

TEST_F(ScreenViewTest, TheGateRefusesLocksThenMissingControlThenAnEmptyAllowlistAndTouchesNothing) {
  struct Case {
    const char* name;
    bool lock;
    bool full_control;
    bool granted;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a lock held wins over everything", true, false, false,
       "app_locks_held: background locks are held on 1 window(s), and the two modes cannot be mixed in one turn. "
       "Call wm.computer.app.release() first"},
      {"a lock held with full control", true, true, true, "app_locks_held: background locks are held on 1 window(s)"},
      {"no full control, even with an allowlist", false, false, true,
       "takeover_needs_approval: takeover needs approval: this is a full-screen tool and full control has not been "
       "approved. Call wm.computer.app.release(), then wm.computer.requestFullControl(); the person may decline, "
       "and then stay in background mode"},
      {"full control with an empty allowlist", false, true, false,
       "not_granted: app not granted: orvex is not on this session's allowlist. Call wm.computer.resolveAccess({ "
       "apps: [\"orvex\"] }) and then wm.computer.requestAccess({ reason, apps }) with the entries it returns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session::forget(kKey);
    session::with(kKey, [&](session::Session& s) {
      if (c.lock) s.locks.insert("w1");
      s.full_control = c.full_control;
      if (c.granted) s.granted.insert("orvex.browser");
      s.full_frame = std::pair{10.0, 20.0};
    });
    for (const Result<Value>& answer : {shot(), zoom_in(R"({"region": [0, 0, 5, 5]})")}) {
      EXPECT_TRUE(text_of(answer).starts_with(c.expected)) << text_of(answer);
    }
    EXPECT_EQ(recorder->calls(), 0);
    EXPECT_EQ(session::full_frame_of(kKey), (std::pair{10.0, 20.0}));
  }
}

TEST_F(ScreenViewTest, TheFrameIsThePicturesOwnSizeInPointsWhateverItIsShrunkTo) {
  approve(kKey);
  struct Case {
    const char* args;
    const char* image;  // width, height, scale
  };
  for (const Case& c : {Case{"{}", R"("width":2880,"height":1800,"scale":1.0})"},
                        Case{R"({"scale": 0.5})", R"("width":1440,"height":900,"scale":0.5})"}}) {
    SCOPED_TRACE(c.args);
    const Result<Value> answer = shot(c.args);
    ASSERT_TRUE(answer) << text_of(answer);
    const Value* image = answer->find("image");
    ASSERT_NE(image, nullptr);
    const std::string* path = image->string_at("path");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), captures());
    EXPECT_EQ(text_of(answer), R"({"image":{"path":)" + orvex_json::quoted(*path) + "," + c.image +
                                   R"(,"frame":{"width":1440.0,"height":900.0},"display":"workbench",)"
                                   R"("displays":["workbench"],"note":")" +
                                   std::string(kPhaseNote) + R"(","result":"success"})");
    EXPECT_EQ(session::full_frame_of(kKey), (std::pair{1440.0, 900.0}));
  }
  // The shrunk copy replaced its capture: one picture per screenshot is left.
  EXPECT_EQ(capture_files().size(), 2u);

  // A frame of half points answers rounded, halves away from zero, and is kept as it is.
  recorder->width = 2881;
  recorder->height = 1799;
  const Result<Value> odd = shot();
  ASSERT_TRUE(odd) << text_of(odd);
  EXPECT_EQ(text_of(Result<Value>(*odd->find("frame"))), R"({"width":1441.0,"height":900.0})");
  EXPECT_EQ(session::full_frame_of(kKey), (std::pair{1440.5, 899.5}));
}

TEST_F(ScreenViewTest, FramePointsMapToTheScreenInsideTheFrameOnly) {
  approve(kKey);
  ASSERT_TRUE(shot(R"({"scale": 0.5})"));
  struct Case {
    const char* coordinate;
    std::string expected;
  };
  const std::string outside = " frame of the last screenshot";
  const std::string shape = "invalid_args: coordinate is [x, y] in the last screenshot's frame";
  const std::vector<Case> cases = {
      {"[0, 0]", "(100.0, 50.0)"},
      {"[1439.5, 0]", "(1539.5, 50.0)"},
      {"[12.25, 899.75]", "(112.25, 949.75)"},
      {"[1440, 0]", "point_out_of_bounds: (1440, 0) is outside the 1440\u00d7900" + outside},
      {"[0, 900]", "point_out_of_bounds: (0, 900) is outside the 1440\u00d7900" + outside},
      {"[-0.5, 12.5]", "point_out_of_bounds: (-0.5, 12.5) is outside the 1440\u00d7900" + outside},
      {"null", shape},
      {"[1]", shape},
      {"[1, 2, 3]", shape},
      {"[\"1\", 2]", shape},
      {"{\"x\": 1, \"y\": 2}", shape},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(map(c.coordinate)), c.expected) << c.coordinate;
  EXPECT_EQ(text_of(to_screen(*h.host, nullptr, 1440, 900)), shape);
  // The frame's size prints rounded, halves away from zero.
  const Value far = json("[2000, 1]");
  EXPECT_EQ(text_of(to_screen(*h.host, &far, 1439.5, 899.4)),
            "point_out_of_bounds: (2000, 1) is outside the 1440\u00d7899" + outside);

  h.window->set_inner_position(std::nullopt);
  EXPECT_EQ(text_of(map("[1, 1]")), "internal: no workbench window");
}

TEST_F(ScreenViewTest, AFailedPictureStillSetsTheFrameFromTheMainWindow) {
  approve(kKey);
  struct Case {
    const char* name;
    std::optional<CaptureError> capture_fails;
    std::optional<std::string> shrink_fails;
    const char* args;
    std::string note;
  };
  const std::string tail = "); the frame is set all the same";
  const std::vector<Case> cases = {
      {"the capture is refused", CaptureError{CaptureError::Kind::failed, "the display refused the capture"},
       std::nullopt, "{}", "no image (screenshot_failed: capture: the display refused the capture" + tail},
      {"there is no window to capture", CaptureError{CaptureError::Kind::no_window, ""}, std::nullopt, "{}",
       "no image (internal: no main window" + tail},
      {"the shrink fails", std::nullopt, "out of memory", R"({"scale": 0.25})", "no image (screenshot_failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->fails.reset();
    recorder->edit_fails.reset();
    ASSERT_TRUE(shot());
    ASSERT_EQ(session::full_frame_of(kKey), (std::pair{1440.0, 900.0}));

    recorder->fails = c.capture_fails;
    recorder->edit_fails = c.shrink_fails;
    const Result<Value> answer = shot(c.args);
    ASSERT_TRUE(answer) << text_of(answer);
    const Value* image = answer->find("image");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->is_null());
    EXPECT_EQ(text_of(Result<Value>(*answer->find("frame"))), R"({"width":800.0,"height":500.0})");
    const std::string* note = answer->string_at("imageNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->starts_with(c.note)) << *note;
    EXPECT_TRUE(note->ends_with(tail)) << *note;
    // The note comes after the display's facts, and the answer ends as every answer does.
    const orvex_json::Object* keys = answer->if_object();
    ASSERT_NE(keys, nullptr);
    std::vector<std::string> order;
    for (const auto& [key, _] : *keys) order.push_back(key);
    EXPECT_EQ(order,
              (std::vector<std::string>{"image", "frame", "display", "displays", "note", "imageNote", "result"}));
    // The fallback frame replaced the last one, and clicks map through it.
    EXPECT_EQ(session::full_frame_of(kKey), (std::pair{800.0, 500.0}));
    EXPECT_EQ(text_of(map("[799.5, 499.5]")), "(899.5, 549.5)");
    EXPECT_EQ(text_of(map("[800, 0]")).substr(0, 19), "point_out_of_bounds");
  }
}

TEST_F(ScreenViewTest, WithoutAPictureOrAMeasurableWindowTheScreenshotFailsAndKeepsTheFrame) {
  approve(kKey);
  session::set_full_frame(kKey, {10, 20});
  recorder->fails = CaptureError{CaptureError::Kind::failed, "refused"};
  for (const auto& broken : std::vector<std::function<void()>>{
           [&] { h.window->set_scale(std::nullopt); },
           [&] { h.window->set_scale(0.0); },
           [&] {
             h.window->set_scale(2.0);
             h.window->set_inner_size(std::nullopt);
           },
       }) {
    broken();
    EXPECT_EQ(text_of(shot()), "internal: no workbench window");
    EXPECT_EQ(session::full_frame_of(kKey), (std::pair{10.0, 20.0}));
  }
}

TEST_F(ScreenViewTest, ZoomCropsAFreshCaptureToTheClampedRegionOfTheLastFrame) {
  approve(kKey);
  EXPECT_EQ(text_of(zoom_in(R"({"region": [0, 0, 10, 10]})")),
            "no_screenshot: coordinates refer to the last full-screen screenshot, and there is none yet: call "
            "wm.computer.screenshot() first");
  EXPECT_EQ(recorder->calls(), 0);

  ASSERT_TRUE(shot(R"({"scale": 0.5})"));
  const std::vector<std::string> before = capture_files();
  ASSERT_EQ(before.size(), 1u);

  struct Case {
    const char* args;
    const char* region;
    const char* image;  // width, height, scale
  };
  for (const Case& c : {Case{R"({"region": [1000, 800, 2000, 1200]})", "[1000.0,800.0,1440.0,900.0]",
                             R"("width":880,"height":200,"scale":1.0})"},
                        Case{R"({"region": [-5, 10, 100, 60], "scale": 0.5})", "[0.0,10.0,100.0,60.0]",
                             R"("width":100,"height":50,"scale":0.5})"}}) {
    SCOPED_TRACE(c.args);
    const Result<Value> answer = zoom_in(c.args);
    ASSERT_TRUE(answer) << text_of(answer);
    const std::string* path = answer->find("image")->string_at("path");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(std::filesystem::exists(*path));
    EXPECT_EQ(text_of(answer), std::string(R"({"region":)") + c.region + R"(,"image":{"path":)" +
                                   orvex_json::quoted(*path) + "," + c.image +
                                   R"(,"note":"for reading only: keep clicking with coordinates from the )"
                                   R"(screenshot","result":"success"})");
    // The frame stays the full screenshot's.
    EXPECT_EQ(session::full_frame_of(kKey), (std::pair{1440.0, 900.0}));
  }
  // The crop of the first region, in capture pixels (two per point).
  const std::vector<orvex_native_views::capture::PixelRect> crops = recorder->crops();
  ASSERT_GE(crops.size(), 3u);
  EXPECT_EQ(crops[2], (orvex_native_views::capture::PixelRect{2000, 1600, 880, 200}));
  // Each zoom left its picture and nothing of the whole capture.
  EXPECT_EQ(capture_files().size(), before.size() + 2);
}

TEST_F(ScreenViewTest, ZoomReturnsItsErrorsAsTheyAre) {
  approve(kKey);
  ASSERT_TRUE(shot());
  const std::size_t files = capture_files().size();
  const std::string region = R"({"region": [0, 0, 10, 10]})";

  EXPECT_EQ(text_of(zoom_in(R"({"region": [0, 0, 10]})")),
            "invalid_args: region is [x0, y0, x1, y1] in the screenshot frame");
  EXPECT_EQ(text_of(zoom_in(R"({"region": [0, 0, 10, 10], "scale": 2})")),
            "invalid_args: scale is a number from 0.1 to 1");

  recorder->edit_fails = "the toolkit refused";
  EXPECT_TRUE(text_of(zoom_in(region)).starts_with("screenshot_failed: ")) << text_of(zoom_in(region));
  EXPECT_EQ(capture_files().size(), files);  // the whole capture went with the failed crop

  recorder->edit_fails.reset();
  recorder->fails = CaptureError{CaptureError::Kind::failed, "the display refused the capture"};
  EXPECT_EQ(text_of(zoom_in(region)), "screenshot_failed: capture: the display refused the capture");
  EXPECT_EQ(session::full_frame_of(kKey), (std::pair{1440.0, 900.0}));
}

TEST(ScreenSwitchDisplay, TheWorkbenchIsTheOnlyDisplay) {
  const std::string refused =
      " is not a display this can capture: phase 1 has the workbench only (\"workbench\" or \"auto\"); other "
      "monitors are phase 2";
  struct Case {
    const char* args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"display": "auto"})", R"({"display":"workbench","result":"success"})"},
      {R"({"display": "workbench"})", R"({"display":"workbench","result":"success"})"},
      {R"({"display": "Workbench"})", "no_such_display: \"Workbench\"" + refused},
      {R"({"display": "HDMI-1 \"left\\"})", "no_such_display: \"HDMI-1 \\\"left\\\\\"" + refused},
      {R"({"display": 1})", "invalid_args: display is a name from the screenshot note, or \"auto\""},
      {R"({})", "invalid_args: display is a name from the screenshot note, or \"auto\""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(switch_display(json(c.args))), c.expected) << c.args;
}

TEST_F(ScreenViewTest, InBackgroundModeThePointerIsWhereTheLastInWindowActionLanded) {
  EXPECT_EQ(text_of(cursor_position(*h.host, kKey)),
            R"({"mode":"background","x":null,"y":null,"note":"no background action yet","result":"success"})");
  h.poster->set_cursor(ScreenPoint{500, 400});
  session::landed(kKey, "w1", 10.4, 20.5);
  EXPECT_EQ(text_of(cursor_position(*h.host, kKey)),
            R"({"mode":"background","windowId":"w1","x":10.0,"y":21.0,"result":"success"})");
}

TEST_F(ScreenViewTest, WithFullControlThePointerIsAFramePointWithTheWindowUnderIt) {
  approve(kKey);
  h.window->set_scale(1.0);
  h.window->set_inner_position(orvex_native_views::Point{100, 50});
  h.add("w1", WindowKind::Browser, WindowRect{200, 100, 400, 300}, 2);
  h.add("t1", WindowKind::Terminal, WindowRect{700, 100, 300, 200}, 1);
  struct Case {
    const char* name;
    ScreenPoint cursor;  // on the screen; the frame starts at (100, 50)
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"over a window with a page", {350.4, 250.5},
       R"({"mode":"full_control","x":250.0,"y":201.0,"appWindow":{"windowId":"w1","x":50.0,"y":101.0},)"
       R"("result":"success"})"},
      {"over a window without a page", {850, 200},
       R"({"mode":"full_control","x":750.0,"y":150.0,"appWindow":{"windowId":"t1"},"result":"success"})"},
      {"over the canvas", {150, 60}, R"({"mode":"full_control","x":50.0,"y":10.0,"result":"success"})"},
      {"above and left of the main window", {40, 20},
       R"({"mode":"full_control","x":-60.0,"y":-30.0,"result":"success"})"},
      {"beyond the frame", {3000, 2000}, R"({"mode":"full_control","x":2900.0,"y":1950.0,"result":"success"})"},
  };
  for (const Case& c : cases) {
    h.poster->set_cursor(c.cursor);
    EXPECT_EQ(text_of(cursor_position(*h.host, kKey)), c.expected) << c.name;
  }
  // A landing of background mode plays no part with full control.
  session::landed(kKey, "w1", 1, 1);
  h.poster->set_cursor(ScreenPoint{40, 20});
  EXPECT_EQ(text_of(cursor_position(*h.host, kKey)),
            R"({"mode":"full_control","x":-60.0,"y":-30.0,"result":"success"})");

  h.poster->set_cursor(std::nullopt);
  EXPECT_EQ(text_of(cursor_position(*h.host, kKey)), "internal: the cursor could not be read");
  h.poster->set_cursor(ScreenPoint{150, 60});
  h.window->set_inner_position(std::nullopt);
  EXPECT_EQ(text_of(cursor_position(*h.host, kKey)), "internal: no workbench window");
}

}  // namespace
}  // namespace orvex_computer_use::computer::screen
