// Window screenshots on GTK under the test's X server: the main window read back with real pages
// in it, cut where the window manager chooses, and the PNG work (decode, cut, scale, encode).
#include "desktop/native-views/gtk/capture_gtk.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "desktop/windows/screenshot.h"
#include "desktop/windows/windows.h"
#include "libs/platform/fs/file.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_native_views::gtk {
namespace {

using capture::PixelRect;
using capture::Shot;
using testing_support::Rgb;

// A decoded PNG: its size and the colour at a point.
struct Decoded {
  int width = -1;
  int height = -1;
  capture_gtk::Picture picture;
  Rgb at(int x, int y) const {
    const guchar* p = gdk_pixbuf_read_pixels(picture.get()) + y * gdk_pixbuf_get_rowstride(picture.get()) +
                      x * gdk_pixbuf_get_n_channels(picture.get());
    return Rgb{p[0], p[1], p[2]};
  }
};

Decoded decode(const std::string& png) {
  Decoded out;
  auto picture = capture_gtk::decode_png(png);
  if (!picture) return out;
  out.picture = *picture;
  out.width = gdk_pixbuf_get_width(picture->get());
  out.height = gdk_pixbuf_get_height(picture->get());
  return out;
}

::testing::AssertionResult near(Rgb seen, Rgb wanted, int tolerance = 8) {
  if (std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
      std::abs(seen.b - wanted.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << seen << " is not " << wanted;
}

// A picture of one colour, as PNG.
std::string plain_png(int width, int height, Rgb colour, bool alpha = false) {
  capture_gtk::Picture picture = capture_gtk::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  const guint32 pixel = (static_cast<guint32>(colour.r) << 24) | (static_cast<guint32>(colour.g) << 16) |
                        (static_cast<guint32>(colour.b) << 8) | 0xff;
  gdk_pixbuf_fill(picture.get(), pixel);
  return capture_gtk::encode_png(picture.get()).value();
}

class CaptureGtkTest : public testing_support::StageTest {
 protected:
  // The main window's capture, taken from another thread while this one runs the loop.
  std::expected<Shot, capture::CaptureError> capture(capture::ChooseCrop choose) {
    capture_gtk::GtkCapture grabber(views_);
    std::optional<std::expected<Shot, capture::CaptureError>> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(grabber.main_window(choose));
      done = true;
    });
    EXPECT_TRUE(until([&] { return done.load(); }));
    worker.join();
    return std::move(*result);
  }
};

TEST_F(CaptureGtkTest, TheMainWindowComesBackAtItsSizeAndColours) {
  add_colour("left", testing_support::kRed, Rect{0, 0, 400, 600});
  add_colour("right", testing_support::kGreen, Rect{400, 0, 400, 600});
  ASSERT_TRUE(shows(200, 300, testing_support::kRed));
  ASSERT_TRUE(shows(600, 300, testing_support::kGreen));
  const int scale = gtk_widget_get_scale_factor(views_->main_window());
  const int width = gtk_widget_get_allocated_width(views_->main_window()) * scale;
  const int height = gtk_widget_get_allocated_height(views_->main_window()) * scale;

  auto whole = capture(nullptr);
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(whole->width, static_cast<std::uint32_t>(width));
  EXPECT_EQ(whole->height, static_cast<std::uint32_t>(height));
  const Decoded full = decode(whole->png);
  ASSERT_EQ(full.width, width);
  ASSERT_EQ(full.height, height);
  EXPECT_TRUE(near(full.at(200 * scale, 300 * scale), testing_support::kRed));
  EXPECT_TRUE(near(full.at(600 * scale, 300 * scale), testing_support::kGreen));

  // The part across the seam: red on its left, green on its right. The chooser is told the full
  // picture's size.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> told;
  auto part = capture([&](std::uint32_t w, std::uint32_t h) {
    told.emplace(w, h);
    return std::optional<PixelRect>(PixelRect{350 * scale, 100 * scale, 100 * scale, 50 * scale});
  });
  ASSERT_TRUE(part.has_value()) << part.error().text;
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(told->first, static_cast<std::uint32_t>(width));
  EXPECT_EQ(told->second, static_cast<std::uint32_t>(height));
  const Decoded cut = decode(part->png);
  ASSERT_EQ(cut.width, 100 * scale);
  ASSERT_EQ(cut.height, 50 * scale);
  EXPECT_TRUE(near(cut.at(10 * scale, 25 * scale), testing_support::kRed));
  EXPECT_TRUE(near(cut.at(90 * scale, 25 * scale), testing_support::kGreen));

  // A part that is not inside the picture is refused, not read out of bounds.
  auto beyond = capture([&](std::uint32_t w, std::uint32_t) {
    return std::optional<PixelRect>(PixelRect{static_cast<std::int64_t>(w), 0, 1, 1});
  });
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, capture::CaptureError::Kind::failed);
  EXPECT_NE(beyond.error().text.find("is not inside"), std::string::npos) << beyond.error().text;
}

// The window manager's capture of one window over the real layer and main window: the window's
// rectangle cut out of the main window's picture and written where the console asked.
TEST_F(CaptureGtkTest, AWindowsCaptureIsItsPartOfTheMainWindow) {
  add_colour("left", testing_support::kRed, Rect{0, 0, 400, 600});
  add_colour("right", testing_support::kGreen, Rect{400, 0, 400, 600});
  ASSERT_TRUE(shows(200, 300, testing_support::kRed));
  ASSERT_TRUE(shows(600, 300, testing_support::kGreen));

  auto settings = orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  auto registry = orvex_windows::windows::WindowRegistry::create(clock_, &queue_);
  {
    auto state = registry->lock();
    orvex_desktop_model::WindowInfo record;
    record.id = "p1";
    record.kind = orvex_desktop_model::WindowKind::Terminal;
    record.rect = orvex_desktop_chrome::WindowRect{350, 100, 100, 50};
    state->windows.push_back(std::move(record));
  }
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  host->set_settings(settings.get());
  host->put_state(registry);
  host->set_app(views_);
  orvex_windows::api::NativeShell shell;
  shell.set(views_, std::make_shared<GtkMainWindow>(views_));
  host->put_state(shell);
  orvex_windows::screenshot::CaptureShell capture;
  capture.set(std::make_shared<capture_gtk::GtkCapture>(views_));
  host->put_state(capture);

  const std::filesystem::path file = home_.path() / "window.png";
  std::optional<orvex_wm_types::error::Result<orvex_windows::screenshot::Captured>> shot;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    shot.emplace(orvex_windows::screenshot::capture_window(*host, orvex_wm_types::caller::Caller::Console{}, "p1",
                                                           file.string()));
    done = true;
  });
  EXPECT_TRUE(until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(shot->has_value()) << (*shot).error().message;
  const int scale = gtk_widget_get_scale_factor(views_->main_window());
  EXPECT_EQ((*shot)->path, file.string());
  EXPECT_EQ((*shot)->width, 100.0 * scale);
  EXPECT_EQ((*shot)->height, 50.0 * scale);
  auto bytes = orvex_fs::read_file(file);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(orvex_windows::screenshot::png_size_of(*bytes).value(),
            (orvex_windows::screenshot::PngSize{static_cast<std::uint32_t>(100 * scale),
                                                static_cast<std::uint32_t>(50 * scale)}));
  const Decoded decoded = decode(*bytes);
  ASSERT_EQ(decoded.width, 100 * scale);
  EXPECT_TRUE(near(decoded.at(10 * scale, 25 * scale), testing_support::kRed));
  EXPECT_TRUE(near(decoded.at(90 * scale, 25 * scale), testing_support::kGreen));
}

TEST_F(CaptureGtkTest, AMainThreadThatDoesNotAnswerEndsTheWaitAtTheLimit) {
  capture_gtk::GtkCapture grabber(views_, std::chrono::milliseconds(20));
  // This thread runs no loop while the capture waits: the step stays queued.
  auto late = grabber.main_window(nullptr);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, capture::CaptureError::Kind::failed);
  EXPECT_EQ(late.error().text, "the main thread did not read the window within 20 ms");
  pump();  // the step runs now, for nobody
}

TEST_F(CaptureGtkTest, WithoutTheLayerThereIsNoMainWindow) {
  capture_gtk::GtkCapture grabber(std::weak_ptr<GtkNativeViews>{});
  auto none = grabber.main_window(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, capture::CaptureError::Kind::no_window);
}

TEST(CaptureGtkImages, CropAndShrinkDecodeCutScaleAndEncode) {
  capture_gtk::GtkCapture images(std::weak_ptr<GtkNativeViews>{});
  // Left half blue, right half red.
  capture_gtk::Picture halves = capture_gtk::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 100, 50));
  gdk_pixbuf_fill(halves.get(), 0x0000ffff);
  capture_gtk::Picture right = capture_gtk::cut(halves, PixelRect{50, 0, 50, 50}).value();
  gdk_pixbuf_fill(right.get(), 0xff0000ff);
  const std::string png = capture_gtk::encode_png(halves.get()).value();

  struct Case {
    const char* name;
    PixelRect rect;
    bool ok;
    Rgb left_top;
  };
  const std::vector<Case> cases = {
      {"the whole picture", {0, 0, 100, 50}, true, testing_support::kBlue},
      {"the right half", {50, 0, 50, 50}, true, testing_support::kRed},
      {"one pixel in the corner", {99, 49, 1, 1}, true, testing_support::kRed},
      {"past the right edge", {60, 0, 50, 10}, false, {}},
      {"past the bottom edge", {0, 49, 1, 2}, false, {}},
      {"a negative offset", {-1, 0, 10, 10}, false, {}},
      {"empty", {10, 10, 0, 5}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shot = images.crop(png, c.rect);
    if (!c.ok) {
      ASSERT_FALSE(shot.has_value());
      EXPECT_NE(shot.error().find("is not inside"), std::string::npos) << shot.error();
      continue;
    }
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(shot->width, static_cast<std::uint32_t>(c.rect.width));
    EXPECT_EQ(shot->height, static_cast<std::uint32_t>(c.rect.height));
    const Decoded decoded = decode(shot->png);
    ASSERT_EQ(decoded.width, c.rect.width);
    ASSERT_EQ(decoded.height, c.rect.height);
    EXPECT_TRUE(near(decoded.at(0, 0), c.left_top));
  }

  auto small = images.shrink(png, 10);
  ASSERT_TRUE(small.has_value()) << small.error();
  const Decoded shrunk = decode(small->png);
  EXPECT_EQ(shrunk.width, 10);
  EXPECT_EQ(shrunk.height, 5);
  EXPECT_TRUE(near(shrunk.at(0, 2), testing_support::kBlue, 24));
  EXPECT_TRUE(near(shrunk.at(9, 2), testing_support::kRed, 24));
  auto thin = images.shrink(plain_png(400, 2, testing_support::kGreen, true), 1);
  ASSERT_TRUE(thin.has_value()) << thin.error();
  EXPECT_EQ(thin->width, 1u);
  EXPECT_EQ(thin->height, 1u);

  for (const std::string& bad : {std::string(), std::string("not a picture at all"), png.substr(0, 40)}) {
    auto refused = images.crop(bad, PixelRect{0, 0, 1, 1});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("not a readable PNG")) << refused.error();
  }
}

}  // namespace
}  // namespace orvex_native_views::gtk
