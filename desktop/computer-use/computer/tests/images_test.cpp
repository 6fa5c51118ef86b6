// The pictures of the computer commands: the scale and region arguments, the finishing of a
// capture (kept at scale 1, replaced by a shrunk copy below), the crop of a region out of a
// capture, and the window picture and zoom over a recording capture that answers PNG headers of
// the sizes asked for. Files are real, in the private capture folder of a temporary HOME.
#include "desktop/computer-use/computer/images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/windows/screenshot.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"
#include "desktop/native-views/testing/recording_capture.h"

namespace orvex_computer_use::computer::images {
namespace {

namespace capture = orvex_native_views::capture;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_testing::png_header;
using orvex_windows::screenshot::PngSize;
using orvex_windows::screenshot::png_size;

template <class T>
std::string text_of(const Result<T>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  if constexpr (std::is_same_v<T, double>) {
    return orvex_json::to_string(orvex_json::Value(*answer));
  } else if constexpr (std::is_same_v<T, Region>) {
    return orvex_json::to_string(answer->to_json());
  } else {
    return orvex_json::to_string(answer->to_json(1));
  }
}

// A host with a window registry, a main window of 1600 × 1000 points at scale 1, an application
// handle and a recording capture of that main window.
struct Pictures {
  input::testing::InputHost h;
  std::shared_ptr<orvex_testing::RecordingCapture> recorder = std::make_shared<orvex_testing::RecordingCapture>();
  orvex_windows::screenshot::CaptureShell shell;
  Caller caller = Caller::Task{"t1"};

  Pictures() {
    recorder->width = 1600;
    recorder->height = 1000;
    shell.set(recorder);
    h.host->put_state(shell);
    h.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }

  static std::filesystem::path captures() { return orvex_fs::per_user_folder() / "captures"; }

  // A capture of that size in the capture folder.
  static std::filesystem::path picture(std::string name, std::uint32_t width, std::uint32_t height) {
    std::filesystem::create_directories(captures());
    const std::filesystem::path path = captures() / name;
    std::ofstream(path, std::ios::binary) << png_header(width, height) << "picture";
    return path;
  }

  // The names in the capture folder, sorted.
  static std::vector<std::string> files() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(captures())) return out;
    for (const auto& entry : std::filesystem::directory_iterator(captures())) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

bool named(const std::filesystem::path& path, std::string_view stem) {
  return path.parent_path() == Pictures::captures() && path.filename().string().starts_with(stem) &&
         path.extension() == ".png";
}

TEST(ComputerImageArguments, Scale) {
  const std::string refused = "invalid_args: scale is a number from 0.1 to 1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "1.0"},
      {R"({"scale": null})", "1.0"},
      {R"({"scale": 0.1})", "0.1"},
      {R"({"scale": 1})", "1.0"},
      {R"({"scale": 0.5})", "0.5"},
      {R"({"scale": 0.09})", refused},
      {R"({"scale": 1.01})", refused},
      {R"({"scale": 0})", refused},
      {R"({"scale": -0.5})", refused},
      {R"({"scale": "0.5"})", refused},
      {R"({"scale": true})", refused},
      {R"({"scale": [0.5]})", refused},
      {R"({"scale": {"value": 0.5}})", refused},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(text_of(scale_arg(orvex_testing::json(args))), expected) << args;
}

TEST(ComputerImageArguments, RegionIsClampedIntoTheFrameAndNeverReordered) {
  struct Case {
    std::string args;
    double width;
    double height;
    std::string expected;
  };
  const std::string shape = "invalid_args: region is [x0, y0, x1, y1] in the screenshot frame";
  const std::vector<Case> cases = {
      {R"({"region": [10, 20, 110, 70.5]})", 1440, 900, "[10.0,20.0,110.0,70.5]"},
      {R"({"region": [-50, -50, 10, 10]})", 1440, 900, "[0.0,0.0,10.0,10.0]"},
      {R"({"region": [1000, 800, 5000, 5000]})", 1440, 900, "[1000.0,800.0,1440.0,900.0]"},
      {R"({"region": [0, 0, 1, 1]})", 1440, 900, "[0.0,0.0,1.0,1.0]"},
      {R"({"region": [10, 20, 10.5, 40]})", 1440, 900,
       "invalid_args: region [10.0, 20.0, 10.5, 40.0] is empty inside the 1440\u00d7900 frame; x1 > x0 and y1 > y0"},
      {R"({"region": [100, 100, 50, 50]})", 1440, 900,
       "invalid_args: region [100.0, 100.0, 50.0, 50.0] is empty inside the 1440\u00d7900 frame; x1 > x0 and y1 > "
       "y0"},
      // Clamped first: a region wholly right of the frame is empty, and the frame's size is rounded
      // half away from zero.
      {R"({"region": [2000, 0, 2100, 50]})", 800.5, 600.4,
       "invalid_args: region [2000.0, 0.0, 2100.0, 50.0] is empty inside the 801\u00d7600 frame; x1 > x0 and y1 > "
       "y0"},
      {"{}", 1440, 900, shape},
      {R"({"region": null})", 1440, 900, shape},
      {R"({"region": [1, 2, 3]})", 1440, 900, shape},
      {R"({"region": [1, 2, 3, 4, 5]})", 1440, 900, shape},
      {R"({"region": [1, "2", 3, 4]})", 1440, 900, shape},
      {R"({"region": [1, 2, null, 4]})", 1440, 900, shape},
      {R"({"region": "1,2,3,4"})", 1440, 900, shape},
      {R"({"region": {"x0": 1, "y0": 2, "x1": 3, "y1": 4}})", 1440, 900, shape},
  };
  for (const Case& c : cases) {
    const Result<Region> region = region_arg(orvex_testing::json(c.args), c.width, c.height);
    EXPECT_EQ(text_of(region), c.expected) << c.args;
  }
}

TEST(ComputerImages, FinishKeepsTheCaptureAtScaleOneAndReplacesItWithAShrunkCopyBelow) {
  Pictures p;
  const std::filesystem::path kept = Pictures::picture("orvex-desktop-p1-7.png", 801, 400);
  const Result<Image> whole = finish(*p.h.host, p.caller, kept, 1);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(*whole, (Image{kept, 801, 400}));
  EXPECT_EQ(orvex_json::to_string(whole->to_json(1)),
            R"({"path":")" + kept.string() + R"(","width":801,"height":400,"scale":1.0})");
  EXPECT_TRUE(p.recorder->shrinks().empty());

  // Half of 801 is 401 (halves away from zero); the height follows the aspect ratio.
  const Result<Image> half = finish(*p.h.host, p.caller, kept, 0.5);
  ASSERT_TRUE(half.has_value()) << half.error().message;
  EXPECT_EQ(p.recorder->shrinks(), (std::vector<std::uint32_t>{401}));
  EXPECT_TRUE(named(half->path, "orvex-cu-scaled-")) << half->path;
  EXPECT_EQ(half->width, 401u);
  EXPECT_EQ(half->height, 200u);
  EXPECT_EQ(png_size(half->path).value(), (PngSize{401, 200}));
  EXPECT_EQ(Pictures::files(), (std::vector<std::string>{half->path.filename()}));
  EXPECT_NE(orvex_json::to_string(half->to_json(0.5)).find(R"("scale":0.5})"), std::string::npos);

  // The smallest scale of a narrow capture still gives one pixel.
  const std::filesystem::path narrow = Pictures::picture("narrow.png", 4, 40);
  const Result<Image> tiny = finish(*p.h.host, p.caller, narrow, 0.1);
  ASSERT_TRUE(tiny.has_value()) << tiny.error().message;
  EXPECT_EQ(tiny->width, 1u);
  EXPECT_EQ(tiny->height, 10u);
}

TEST(ComputerImages, FinishFailuresLeaveTheCaptureWhereItIs) {
  Pictures p;
  const std::filesystem::path kept = Pictures::picture("orvex-desktop-p1-1.png", 800, 400);
  p.recorder->edit_fails = "the toolkit gave up";
  const Result<Image> failed = finish(*p.h.host, p.caller, kept, 0.5);
  EXPECT_EQ(text_of(failed), "screenshot_failed: capture: the toolkit gave up");
  EXPECT_EQ(Pictures::files(), (std::vector<std::string>{"orvex-desktop-p1-1.png"}));

  const Result<Image> missing = finish(*p.h.host, p.caller, Pictures::captures() / "gone.png", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "screenshot_failed");
  EXPECT_TRUE(missing.error().message.starts_with("unreadable capture: ")) << missing.error().message;

  const std::filesystem::path text = Pictures::captures() / "text.png";
  std::ofstream(text) << "not a picture at all";
  EXPECT_EQ(text_of(finish(*p.h.host, p.caller, text, 0.5)), "screenshot_failed: capture is not a PNG");
}

TEST(ComputerImages, PathsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  const Image image{std::filesystem::path(std::string("/tmp/shot-\xff.png")), 3, 4};
  EXPECT_EQ(orvex_json::to_string(image.to_json(0.25)),
            "{\"path\":\"/tmp/shot-\xef\xbf\xbd.png\",\"width\":3,\"height\":4,\"scale\":0.25}");
}

TEST(ComputerImages, CropTakesTheRatioFromTheWidthsAndKeepsEverySideInsideThePicture) {
  struct Case {
    const char* name;
    std::uint32_t capture_width, capture_height;
    Region region;
    double frame_width;
    capture::PixelRect expected;
  };
  const std::vector<Case> cases = {
      {"points as pixels", 1440, 900, {10, 20, 110, 70}, 1440, {10, 20, 100, 50}},
      {"two pixels a point on both axes", 2880, 1800, {10, 20, 110, 70}, 1440, {20, 40, 200, 100}},
      {"halves round away from zero", 1440, 900, {10.5, 20.5, 20.5, 30.5}, 1440, {11, 21, 10, 10}},
      {"a side that rounds to nothing keeps one pixel", 100, 60, {10, 10, 12, 300}, 1440, {1, 1, 1, 20}},
      {"no frame width takes points as pixels", 1440, 900, {10, 20, 110, 70}, 0, {10, 20, 100, 50}},
      // Rounded on their own, a start of 0.5 and the rest of the width reach one pixel past the
      // right edge; the crop ends at the edge.
      {"a region to the right edge ends at the edge", 1440, 900, {0.5, 0, 1440, 900}, 1440, {1, 0, 1439, 900}},
      // A capture cut at the main window's edge is shorter than its frame.
      {"a capture shorter than the frame", 1440, 500, {0, 400, 100, 900}, 1440, {0, 400, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pictures p;
    const std::filesystem::path whole = Pictures::picture("whole.png", c.capture_width, c.capture_height);
    const Result<std::filesystem::path> cut = crop_region(*p.h.host, p.caller, whole, c.region, c.frame_width);
    ASSERT_TRUE(cut.has_value()) << cut.error().message;
    EXPECT_EQ(p.recorder->crops().back(), c.expected);
    EXPECT_TRUE(named(*cut, "orvex-cu-zoom-")) << *cut;
    EXPECT_EQ(png_size(*cut).value(),
              (PngSize{static_cast<std::uint32_t>(c.expected.width), static_cast<std::uint32_t>(c.expected.height)}));
    EXPECT_TRUE(std::filesystem::exists(whole));
  }
}

TEST(ComputerImages, AWindowPictureIsItsCaptureFinishedAtTheScale) {
  Pictures p;
  p.h.add("p1", WindowKind::Terminal, WindowRect{100, 120, 801, 400}, 1);
  const Result<Image> whole = window(*p.h.host, p.caller, "p1", 1);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_TRUE(named(whole->path, "orvex-desktop-p1-")) << whole->path;
  EXPECT_EQ(p.recorder->crops().back(), (capture::PixelRect{100, 120, 801, 400}));
  EXPECT_EQ(whole->width, 801u);
  EXPECT_EQ(whole->height, 400u);

  const Result<Image> half = window(*p.h.host, p.caller, "p1", 0.5);
  ASSERT_TRUE(half.has_value()) << half.error().message;
  EXPECT_TRUE(named(half->path, "orvex-cu-scaled-")) << half->path;
  EXPECT_EQ(half->width, 401u);
  // The first picture is the caller's; the second capture was replaced by its copy.
  EXPECT_EQ(Pictures::files(),
            (std::vector<std::string>{half->path.filename().string(), whole->path.filename().string()}));

  EXPECT_EQ(text_of(window(*p.h.host, p.caller, "zz", 1)), "not_found: no window zz");
}

TEST(ComputerImages, AZoomDeletesTheWholeCaptureWhateverTheCropGives) {
  struct Case {
    const char* name;
    double scale;
    bool crop_fails;
    std::string stem;  // of the one file left; none when the crop failed
    PngSize size;
  };
  const std::vector<Case> cases = {
      {"at scale 1 the cropped copy", 1, false, "orvex-cu-zoom-", {200, 100}},
      {"below 1 the cropped copy shrunk", 0.5, false, "orvex-cu-scaled-", {100, 50}},
      {"a failed crop", 1, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pictures p;
    // Two pixels a point: the capture of the 800 × 400 window is 1600 × 800 pixels.
    p.recorder->width = 3200;
    p.recorder->height = 2000;
    p.h.window->set_scale(2.0);
    p.h.window->set_inner_size(orvex_native_views::Size{3200, 2000});
    p.h.add("p1", WindowKind::Terminal, WindowRect{100, 100, 800, 400}, 1);
    if (c.crop_fails) p.recorder->edit_fails = "no memory";
    const Result<Image> zoomed = window_zoom(*p.h.host, p.caller, "p1", Region{50, 50, 150, 100}, 800, 400, c.scale);
    if (c.crop_fails) {
      EXPECT_EQ(text_of(zoomed), "screenshot_failed: capture: no memory");
      EXPECT_TRUE(Pictures::files().empty());
      continue;
    }
    ASSERT_TRUE(zoomed.has_value()) << zoomed.error().message;
    EXPECT_EQ(p.recorder->crops().back(), (capture::PixelRect{100, 100, 200, 100}));
    EXPECT_TRUE(named(zoomed->path, c.stem)) << zoomed->path;
    EXPECT_EQ((PngSize{zoomed->width, zoomed->height}), c.size);
    EXPECT_EQ(Pictures::files(), (std::vector<std::string>{zoomed->path.filename()}));
  }
}

}  // namespace
}  // namespace orvex_computer_use::computer::images
