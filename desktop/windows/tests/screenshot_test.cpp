// Window screenshots above the native layer: the crop of a window out of the main window's
// picture, the PNG header reader, the rules for where a capture may be written, and the capture
// functions and commands over a recording capture double (the real GTK capture has display tests
// of its own).
#include "desktop/windows/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/readiness.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "desktop/native-views/testing/recording_capture.h"

namespace orvex_windows::screenshot {
namespace {

namespace capture = orvex_native_views::capture;
namespace code = orvex_wm_types::error::code;
using orvex_desktop_model::WindowKind;

using orvex_testing::png_header;
using orvex_testing::RecordingCapture;

std::string read(const std::filesystem::path& path) {
  auto bytes = orvex_fs::read_file(path);
  return bytes ? *bytes : "<unreadable: " + bytes.error().message() + ">";
}

void write(const std::filesystem::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The fixture with a capture handed over, an application handle, an active workspace with one
// folder, and a folder outside every allowed one.
struct ShotFixture {
  testing::Fixture f;
  std::shared_ptr<RecordingCapture> recorder = std::make_shared<RecordingCapture>();
  CaptureShell shell;
  CaptureShell empty;  // a shell nothing was handed to
  orvex_testing::TempDir workspace{"orvex-shot-ws"};
  orvex_testing::TempDir outside{"orvex-shot-outside"};

  ShotFixture() {
    shell.set(recorder);
    f.host->put_state(shell);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    f.set_workspaces({{"w1", workspace.path().string()}}, "w1");
    f.fake_window->set_scale(2.0);
    f.fake_window->set_inner_size(orvex_native_views::Size{2880, 1800});
  }
  std::filesystem::path captures() const { return orvex_fs::per_user_folder() / "captures"; }
};

TEST(ScreenshotCrop, TheWindowsPartFollowsTheScaleAndStopsAtTheEdges) {
  struct Case {
    const char* name;
    WindowRect window;
    double capture_width, inner_width, scale;
    std::uint32_t capture_w, capture_h;
    CropRect expected;
  };
  const std::vector<Case> cases = {
      {"twice as wide as the logical width", {10, 20, 300, 200}, 2880, 2880, 2, 2880, 1800, {20, 40, 600, 400}},
      {"points as pixels", {10, 20, 300, 200}, 1440, 1440, 1, 1440, 900, {10, 20, 300, 200}},
      {"an inner width of 0 takes points as pixels", {10, 20, 300, 200}, 2880, 0, 2, 2880, 1800, {10, 20, 300, 200}},
      {"past the right and bottom edges", {1300, 800, 400, 300}, 1440, 1440, 1, 1440, 900, {1300, 800, 140, 100}},
      {"negative x and y become 0", {-50, -20, 300, 200}, 1440, 1440, 1, 1440, 900, {0, 0, 300, 200}},
      {"wholly past the edge keeps one pixel", {1500, 950, 100, 100}, 1440, 1440, 1, 1440, 900, {1500, 950, 1, 1}},
      {"an empty window keeps one pixel", {10, 10, 0, 0}, 1440, 1440, 1, 1440, 900, {10, 10, 1, 1}},
      {"halves round away from zero", {10.5, 0.5, 100.5, 50.5}, 1440, 1440, 1, 1440, 900, {11, 1, 101, 51}},
      {"a fractional scale", {10, 20, 300, 200}, 2160, 2160, 1.5, 2160, 1350, {15, 30, 450, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double ratio = pixels_per_point(c.capture_width, c.inner_width, c.scale);
    EXPECT_EQ(crop_rect(c.window, ratio, c.capture_w, c.capture_h), c.expected);
  }
}

TEST(ScreenshotPngSize, ReadsTheIhdrHeaderAndRefusesWhatHasNone) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<PngSize> expected;  // none: "capture is not a PNG"
  };
  std::string no_ihdr = png_header(10, 10);
  no_ihdr.replace(12, 4, "IDAT");
  const std::vector<Case> cases = {
      {"a plain header", png_header(640, 480), PngSize{640, 480}},
      {"a header and more", png_header(3, 4) + std::string(100, 'x'), PngSize{3, 4}},
      {"truncated by one byte", png_header(640, 480).substr(0, 23), std::nullopt},
      {"empty", "", std::nullopt},
      {"no IHDR at byte 12", no_ihdr, std::nullopt},
      {"another signature is not checked", png_header(7, 9, "GIF89a!!"), PngSize{7, 9}},
      {"zero sizes", png_header(0, 0), PngSize{0, 0}},
      {"the largest sizes stay unsigned", png_header(0xffffffffu, 0x80000000u), PngSize{0xffffffffu, 0x80000000u}},
      {"high bytes in every place", png_header(0x81828384u, 0xfffefdfcu), PngSize{0x81828384u, 0xfffefdfcu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<PngSize> size = png_size_of(c.bytes);
    if (c.expected) {
      ASSERT_TRUE(size.has_value()) << size.error().message;
      EXPECT_EQ(*size, *c.expected);
    } else {
      ASSERT_FALSE(size.has_value());
      EXPECT_EQ(size.error().code, code::screenshot_failed);
      EXPECT_EQ(size.error().message, kNotPngText);
    }
  }
  orvex_testing::TempDir dir{"orvex-png-size"};
  write(dir.path() / "shot.png", png_header(12, 34));
  EXPECT_EQ(png_size(dir.path() / "shot.png").value(), (PngSize{12, 34}));
  const Result<PngSize> missing = png_size(dir.path() / "missing.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, code::screenshot_failed);
  EXPECT_TRUE(missing.error().message.starts_with("unreadable capture: ")) << missing.error().message;
}

TEST(ScreenshotPath, OnlyTheConsoleWritesOutsideTheWorkspaceAndTheCaptureFolder) {
  ShotFixture s;
  const std::filesystem::path ws = s.workspace.path();
  const std::filesystem::path out = s.outside.path();
  std::filesystem::create_directories(ws / "sub");
  std::filesystem::create_symlink(out, ws / "leads-out");
  write(out / "target.png", "keep");
  std::filesystem::create_symlink(out / "target.png", ws / "link.png");
  std::filesystem::create_directories(ws / "folder.png");

  const Caller task = Caller::Task{"t1"};
  const Caller package = Caller::Package{"notes"};
  const Caller console = Caller::Console{};
  struct Case {
    const char* name;
    const Caller* caller;
    std::string path;
    std::string_view code;  // empty: allowed
  };
  const std::vector<Case> cases = {
      {"inside the workspace", &task, (ws / "shot.png").string(), {}},
      {"in a folder of the workspace", &package, (ws / "sub" / "shot.png").string(), {}},
      {"climbing back into the workspace", &task, (ws / "sub" / ".." / "shot.png").string(), {}},
      {"in the capture folder", &task, (s.captures() / "mine.png").string(), {}},
      {"outside", &task, (out / "shot.png").string(), code::forbidden},
      {"climbing out of the workspace", &package, (ws / ".." / "elsewhere.png").string(), code::forbidden},
      {"through a folder link that leads out", &task, (ws / "leads-out" / "shot.png").string(), code::forbidden},
      {"relative", &console, "shot.png", code::invalid_args},
      {"relative inside the workspace's name", &task, "sub/shot.png", code::invalid_args},
      {"a link as the file", &console, (ws / "link.png").string(), code::invalid_args},
      {"a folder as the file", &console, (ws / "folder.png").string(), code::invalid_args},
      {"no file named", &console, ws.string() + "/", code::invalid_args},
      {"a missing folder", &console, (ws / "missing" / "shot.png").string(), code::invalid_args},
      {"the console anywhere", &console, (out / "shot.png").string(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::filesystem::path> checked = checked_path(*s.f.host, *c.caller, c.path);
    if (c.code.empty()) {
      ASSERT_TRUE(checked.has_value()) << checked.error().message;
      EXPECT_EQ(checked->filename(), std::filesystem::path(c.path).filename());
    } else {
      ASSERT_FALSE(checked.has_value()) << checked->string();
      EXPECT_EQ(checked.error().code, c.code) << checked.error().message;
    }
  }
  // A refused path costs no capture and leaves what the link points to alone.
  const Result<std::string> refused = capture_main_window(*s.f.host, console, (ws / "link.png").string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(s.recorder->calls(), 0);
  EXPECT_EQ(read(out / "target.png"), "keep");
}

TEST(ScreenshotCapture, ANamedPathIsReplacedAndUnnamedCapturesNeverMeet) {
  ShotFixture s;
  const Caller task = Caller::Task{"t1"};
  const std::filesystem::path named = s.workspace.path() / "shot.png";
  write(named, "old picture");
  const Result<std::string> first = capture_main_window(*s.f.host, task, named.string());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, named.string());
  EXPECT_EQ(read(named), png_header(2880, 1800) + "picture");
  struct stat st {};
  ASSERT_EQ(::stat(named.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An earlier run's capture under the next name is kept, never written over.
  std::filesystem::create_directories(s.captures());
  write(s.captures() / "orvex-desktop-0.png", "earlier run");
  const Result<std::string> a = capture_main_window(*s.f.host, task, std::nullopt);
  const Result<std::string> b = capture_main_window(*s.f.host, task, std::nullopt);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(std::filesystem::path(*a).parent_path(), s.captures());
  EXPECT_EQ(std::filesystem::path(*a).filename(), "orvex-desktop-1.png");
  EXPECT_EQ(read(s.captures() / "orvex-desktop-0.png"), "earlier run");
  EXPECT_EQ(read(*a), png_header(2880, 1800) + "picture");
  EXPECT_EQ(read(*b), png_header(2880, 1800) + "picture");
}

TEST(ScreenshotCapture, TheWindowsPartIsCutFromTheMainWindowsPicture) {
  ShotFixture s;
  s.f.add("p1", WindowKind::Terminal, WindowRect{10, 20, 300, 200});
  const Caller task = Caller::Task{"t1"};
  // The terminal has no placement frame: its stored rectangle is used.
  const Result<Captured> shot = capture_window(*s.f.host, task, "p1", std::nullopt);
  ASSERT_TRUE(shot.has_value()) << shot.error().message;
  EXPECT_EQ(shot->width, 600);
  EXPECT_EQ(shot->height, 400);
  ASSERT_EQ(s.recorder->crops().size(), 1u);
  EXPECT_EQ(s.recorder->crops()[0], (capture::PixelRect{20, 40, 600, 400}));
  EXPECT_EQ(std::filesystem::path(shot->path).parent_path(), s.captures());
  EXPECT_TRUE(std::filesystem::path(shot->path).filename().string().starts_with("orvex-desktop-p1-"))
      << shot->path;
  EXPECT_EQ(png_size(shot->path).value(), (PngSize{600, 400}));

  const std::filesystem::path named = s.workspace.path() / "window.png";
  const Result<Captured> to_path = capture_window(*s.f.host, task, "p1", named.string());
  ASSERT_TRUE(to_path.has_value()) << to_path.error().message;
  EXPECT_EQ(to_path->path, named.string());
  EXPECT_EQ(png_size(named).value(), (PngSize{600, 400}));
}

TEST(ScreenshotCapture, FailuresAnswerTheirOwnErrors) {
  const Caller console = Caller::Console{};
  struct Case {
    const char* name;
    std::function<void(ShotFixture&)> arrange;
    std::string window;  // empty: the main window
    std::string_view code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an unknown window", [](ShotFixture&) {}, "zz", code::not_found, "no window zz"},
      {"no application handle", [](ShotFixture& s) { s.f.host->set_app(nullptr); }, "", code::internal,
       "app not ready"},
      {"no capture handed over", [](ShotFixture& s) { s.f.host->put_state(s.empty); }, "", code::internal,
       "no main window"},
      {"the main window is not there",
       [](ShotFixture& s) { s.recorder->fails = capture::CaptureError{capture::CaptureError::Kind::no_window, "x"}; },
       "", code::internal, "no main window"},
      {"the toolkit fails",
       [](ShotFixture& s) {
         s.recorder->fails = capture::CaptureError{capture::CaptureError::Kind::failed, "the X server gave nothing"};
       },
       "p1", code::screenshot_failed, "capture: the X server gave nothing"},
      {"no scale factor", [](ShotFixture& s) { s.f.fake_window->set_scale(std::nullopt); }, "p1", code::internal,
       "no scale factor: the main window did not answer"},
      {"no inner size", [](ShotFixture& s) { s.f.fake_window->set_inner_size(std::nullopt); }, "p1", code::internal,
       "no window size: the main window did not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShotFixture s;
    s.f.add("p1", WindowKind::Terminal, WindowRect{10, 20, 300, 200});
    c.arrange(s);
    std::optional<ApiError> error;
    if (c.window.empty()) {
      auto shot = capture_main_window(*s.f.host, console, std::nullopt);
      if (!shot) error = shot.error();
    } else {
      auto shot = capture_window(*s.f.host, console, c.window, std::nullopt);
      if (!shot) error = shot.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
    if (std::filesystem::exists(s.captures())) EXPECT_TRUE(std::filesystem::is_empty(s.captures()));
  }
}

TEST(ScreenshotCapture, CropAndShrinkWriteTheirPartToACheckedPathOrANewCaptureFile) {
  ShotFixture s;
  const Caller task = Caller::Task{"t1"};
  const std::filesystem::path source = s.workspace.path() / "full.png";
  write(source, png_header(100, 100));
  const std::filesystem::path part = s.workspace.path() / "part.png";
  EXPECT_EQ(crop(*s.f.host, task, source, part.string(), "unused-", CropRect{5, 6, 7, 8}).value(), part.string());
  EXPECT_EQ(s.recorder->crops().back(), (capture::PixelRect{5, 6, 7, 8}));
  EXPECT_EQ(png_size(part).value(), (PngSize{7, 8}));
  ASSERT_TRUE(shrink(*s.f.host, task, source, part.string(), "unused-", 0).has_value());
  EXPECT_EQ(png_size(part).value(), (PngSize{1, 1}));

  // Without a destination: a new file of the capture folder under the stem, never one that exists.
  const Result<std::string> first = crop(*s.f.host, task, source, std::nullopt, "cut-", CropRect{0, 0, 3, 4});
  const Result<std::string> second = shrink(*s.f.host, task, source, std::nullopt, "cut-", 10);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(*first, *second);
  for (const std::string& made : {*first, *second}) {
    EXPECT_EQ(std::filesystem::path(made).parent_path(), s.captures()) << made;
    EXPECT_TRUE(std::filesystem::path(made).filename().string().starts_with("cut-")) << made;
  }
  EXPECT_EQ(png_size(*first).value(), (PngSize{3, 4}));
  EXPECT_EQ(png_size(*second).value(), (PngSize{10, 10}));

  const Result<std::string> outside =
      crop(*s.f.host, task, source, (s.outside.path() / "x.png").string(), "unused-", CropRect{0, 0, 1, 1});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code, code::forbidden);
  const Result<std::string> unreadable =
      shrink(*s.f.host, task, s.workspace.path() / "missing.png", part.string(), "unused-", 10);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message.starts_with("unreadable capture: ")) << unreadable.error().message;
}

TEST(ScreenshotCommands, AnswerThePathAndTheCropsSize) {
  ShotFixture s;
  s.f.add("p1", WindowKind::Terminal, WindowRect{10, 20, 300, 200});
  orvex_engine::Engine engine(1);
  orvex_wm_types::args::system::ScreenshotArgs shot_args;
  shot_args.path = (s.workspace.path() / "main.png").string();
  const Result<orvex_json::Value> main =
      orvex_engine::block_on(engine, system_screenshot(*s.f.host, Caller::Task{"t1"}, std::move(shot_args)));
  ASSERT_TRUE(main.has_value()) << main.error().message;
  EXPECT_EQ(orvex_json::to_string(*main), "{\"path\":" + orvex_json::to_string(orvex_json::Value(
                                                                 (s.workspace.path() / "main.png").string())) + "}");

  orvex_wm_types::args::window::CaptureArgs args;
  args.window_id = "p1";
  const Result<orvex_json::Value> window =
      orvex_engine::block_on(engine, window_capture(*s.f.host, Caller::Task{"t1"}, std::move(args)));
  ASSERT_TRUE(window.has_value()) << window.error().message;
  const orvex_json::Object* object = window->if_object();
  ASSERT_NE(object, nullptr);
  std::vector<std::string> keys;
  for (const auto& member : *object) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "width", "height", "page"}));
  EXPECT_EQ(window->find("width")->to_f64(), 600.0);
  EXPECT_EQ(window->find("height")->to_f64(), 400.0);
  EXPECT_TRUE(window->find("page")->is_null());

  orvex_wm_types::args::window::CaptureArgs forbidden;
  forbidden.window_id = "p1";
  forbidden.path = (s.outside.path() / "x.png").string();
  const Result<orvex_json::Value> refused =
      orvex_engine::block_on(engine, window_capture(*s.f.host, Caller::External{}, std::move(forbidden)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, code::forbidden);
  engine.shutdown();
}


// `window.capture` waits for the page first: a page that was never built is refused after the
// wait and nothing is captured; a loaded page is described beside the picture.
TEST(ScreenshotCommands, APageThatIsNotReadyIsRefusedWithoutACapture) {
  using namespace std::chrono_literals;
  using orvex_native_views::page_health::PageHealth;
  for (const bool built : {false, true}) {
    SCOPED_TRACE(built ? "a loaded page" : "a page never built");
    testing::ShellFixture t({"wm-frame-p1"});
    if (built) t.view("wm-content-p1");
    auto recorder = std::make_shared<RecordingCapture>();
    CaptureShell shell;
    shell.set(recorder);
    t.f.host->put_state(shell);
    const orvex_clock::SteadyTime loaded_at = t.f.clock->steady_now();
    t.f.fake_views->set_page_health([&](std::string_view label) -> std::optional<PageHealth> {
      if (!built || label != "wm-content-p1") return std::nullopt;
      return PageHealth{orvex_native_views::page_health::State::finished, loaded_at, std::nullopt, 0};
    });
    t.f.set_workspaces({{"a", std::nullopt}}, "a");
    t.f.add("p1", WindowKind::Browser, WindowRect{10, 20, 300, 200}).workspace_id = "a";
    t.f.clock->advance(1500ms);

    orvex_wm_types::args::window::CaptureArgs args;
    args.window_id = "p1";
    auto answer = testing::run_on_clock(t.engine, *t.f.clock,
                                        window_capture(*t.f.host, Caller::Task{"t1"}, std::move(args)), 100ms);
    ASSERT_TRUE(answer.has_value());
    if (!built) {
      ASSERT_FALSE(answer->has_value());
      EXPECT_EQ(answer->error().code, "page_not_ready");
      EXPECT_EQ(recorder->calls(), 0);
      const std::filesystem::path captures = orvex_fs::per_user_folder() / "captures";
      if (std::filesystem::exists(captures)) EXPECT_TRUE(std::filesystem::is_empty(captures));
      continue;
    }
    ASSERT_TRUE(answer->has_value()) << answer->error().message;
    EXPECT_EQ(orvex_json::to_string(*(*answer)->find("page")), R"({"tabId":"p1","state":"loaded","sinceMs":1500})");
    EXPECT_EQ(recorder->calls(), 1);
  }
}

}  // namespace
}  // namespace orvex_windows::screenshot
