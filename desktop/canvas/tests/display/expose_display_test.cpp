// Exposé's pictures of real WebKitGTK pages under the test's X server: one JPEG for each shown
// window, as wide as the scale makes it (480 points wide at most), of the view the window shows,
// and a folded card photographed through its frame page.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/canvas/expose.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/text/base64.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_canvas::testing {
namespace {

namespace ex = orvex_canvas::windows::expose;
namespace gtk_support = orvex_native_views::gtk::testing_support;
using orvex_desktop_model::WindowKind;
using orvex_native_views::Rect;

class ExposeDisplayTest : public gtk_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    shell_.set(views_, std::make_shared<orvex_testing::FakeMainWindow>());
    registry_.host->put_state(shell_);
    registry_.host->put_state(host_clock_);
    registry_.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }
  void TearDown() override {
    ex::close(*registry_.host);
    StageTest::TearDown();
  }

  // A window record whose frame and content views are colour pages.
  void window(const std::string& id, Rect frame, gtk_support::Rgb content, gtk_support::Rgb chrome) {
    add_colour("wm-frame-" + id, chrome, frame);
    add_colour("wm-content-" + id, content, Rect{frame.x, frame.y + 30, frame.width, frame.height - 30});
    auto state = registry_.registry->lock();
    orvex_desktop_model::WindowInfo record;
    record.id = id;
    record.kind = WindowKind::Browser;
    record.rect = {frame.x, frame.y, frame.width, frame.height};
    state->windows.push_back(std::move(record));
  }

  // The picture of a shot written to a file, as ImageMagick reads it: "<format> <width>" and the
  // colour at its middle.
  struct Read {
    std::string format;
    std::string middle;
  };
  Read read(const orvex_json::Value& shot) {
    const std::string url(shot.find("url")->as_string());
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    auto bytes = orvex_text::base64_decode(url.substr(prefix.size()));
    EXPECT_TRUE(bytes.has_value());
    const std::filesystem::path file = home_.path() / (std::string(shot.find("windowId")->as_string()) + ".jpg");
    orvex_testing::write_file(file, bytes.value_or(""));
    const auto format = orvex_testing::run_capture("identify -format '%m %w' " + file.string());
    const auto middle = orvex_testing::run_capture("convert " + file.string() +
                                                   " -format '%[fx:int(255*p{w/2,h/2}.r)],%[fx:int(255*p{w/2,h/2}.g)],"
                                                   "%[fx:int(255*p{w/2,h/2}.b)]' info:");
    return {format.value_or("?"), middle.value_or("?")};
  }

  orvex_windows::testing::RegistryHost registry_;
  orvex_windows::api::NativeShell shell_;
  std::shared_ptr<const orvex_clock::Clock> host_clock_ = clock_;
};

TEST_F(ExposeDisplayTest, EveryShownWindowGivesAJpegOfWhatItShows) {
  window("p1", Rect{10, 10, 400, 300}, gtk_support::kRed, gtk_support::kWhite);
  window("p2", Rect{20, 40, 780, 400}, gtk_support::kGreen, gtk_support::kWhite);
  window("p3", Rect{500, 300, 260, 150}, gtk_support::kWhite, gtk_support::kBlue);
  registry_.registry->lock()->gadget_normals.insert_or_assign("p3", orvex_desktop_chrome::WindowRect{0, 0, 640, 480});

  const auto opened = run(ex::command(registry_.host, orvex_json::Value(orvex_json::Object{})));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(orvex_json::to_string(*opened), R"({"open":true,"windows":["p1","p2","p3"]})");

  const orvex_json::Value answer = ex::shots(*registry_.host);
  const orvex_json::Value* shots = answer.find("shots");
  ASSERT_NE(shots, nullptr);
  ASSERT_EQ(shots->as_array().size(), 3u) << orvex_json::to_string(answer).substr(0, 200);
  struct Want {
    const char* id;
    const char* format;
    const char* middle;
  };
  // p1 at scale 1; p2 scaled to 480 / 780; the card p3 through its blue frame page.
  const Want wants[] = {{"p1", "JPEG 400", "255,0,0"}, {"p2", "JPEG 480", "0,128,0"}, {"p3", "JPEG 260", "0,0,255"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const orvex_json::Value& shot = shots->as_array()[i];
    EXPECT_EQ(shot.find("windowId")->as_string(), wants[i].id);
    const Read seen = read(shot);
    EXPECT_EQ(seen.format, wants[i].format) << wants[i].id;
    // JPEG blurs colours a little: each channel within a few steps.
    int r = -1, g = -1, b = -1;
    ASSERT_EQ(std::sscanf(seen.middle.c_str(), "%d,%d,%d", &r, &g, &b), 3) << seen.middle;
    int wr = 0, wg = 0, wb = 0;
    std::sscanf(wants[i].middle, "%d,%d,%d", &wr, &wg, &wb);
    EXPECT_LE(std::abs(r - wr) + std::abs(g - wg) + std::abs(b - wb), 24) << wants[i].id << ": " << seen.middle;
  }
}

}  // namespace
}  // namespace orvex_canvas::testing
