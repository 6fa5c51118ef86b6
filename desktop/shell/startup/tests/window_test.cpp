// The windowed program on a virtual X display: the real `orvex-desktop` started in a temporary
// HOME with port 0, its main window found with xwininfo and photographed with ImageMagick's
// `import`. Each photograph is kept in the build's test-output folder and its path printed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <span>
#include <string_view>
#include <vector>
#include <string>
#include <utility>

#include "desktop/shell/ipc/commands.h"
#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/launch.h"
#include "libs/testing/port_client.h"
#include "libs/testing/programs.h"
#include "libs/testing/window_manager.h"

// Last: Xlib's macros (None, Bool, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif
#ifndef ORVEX_TEST_OUTPUT_DIR
#error "ORVEX_TEST_OUTPUT_DIR must name the folder photographs are kept in"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::shell_quoted;
using orvex_startup_testing::command;
using orvex_startup_testing::Geometry;
using orvex_startup_testing::kFrontend;
using orvex_startup_testing::kPageColour;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::main_window;
using orvex_startup_testing::ManagedWindowTest;
using orvex_startup_testing::photograph;
using orvex_startup_testing::pixel;
using orvex_startup_testing::result_of;
using orvex_startup_testing::windowed;
using orvex_startup_testing::WindowTest;

constexpr const char* kWhite = "FFFFFF";
// The page's other colours: "ui_ready" refused, no bridge in the page, the page call failed.
constexpr const char* kRefused = "A00000";
constexpr const char* kNoBridge = "600080";
constexpr const char* kPageCallFailed = "A06000";

// Asks the window to close as a window manager's close button does: the WM_DELETE_WINDOW message of
// the window manager protocols.
bool ask_to_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

// How many different colours the PNG holds in its top `rows` rows (all of it for 0); 0 when it
// cannot be read.
long colours(const fs::path& png, int rows = 0) {
  const std::string crop = rows > 0 ? " -crop x" + std::to_string(rows) + "+0+0 +repage" : "";
  const auto text = orvex_testing::run_capture("convert " + shell_quoted(png.string()) + crop + " -format %k info:");
  return text ? std::strtol(text->c_str(), nullptr, 10) : 0;
}

// Copies the photograph to the test-output folder under the test's name and prints where it is.
void keep(const fs::path& png) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder(ORVEX_TEST_OUTPUT_DIR);
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path kept = folder / (std::string(test->test_suite_name()) + "." + test->name() + ".png");
  fs::copy_file(png, kept, fs::copy_options::overwrite_existing, ec);
  std::printf("photograph of the window: %s\n", ec ? png.c_str() : kept.c_str());
}

// The main window opens at its size with the host UI as its page: the page's script called
// "ui_ready" through the bridge, the guard answered, the page's `wm` call of `system.ping` came
// back from the dispatcher, and only then did the page take its colour.
// The program reports the shell it runs on.
TEST_F(WindowTest, ShowsTheHostUiPageOnceTheProgramAnswersIt) {
  orvex_testing::TempDir dir("orvex-window");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", windowed(dir, true));
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();

  std::optional<Geometry> window;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (window = main_window()).has_value(); }, kWindowDeadline))
      << launch.err();
  EXPECT_EQ(window->width, 1440);
  EXPECT_EQ(window->height, 900);

  const fs::path png = dir.path() / "window.png";
  std::string centre;
  const bool coloured = orvex_testing::eventually(
      [&] { return photograph(*window, png) && (centre = pixel(png, window->width / 2, window->height / 2)) == kPageColour; },
      kWindowDeadline);
  keep(png);
  EXPECT_TRUE(coloured) << "the centre of the window is #" << centre
                        << (centre == kRefused    ? " (the page's ui_ready call was refused)"
                            : centre == kNoBridge ? " (the page has no IPC bridge)"
                            : centre == kPageCallFailed ? " (the page's wm_call of system.ping failed)"
                            : centre == kWhite    ? " (the page never had its answer)"
                                                  : "")
                        << "\n"
                        << launch.err();

  for (const char* name : {"system.version", "system.about"}) {
    const Value result = result_of(command(*port, std::string(R"({"cmd": ")") + name + R"("})"));
    ASSERT_TRUE(result.is_object()) << name;
    const Value* shell = result.as_object().find("shell");
    ASSERT_NE(shell, nullptr) << name;
    ASSERT_TRUE(shell->is_string()) << name;
    EXPECT_TRUE(shell->as_string().starts_with("WebKitGTK 2.")) << name << ": " << shell->as_string();
  }
  EXPECT_TRUE(launch.stop()) << launch.err();
}

// Without a frontend folder the window still opens, blank (white, one colour along its top, above
// the furniture's overlays: not WebKit's error page), the start card stays since no page reports ready, the log names every place
// the folder was looked for, and the port serves.
TEST_F(WindowTest, OpensBlankWithoutAFrontendAndSaysWhereItLooked) {
  orvex_testing::TempDir dir("orvex-window-blank");
  // A run-files root named from outside would be one more place: the launch inherits none.
  orvex_testing::SavedEnv saved{"ORVEX_RUNFILES"};
  ::unsetenv("ORVEX_RUNFILES");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", windowed(dir, false));
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();

  std::optional<Geometry> window;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (window = main_window()).has_value(); }, kWindowDeadline))
      << launch.err();
  const fs::path png = dir.path() / "window.png";
  std::string corner;
  std::string centre;
  long count = 0;
  const bool blank = orvex_testing::eventually(
      [&] {
        if (!photograph(*window, png)) return false;
        corner = pixel(png, 10, 10);
        centre = pixel(png, window->width / 2, window->height / 2);
        count = colours(png, 40);
        return corner == kWhite && count == 1 && !centre.empty() && centre != kWhite;
      },
      kWindowDeadline);
  keep(png);
  EXPECT_TRUE(blank) << "the window's corner is #" << corner << ", its top rows hold " << count
                     << " colours, and the card's place #" << centre;

  // The program names the places as it resolved them: its own executable with every link followed,
  // its working folder as the system gives it.
  const std::string log = launch.log();
  const std::string places = "(looked in \"" + (fs::canonical(ORVEX_DESKTOP_BINARY).string() +
                                               ".runfiles/orvex/apps/desktop/orvex/frontend\", \"" +
                                               (fs::canonical(dir.path() / "cwd") / "dist").string() + "\")");
  EXPECT_NE(log.find("no frontend folder found " + places + "; the window will be blank"), std::string::npos)
      << log;

  EXPECT_EQ(command(*port, R"({"cmd": "system.ping"})"), orvex_testing::json(R"({"ok": true, "result": {"pong": true}})"));
  EXPECT_TRUE(launch.stop()) << launch.err();
}

// The free area of the canvas as `system.viewport` answers it, with every panel closed: the whole
// main window.
Value whole_window(int width, int height) {
  const std::string w = std::to_string(width) + ".0";
  const std::string h = std::to_string(height) + ".0";
  return orvex_testing::json(R"({"x": 0.0, "y": 0.0, "width": )" + w + R"(, "height": )" + h +
                             R"(, "insets": {"left": 0.0, "top": 0.0, "right": 0.0, "bottom": 0.0, "sidebar": 0.0,)"
                             R"( "brief": 0.0, "inbox": 0.0, "console": 0.0, "chrome": 0}, "window": {"width": )" +
                             w + R"(, "height": )" + h +
                             R"(}, "open": {"sidebar": false, "brief": false, "inbox": false, "console": false,)"
                             R"( "fullscreen": false}})");
}

// The host UI keeps covering the window when the window changes size: after the window grows, the
// page's colour reaches its new bottom right corner, and the window manager lays out on the new
// size.
TEST_F(WindowTest, TheHostUiFollowsTheWindowsSize) {
  orvex_testing::TempDir dir("orvex-window-resize");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", windowed(dir, true));
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  std::optional<Geometry> window;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (window = main_window()).has_value(); }, kWindowDeadline))
      << launch.err();
  const fs::path png = dir.path() / "window.png";
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return photograph(*window, png) && pixel(png, window->width / 2, window->height / 2) == kPageColour; },
      kWindowDeadline));
  EXPECT_EQ(result_of(command(*port, R"({"cmd": "system.viewport"})")), whole_window(1440, 900));
  EXPECT_EQ(command(*port, R"({"cmd": "window.move", "args": {"windowId": "p9", "x": 10, "y": 20}})"),
            orvex_testing::json(R"({"ok": false, "error": {"code": "not_found", "message": "no window p9"}})"));

  const std::string id = std::to_string(window->id);
  ASSERT_TRUE(orvex_testing::run_capture("xdotool windowsize " + id + " 1700 1050").has_value());
  std::string corner;
  const bool covered = orvex_testing::eventually(
      [&] {
        window = main_window();
        return window && window->width == 1700 && window->height == 1050 && photograph(*window, png) &&
               (corner = pixel(png, window->width - 5, window->height - 5)) == kPageColour;
      },
      kWindowDeadline);
  keep(png);
  EXPECT_TRUE(covered) << "the bottom right corner of the grown window is #" << corner;
  Value viewport;
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return (viewport = result_of(command(*port, R"({"cmd": "system.viewport"})"))) == whole_window(1700, 1050); },
      kWindowDeadline))
      << orvex_json::to_string(viewport);
  EXPECT_TRUE(launch.stop()) << launch.err();
}

// How many times the program's log says it came forward for another launch.
std::size_t came_forward(const orvex_testing::Launch& launch) {
  const std::string log = launch.log();
  const std::string line = "instance: another launch on this profile asked this Orvex to come forward";
  std::size_t count = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++count;
  return count;
}

// The web engine suspends threads for its collector by a signal of its own, not by SIGUSR1: a
// second launch's knock (SIGUSR1) reaches the running program while its window is open and
// minimised. The second launch hands over and ends with status 0, the minimised window comes back
// as the active one, and every further knock comes forward once more.
TEST_F(ManagedWindowTest, ASecondLaunchBringsTheMinimisedWindowForward) {
  orvex_testing::TempDir dir("orvex-window-second");
  orvex_testing::Launch first(ORVEX_DESKTOP_BINARY, dir.path() / "home", windowed(dir, true));
  const auto port = first.port();
  ASSERT_TRUE(port.has_value()) << first.err();
  std::optional<Geometry> window = managed_main_window();
  ASSERT_TRUE(window.has_value()) << first.err();
  ASSERT_TRUE(wm().iconify(window->id));
  ASSERT_TRUE(orvex_testing::eventually([&] { return wm().iconified(window->id); }, kWindowDeadline));

  orvex_testing::Launch second(ORVEX_DESKTOP_BINARY, dir.path() / "home", windowed(dir, true));
  std::optional<int> status;
  orvex_testing::eventually(
      [&] { return (status = second.exit_status()).has_value() || first.exit_status().has_value(); }, kWindowDeadline);
  ASSERT_FALSE(first.exit_status().has_value())
      << "the first program ended: " << orvex_process::status_text(*first.exit_status()) << "\n"
      << first.err();
  ASSERT_TRUE(status.has_value()) << "the second launch did not hand over\n" << second.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << orvex_process::status_text(*status) << "\n"
                                                               << second.err();
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return !wm().iconified(window->id) && wm().viewable(window->id) && wm().active_window() == window->id; },
      kWindowDeadline))
      << "the window is " << (wm().iconified(window->id) ? "still minimised" : "not the active one");
  EXPECT_TRUE(orvex_testing::eventually([&] { return came_forward(first) == 1; }, kWindowDeadline)) << first.log();

  // One at a time: two knocks in flight at once are one pending signal to the kernel.
  for (std::size_t knocks = 2; knocks <= 3; ++knocks) {
    ASSERT_EQ(::kill(first.pid(), SIGUSR1), 0);
    EXPECT_TRUE(orvex_testing::eventually([&] { return came_forward(first) == knocks; }, kWindowDeadline))
        << first.log();
  }
  EXPECT_TRUE(result_of(command(*port, R"({"cmd": "system.ping"})")).is_object()) << first.err();
  EXPECT_EQ(first.err().find("Overriding existing handler"), std::string::npos) << first.err();
  EXPECT_TRUE(first.stop()) << first.err();
}

// The window manager's close button hides the main window and nothing else: the program goes on
// serving, and another launch brings the window back.
TEST_F(ManagedWindowTest, ClosingTheWindowHidesItUntilAnotherLaunchAsks) {
  orvex_testing::TempDir dir("orvex-window-close");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", windowed(dir, true));
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  std::optional<Geometry> window = managed_main_window();
  ASSERT_TRUE(window.has_value()) << launch.err();

  ASSERT_TRUE(ask_to_close(window->id));
  ASSERT_TRUE(orvex_testing::eventually([&] { return !wm().viewable(window->id); }, kWindowDeadline))
      << "the window is still shown after it was closed";
  EXPECT_FALSE(launch.exit_status().has_value()) << launch.err();
  EXPECT_TRUE(result_of(command(*port, R"({"cmd": "system.ping"})")).is_object()) << launch.err();

  orvex_testing::Launch second(ORVEX_DESKTOP_BINARY, dir.path() / "home", windowed(dir, true));
  std::optional<int> status;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (status = second.exit_status()).has_value(); }, kWindowDeadline));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.err();
  EXPECT_TRUE(orvex_testing::eventually([&] { return wm().viewable(window->id) && wm().active_window() == window->id; },
                                        kWindowDeadline));
  EXPECT_TRUE(launch.stop()) << launch.err();
}

// A copy of the test frontend whose page paints its colour at once but reports "ui_ready" (twice)
// only when it is clicked.
fs::path ready_on_click_frontend(const orvex_testing::TempDir& dir) {
  const fs::path folder = dir.path() / "frontend";
  fs::copy(kFrontend, folder, fs::copy_options::recursive);
  orvex_testing::write_file(folder / "ready.js", R"JS((function () {
  const ipc = window.__orvexIpc;
  document.body.style.background = ipc ? "rgb(0, 128, 96)" : "rgb(96, 0, 128)";
  document.addEventListener("mousedown", () => {
    ipc.invoke("ui_ready", {}).then(() => ipc.invoke("ui_ready", {}));
  });
})();
)JS");
  return folder;
}

// How many times the log marks a start-up stage.
std::size_t stage_marks(const orvex_testing::Launch& launch, const std::string& stage) {
  const std::string log = launch.log();
  const std::string mark = "perf: startup " + stage + " at ";
  std::size_t count = 0;
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + mark.size())) ++count;
  return count;
}

// The start card stands at the centre of the main window over the drawn page until the page reports
// its first frame (twice here); then it is gone.
TEST_F(WindowTest, TheStartCardStaysOverThePageUntilThePageReportsReady) {
  orvex_testing::TempDir dir("orvex-window-card");
  orvex_testing::LaunchOptions options = windowed(dir, false);
  options.frontend = ready_on_click_frontend(dir);
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", options);
  ASSERT_TRUE(launch.port().has_value()) << launch.err();
  std::optional<Geometry> window;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (window = main_window()).has_value(); }, kWindowDeadline))
      << launch.err();

  const fs::path png = dir.path() / "window.png";
  std::string corner;
  std::string centre;
  const bool carded = orvex_testing::eventually(
      [&] {
        if (!photograph(*window, png)) return false;
        corner = pixel(png, 10, 10);
        centre = pixel(png, window->width / 2, window->height / 2);
        return corner == kPageColour && !centre.empty() && centre != kPageColour;
      },
      kWindowDeadline);
  keep(png);
  ASSERT_TRUE(carded) << "corner #" << corner << ", centre #" << centre << "\n" << launch.err();
  EXPECT_EQ(stage_marks(launch, "startingCardClosed"), 0u);

  // A click on the page itself, clear of the card and of the overlays the furniture's fallback
  // lays over the middle of the window when no first frame came.
  const std::string id = std::to_string(window->id);
  ASSERT_TRUE(orvex_testing::run_capture("xdotool mousemove --window " + id + " 10 10 click 1").has_value());
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return photograph(*window, png) && pixel(png, window->width / 2, window->height / 2) == kPageColour; },
      kWindowDeadline))
      << "the card is still there after the page reported ready";
  EXPECT_EQ(stage_marks(launch, "startingCardClosed"), 1u) << launch.log();
  EXPECT_TRUE(launch.stop()) << launch.err();
}


// A copy of the test frontend whose page makes one call per click, in the order of `calls`, and
// paints the answer: call k answered null turns it rgb(10, 20, 100 + k), any
// other answer rgb(160, 0, 0), a failure rgb(160, 96, 0).
struct ButtonCall {
  const char* command;
  const char* args;
};
constexpr ButtonCall kButtonCalls[] = {
    {"chrome_button", R"({"action": "maximize"})"}, {"chrome_button", R"({"action": "zoom"})"},
    {"chrome_button", R"({"action": "zoom"})"},     {"toggle_fullscreen", "{}"},
    {"toggle_fullscreen", "{}"},                    {"chrome_button", R"({"action": "minimize"})"},
    {"chrome_button", R"({"action": "close"})"},    {"chrome_drag", "{}"},
};
constexpr const char* kAnswerNotNull = "A00000";
constexpr const char* kCallFailed = "A06000";

fs::path calls_on_click_frontend(const orvex_testing::TempDir& dir, std::span<const ButtonCall> listed) {
  const fs::path folder = dir.path() / "frontend";
  fs::copy(kFrontend, folder, fs::copy_options::recursive);
  std::string calls;
  for (const ButtonCall& call : listed) {
    calls += std::string("[\"") + call.command + "\", " + call.args + "],\n    ";
  }
  orvex_testing::write_file(folder / "ready.js", R"JS((function () {
  const ipc = window.__orvexIpc;
  const calls = [
    )JS" + calls + R"JS(];
  let next = 0;
  document.body.style.background = ipc ? "rgb(0, 128, 96)" : "rgb(96, 0, 128)";
  document.addEventListener("mousedown", () => {
    if (next >= calls.length) return;
    const step = next++;
    ipc.invoke(calls[step][0], calls[step][1]).then(
      (answer) => {
        document.body.style.background = answer === null ? "rgb(10, 20, " + (100 + step) + ")" : "rgb(160, 0, 0)";
      },
      () => { document.body.style.background = "rgb(160, 96, 0)"; });
  });
})();
)JS");
  return folder;
}

// The colour the page takes once its call `step` answered null.
std::string answered(std::size_t step) {
  char hex[7];
  std::snprintf(hex, sizeof hex, "0A14%02X", static_cast<unsigned>(100 + step));
  return hex;
}

// The size of the X screen, which a fullscreen window covers.
std::pair<int, int> screen_size() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {0, 0};
  const std::pair<int, int> size{DisplayWidth(display, DefaultScreen(display)),
                                 DisplayHeight(display, DefaultScreen(display))};
  XCloseDisplay(display);
  return size;
}

// The window buttons of the host UI, clicked one after another in the page, on the real program
// under a window manager: "maximize" is no button of this window and does nothing, "zoom" and
// `toggle_fullscreen` each flip the window between the whole screen and its own size, "minimize"
// minimises it, "close" hides it while the program goes on serving, and `chrome_drag` answers
// null. Every call answers null; a knock brings the window back after minimise and close.
TEST_F(ManagedWindowTest, TheWindowButtonsOfThePageActOnTheMainWindow) {
  orvex_testing::TempDir dir("orvex-window-buttons");
  orvex_testing::LaunchOptions options = windowed(dir, false);
  options.frontend = calls_on_click_frontend(dir, kButtonCalls);
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", options);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  std::optional<Geometry> window = managed_main_window();
  ASSERT_TRUE(window.has_value()) << launch.err();
  const unsigned long xid = window->id;
  const std::string id = std::to_string(xid);
  const fs::path png = dir.path() / "window.png";
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return (window = main_window()) && photograph(*window, png) && pixel(png, 10, 10) == kPageColour; },
      kWindowDeadline))
      << launch.err();
  const auto [screen_width, screen_height] = screen_size();
  ASSERT_GT(screen_width, 1440);

  // Clicks the page clear of the start card, then waits for the window to be shown at `size` with
  // the colour of call `step`'s null answer.
  std::size_t step = 0;
  const auto click_and_see = [&](std::pair<int, int> size) {
    SCOPED_TRACE(std::string(kButtonCalls[step].command) + " " + kButtonCalls[step].args);
    ASSERT_TRUE(orvex_testing::run_capture("xdotool mousemove --window " + id + " 10 10 click 1").has_value());
    const std::string wanted = answered(step);
    std::string seen;
    const bool shown = orvex_testing::eventually(
        [&] {
          window = main_window();
          return window && window->width == size.first && window->height == size.second && photograph(*window, png) &&
                 (seen = pixel(png, 10, 10)) == wanted;
        },
        kWindowDeadline);
    if (!shown) keep(png);
    ASSERT_TRUE(shown) << "the page is #" << seen
                       << (seen == kAnswerNotNull ? " (the call answered something other than null)"
                           : seen == kCallFailed  ? " (the call failed)"
                                                  : "")
                       << (window ? " at " + std::to_string(window->width) + "x" + std::to_string(window->height)
                                  : std::string(" and the window is not shown"))
                       << ", wanted #" << wanted << " at " << size.first << "x" << size.second << "\n"
                       << launch.err() << "\nthe program's log:\n"
                       << launch.log();
    ++step;
  };
  // Brings the window back the way a second launch does, and waits until it is shown again.
  std::size_t knocks = 0;
  const auto knock = [&] {
    ASSERT_EQ(::kill(launch.pid(), SIGUSR1), 0);
    ++knocks;
    ASSERT_TRUE(orvex_testing::eventually([&] { return came_forward(launch) == knocks; }, kWindowDeadline))
        << launch.log();
    ASSERT_TRUE(orvex_testing::eventually(
        [&] { return !wm().iconified(xid) && wm().viewable(xid) && main_window().has_value(); }, kWindowDeadline));
  };

  const std::pair<int, int> own{1440, 900};
  const std::pair<int, int> whole{screen_width, screen_height};
  ASSERT_NO_FATAL_FAILURE(click_and_see(own));    // maximize: nothing
  ASSERT_NO_FATAL_FAILURE(click_and_see(whole));  // zoom
  ASSERT_NO_FATAL_FAILURE(click_and_see(own));    // zoom back
  ASSERT_NO_FATAL_FAILURE(click_and_see(whole));  // toggle_fullscreen
  ASSERT_NO_FATAL_FAILURE(click_and_see(own));    // toggle_fullscreen back

  // minimize: the window manager has it minimised.
  ASSERT_TRUE(orvex_testing::run_capture("xdotool mousemove --window " + id + " 10 10 click 1").has_value());
  EXPECT_TRUE(orvex_testing::eventually([&] { return wm().iconified(xid); }, kWindowDeadline))
      << "the window is not minimised";
  ASSERT_NO_FATAL_FAILURE(knock());
  ASSERT_TRUE(orvex_testing::eventually([&] { return (window = main_window()) && photograph(*window, png) && pixel(png, 10, 10) == answered(step); },
                                        kWindowDeadline))
      << "the minimise call did not answer null: the page is #" << pixel(png, 10, 10) << ", wanted #" << answered(step)
      << "\nthe program's log:\n" << launch.log();
  ++step;

  // close: hidden, not minimised, and the program serves on.
  ASSERT_TRUE(orvex_testing::run_capture("xdotool mousemove --window " + id + " 10 10 click 1").has_value());
  ASSERT_TRUE(orvex_testing::eventually([&] { return !wm().viewable(xid); }, kWindowDeadline))
      << "the window is still shown after its close button";
  EXPECT_FALSE(launch.exit_status().has_value()) << launch.err();
  EXPECT_TRUE(result_of(command(*port, R"({"cmd": "system.ping"})")).is_object()) << launch.err();
  ASSERT_NO_FATAL_FAILURE(knock());
  ASSERT_TRUE(orvex_testing::eventually([&] { return (window = main_window()) && photograph(*window, png) && pixel(png, 10, 10) == answered(step); },
                                        kWindowDeadline))
      << "the close call did not answer null: the page is #" << pixel(png, 10, 10) << ", wanted #" << answered(step)
      << "\nthe program's log:\n" << launch.log();
  ++step;

  // chrome_drag: null, the window where it was.
  ASSERT_NO_FATAL_FAILURE(click_and_see(own));
  keep(png);
  EXPECT_TRUE(result_of(command(*port, R"({"cmd": "system.ping"})")).is_object()) << launch.err();
  EXPECT_TRUE(launch.stop()) << launch.err();
}


// Escape in the file picker a page opened cancels the pick, and the page's call answers null.
TEST_F(ManagedWindowTest, EscapeInThePickerAnswersThePageNull) {
  orvex_testing::TempDir dir("orvex-window-picker");
  orvex_testing::LaunchOptions options = windowed(dir, false);
  constexpr ButtonCall kPick[] = {{"pick_path", R"({"kind": "file"})"}};
  options.frontend = calls_on_click_frontend(dir, kPick);
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", options);
  ASSERT_TRUE(launch.port().has_value()) << launch.err();
  std::optional<Geometry> window = managed_main_window();
  ASSERT_TRUE(window.has_value()) << launch.err();
  const fs::path png = dir.path() / "window.png";
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return photograph(*window, png) && pixel(png, 10, 10) == kPageColour; }, kWindowDeadline))
      << launch.err();

  const std::string id = std::to_string(window->id);
  ASSERT_TRUE(orvex_testing::run_capture("xdotool mousemove --window " + id + " 10 10 click 1").has_value());
  std::optional<std::string> picker;
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        picker = orvex_testing::run_capture("xdotool search --onlyvisible --name '^Open$' 2>/dev/null");
        return picker && !picker->empty();
      },
      kWindowDeadline))
      << "no picker came up\n" << launch.err();
  const std::string dialog = picker->substr(0, picker->find('\n'));
  ASSERT_TRUE(
      orvex_testing::run_capture("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Escape").has_value());
  std::string seen;
  const bool cancelled = orvex_testing::eventually(
      [&] { return photograph(*window, png) && (seen = pixel(png, 10, 10)) == answered(0); }, kWindowDeadline);
  keep(png);
  EXPECT_TRUE(cancelled) << "the page is #" << seen
                         << (seen == kAnswerNotNull ? " (the pick answered something other than null)"
                             : seen == kCallFailed  ? " (the pick failed)"
                                                    : "")
                         << "\n"
                         << launch.err();
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return !orvex_testing::run_capture("xdotool search --onlyvisible --name '^Open$' 2>/dev/null"); },
      kWindowDeadline))
      << "the picker is still open";
  EXPECT_TRUE(launch.stop()) << launch.err();
}


// The commands this build has no owner for, each answering "unavailable: " and the missing part.
bool unbuilt(std::string_view name) {
  return name.starts_with("app_") && name != "app_dev" && name != "app_shortcut" && name != "app_config" &&
         name != "app_configure" && name != "app_ui_message" && name != "app_action" && name != "app_catalogue" &&
         name != "app_inspect";
}

// Every name a page may invoke, called from the host UI of the real program with empty
// arguments: each reaches a body (an answer, or the body's own error), none is an unknown command,
// and the ones this build lacks say what is missing. The toggles are called twice so the window
// ends as it began. The page paints its progress: rgb(0, 64, k) while call k is out, rgb(0, 200,
// 0) when every call answered as expected, rgb(160, k, 0) when call k did not.
TEST_F(ManagedWindowTest, EveryCommandOfAPageReachesOneBody) {
  orvex_testing::TempDir dir("orvex-window-walk");
  orvex_testing::LaunchOptions options = windowed(dir, false);
  const fs::path folder = dir.path() / "frontend";
  fs::copy(kFrontend, folder, fs::copy_options::recursive);
  std::vector<std::string> names;
  std::string calls;
  for (const orvex_desktop::ipc_guard::Command& row : orvex_desktop::ipc_guard::kCommands) {
    if (row.name == orvex_desktop::ipc_guard::kOpenUrl) continue;
    const std::string missing =
        unbuilt(row.name) ? orvex_json::quoted("unavailable: " + std::string(row.owner)) : "null";
    const int times = row.name.starts_with("toggle_") ? 2 : 1;
    for (int i = 0; i < times; ++i) {
      names.emplace_back(row.name);
      calls += "[" + orvex_json::quoted(row.name) + ", " + missing + "],\n    ";
    }
  }
  ASSERT_EQ(names.size(), 44u + 4u);
  orvex_testing::write_file(folder / "ready.js", R"JS((function () {
  const ipc = window.__orvexIpc;
  const calls = [
    )JS" + calls + R"JS(];
  const paint = (r, g, b) => { document.body.style.background = "rgb(" + r + ", " + g + ", " + b + ")"; };
  if (!ipc) return paint(96, 0, 128);
  (async () => {
    for (let k = 0; k < calls.length; k++) {
      const [name, missing] = calls[k];
      paint(0, 64, k);
      let error = null;
      try { await ipc.invoke(name, {}); } catch (e) { error = e instanceof Error ? e.message : String(e); }
      const fine = missing !== null
          ? error === missing
          : error === null || !(error.startsWith("unavailable") || error.startsWith("unknown command"));
      if (!fine) return paint(160, k, 0);
    }
    paint(0, 200, 0);
  })();
})();
)JS");
  options.frontend = folder;
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", options);
  ASSERT_TRUE(launch.port().has_value()) << launch.err();
  std::optional<Geometry> window = managed_main_window();
  ASSERT_TRUE(window.has_value()) << launch.err();
  const fs::path png = dir.path() / "window.png";
  std::string seen;
  const bool walked = orvex_testing::eventually(
      [&] {
        window = main_window();
        return window && photograph(*window, png) && (seen = pixel(png, 10, 10)) == "00C800";
      },
      kWindowDeadline);
  keep(png);
  const auto call_at = [&](std::size_t hex_at) {
    const std::size_t k = std::stoul(seen.substr(hex_at, 2), nullptr, 16);
    return k < names.size() ? names[k] : "#" + std::to_string(k);
  };
  EXPECT_TRUE(walked) << "the page is #" << seen
                      << (seen.starts_with("A0")     ? " (" + call_at(2) + " answered otherwise)"
                          : seen.starts_with("0040") ? " (" + call_at(4) + " never answered)"
                                                     : "")
                      << "\n"
                      << launch.err();
  EXPECT_TRUE(launch.stop()) << launch.err();
}

}  // namespace
