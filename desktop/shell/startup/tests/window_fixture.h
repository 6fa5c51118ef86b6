// The windowed program's test fixture, shared by the window and workbench command tests: the real
// `orvex-desktop` on the test's X display, its main window found with xwininfo and photographed
// with ImageMagick, one command at a time over its port, and openbox as the window manager for the
// tests whose steps are a window manager's work.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/window_manager.h"

namespace orvex_startup_testing {

// The test frontend: its main page turns `kPageColour` once the program has answered its
// "ui_ready" call and then its page call of `system.ping` (libs/testing/frontend/ready.js).
extern const std::filesystem::path kFrontend;
inline constexpr const char* kPageColour = "008060";  // rgb(0, 128, 96)

// WebKit's first page takes a while under a virtual display on a busy machine.
inline constexpr std::chrono::seconds kWindowDeadline{90};

struct Geometry {
  unsigned long id = 0;  // the X window
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The main window as the X server has it, once it is mapped and viewable.
std::optional<Geometry> main_window();

// A photograph of the screen cropped to the window, written to `png`.
bool photograph(const Geometry& window, const std::filesystem::path& png);

// "<format> <width> <height>" of an image file as ImageMagick reads it, empty when it cannot.
std::string identified(const std::string& path);

// The colour of one pixel of the PNG as "RRGGBB", empty when it cannot be read.
std::string pixel(const std::filesystem::path& png, int x, int y);

// One command over the port (`body` the whole request), answered as JSON (null when the answer is
// not JSON).
orvex_json::Value command(int port, const std::string& body);

// The "result" member of a command's answer, or null.
orvex_json::Value result_of(const orvex_json::Value& answer);

// Members of an answer's object: the text at `key` (empty when it is not text or the value is no
// object), the number (0 when missing) and whether it is true.
std::string text_at(const orvex_json::Value& object, std::string_view key);
double number_at(const orvex_json::Value& object, std::string_view key);
bool flag_at(const orvex_json::Value& object, std::string_view key);

// A windowed launch in `dir`: HOME and a working folder inside it, the test frontend as the
// working folder's `dist` when `with_frontend`.
orvex_testing::LaunchOptions windowed(const orvex_testing::TempDir& dir, bool with_frontend);

// The window tests: each needs the X display ctest gives it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// The window tests that need a window manager: minimising, closing and activation are its work.
class ManagedWindowTest : public WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  orvex_testing::WindowManager& wm() { return *wm_; }

  // The main window once it is shown and the window manager has taken it on; none after the
  // deadline.
  std::optional<Geometry> managed_main_window();

 private:
  std::optional<orvex_testing::WindowManager> wm_;
};

// A test of the windowed program as a command-port client sees it: the program in a folder of
// the test's own (HOME inside it), one command at a time over its port, stopped at the end.
class PortProgramTest : public WindowTest {
 protected:
  explicit PortProgramTest(std::string_view folder) : dir_(std::string(folder)) {}
  void TearDown() override;

  std::filesystem::path home() const { return dir_.path() / "home"; }
  // Marks the profile as a test's own, which the isolated test route needs before it is taken.
  void mark_test_profile() const;
  // Starts the program with the test frontend (on the isolated test route when `test_route`) and
  // these variables set: false, with a test failure said, when its port did not come up.
  bool launch(bool test_route, std::vector<std::pair<std::string, std::string>> env = {});

  // One command by name, its arguments given as JSON text.
  orvex_json::Value call(std::string_view cmd, std::string_view args = "{}") const;
  // The result of a command that must succeed; null (and a test failure) otherwise.
  orvex_json::Value ok(std::string_view cmd, std::string_view args = "{}") const;
  // The error of a command that must fail, as "code: message".
  std::string refusal(std::string_view cmd, std::string_view args) const;
  // The value of a script (a function body) in the content page of the window, or null.
  orvex_json::Value in_page(const std::string& id, const std::string& script) const;
  // A browser window on the page, once its page has loaded (its title is `title`), with the
  // keyboard's focus; empty when it did not load. The first run's onboarding window, which takes
  // the focus when it opens, is closed.
  std::string open_page(const std::string& url, std::string_view title) const;
  // The first card `security.pending` lists, once there is one; null after the window deadline.
  orvex_json::Value first_pending_card() const;

  // A call left waiting on the person on its own thread: however the test leaves, the program is
  // stopped first, which ends the call, and then the thread is joined.
  struct StopThenJoin {
    std::optional<orvex_testing::Launch>& launch;
    std::thread& thread;
    ~StopThenJoin();
  };

  // WebKit's first page takes a while under a virtual display on a busy machine.
  static constexpr std::chrono::seconds kPageDeadline{60};

  orvex_testing::TempDir dir_;
  std::optional<orvex_testing::Launch> launch_;
  int port_ = 0;
};

}  // namespace orvex_startup_testing
