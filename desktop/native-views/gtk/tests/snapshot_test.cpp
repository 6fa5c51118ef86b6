// Snapshots of real WebKitGTK pages (PNG and JPEG, cut and scaled, flat or not) and captures of
// the test's X screen: displays and rectangles read from the root window, and areas the person
// chooses taken by ImageMagick's `import`.
#include "desktop/native-views/gtk/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/native-views/gtk/screen_grab.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"

namespace orvex_native_views::gtk {
namespace {

using orvex_native_views::snapshot::SnapshotFormat;
using orvex_native_views::snapshot::SnapshotOptions;
using orvex_native_views::snapshot::WebviewSnapshot;
using testing_support::Rgb;

// A decoded picture: its size and the colour at a point.
struct Picture {
  int width = 0;
  int height = 0;
  GdkPixbuf* pixbuf = nullptr;
  Rgb at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    return Rgb{p[0], p[1], p[2]};
  }
};

class DecodedPicture {
 public:
  explicit DecodedPicture(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pixbuf != nullptr) {
        picture_.pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
        picture_.width = gdk_pixbuf_get_width(pixbuf);
        picture_.height = gdk_pixbuf_get_height(pixbuf);
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  ~DecodedPicture() {
    if (picture_.pixbuf != nullptr) g_object_unref(picture_.pixbuf);
  }
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;
  const Picture* operator->() const { return &picture_; }
  bool ok() const { return picture_.pixbuf != nullptr; }

 private:
  Picture picture_;
};

bool near(Rgb a, Rgb b, int tolerance = 8) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Two halves: red on the left, green on the right.
constexpr const char* kHalves =
    "<!doctype html><html><head><title>halves ready</title><style>html,body{margin:0;height:100%}"
    "div{position:absolute;top:0;bottom:0;width:50%}</style></head><body>"
    "<div style='left:0;background:rgb(255,0,0)'></div><div style='left:50%;background:rgb(0,128,0)'></div>"
    "</body></html>";

class SnapshotTest : public testing_support::StageTest {
 protected:
  std::expected<WebviewSnapshot, std::string> snap(const std::string& label, const SnapshotOptions& options) {
    return run(snapshot::snapshot_webview(*views_, label, options));
  }

  // Runs `work` on a thread of its own while this thread runs the main loop.
  template <class T>
  T off_main(std::function<T()> work) {
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(work());
      done = true;
    });
    EXPECT_TRUE(until([&] { return done.load(); }));
    worker.join();
    return std::move(*result);
  }

  orvex_wm_types::error::Result<std::string> capture(const screen::Target& target,
                                                     screen::ProgramGrabber chosen = screen::ProgramGrabber()) {
    auto folder = screen::CaptureFolder::open(home_.path() / "captures");
    EXPECT_TRUE(folder.has_value());
    screen_grab::Grabber grabber(views_, std::move(chosen));
    std::function<orvex_wm_types::error::Result<std::string>()> work = [&] {
      return screen::capture(grabber, *folder, target);
    };
    return off_main(std::move(work));
  }

  // Where (x, y) of the stage is on the screen.
  std::pair<int, int> on_screen(int x, int y) const {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    return {ox + x, oy + y};
  }
};

TEST_F(SnapshotTest, APageOfOneColourComesBackAsAskedAndFlat) {
  add_colour("blue", testing_support::kBlue, Rect{0, 0, 400, 300});
  struct Case {
    std::string name;
    SnapshotOptions options;
    std::string mime;
    int width;
    int height;
  };
  auto options = [](std::optional<double> scale, std::optional<Rect> rect, SnapshotFormat format, double quality,
                    bool after) {
    SnapshotOptions o;
    o.scale = scale;
    o.rect = rect;
    o.format = format;
    o.quality = quality;
    o.after_screen_updates = after;
    return o;
  };
  const std::vector<Case> cases = {
      {"whole view", options(std::nullopt, std::nullopt, SnapshotFormat::Png, 0, false), "image/png", 400, 300},
      {"half width", options(0.5, std::nullopt, SnapshotFormat::Png, 0, false), "image/png", 200, 150},
      {"smallest scale", options(0.05, std::nullopt, SnapshotFormat::Png, 0, false), "image/png", 20, 15},
      {"jpeg", options(std::nullopt, std::nullopt, SnapshotFormat::Jpeg, 0.9, false), "image/jpeg", 400, 300},
      {"jpeg past the best quality", options(0.5, std::nullopt, SnapshotFormat::Jpeg, 3, false), "image/jpeg", 200,
       150},
      {"jpeg quality not a number", options(0.5, std::nullopt, SnapshotFormat::Jpeg, NAN, false), "image/jpeg", 200,
       150},
      {"a rect", options(std::nullopt, Rect{50, 40, 100, 60}, SnapshotFormat::Png, 0, false), "image/png", 100, 60},
      {"a rect at half width", options(0.5, Rect{50, 40, 100, 60}, SnapshotFormat::Png, 0, false), "image/png", 50,
       30},
      {"a rect over the edge", options(std::nullopt, Rect{350, 250, 100, 100}, SnapshotFormat::Png, 0, false),
       "image/png", 50, 50},
      {"after the next frame", options(0.5, std::nullopt, SnapshotFormat::Png, 0, true), "image/png", 200, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shot = snap("blue", c.options);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(shot->mime, c.mime);
    EXPECT_EQ(shot->width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(shot->height, static_cast<std::uint32_t>(c.height));
    EXPECT_TRUE(shot->flat);
    DecodedPicture picture(shot->bytes);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_TRUE(near(picture->at(0, 0), testing_support::kBlue)) << picture->at(0, 0);
    EXPECT_TRUE(near(picture->at(c.width - 1, c.height - 1), testing_support::kBlue));
  }
}

// Transparent views: PNG keeps the colour and its alpha (cairo holds them premultiplied), JPEG has
// no alpha and shows the colour over black.
TEST(SnapshotEncode, PngKeepsAlphaAndJpegShowsTheColourOverBlack) {
  struct Case {
    double r, g, b, a;
    bool jpeg;
    Rgb colour;
    int alpha;
    cairo_format_t format = CAIRO_FORMAT_ARGB32;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, 1, false, testing_support::kBlue, 255},
      {1, 0, 0, 0.5, false, testing_support::kRed, 128},
      {0, 0, 0, 0, false, Rgb{0, 0, 0}, 0},
      {1, 0, 0, 0.5, true, Rgb{128, 0, 0}, 255},
      // A picture without alpha (its fourth byte undefined) is opaque.
      {0, 0, 1, 1, false, testing_support::kBlue, 255, CAIRO_FORMAT_RGB24},
      {0, 0, 1, 1, true, testing_support::kBlue, 255, CAIRO_FORMAT_RGB24},
  };
  for (const Case& c : cases) {
    cairo_surface_t* surface = cairo_image_surface_create(c.format, 40, 20);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto encoded = snapshot::encode(surface, {}, 1, c.jpeg, 0.9);
    cairo_surface_destroy(surface);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    EXPECT_TRUE(encoded->flat);
    DecodedPicture picture(encoded->bytes);
    ASSERT_TRUE(picture.ok());
    EXPECT_TRUE(near(picture->at(10, 10), c.colour, 2)) << picture->at(10, 10) << " for alpha " << c.a;
    const int channels = gdk_pixbuf_get_n_channels(picture->pixbuf);
    const int alpha = channels == 4 ? gdk_pixbuf_get_pixels(picture->pixbuf)[3] : 255;
    EXPECT_NEAR(alpha, c.alpha, 1) << c.a;
  }
}

TEST_F(SnapshotTest, TwoColoursAreNotFlatAndARectOfOneIs) {
  write_page("halves.html", kHalves);
  ASSERT_TRUE(views_->add_child(spec("halves", "wm://ui/halves.html", Rect{0, 0, 400, 300})).has_value());
  ASSERT_TRUE(until([&] { return title("halves") == "halves ready"; }));
  struct Case {
    std::optional<Rect> rect;
    bool flat;
    Rgb colour;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, testing_support::kRed},
      {Rect{0, 0, 150, 300}, true, testing_support::kRed},
      {Rect{250, 10, 150, 100}, true, testing_support::kGreen},
  };
  for (const Case& c : cases) {
    SnapshotOptions options;
    options.rect = c.rect;
    auto shot = snap("halves", options);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(shot->flat, c.flat) << (c.rect ? c.rect->x : -1);
    DecodedPicture picture(shot->bytes);
    ASSERT_TRUE(picture.ok());
    EXPECT_TRUE(near(picture->at(0, 0), c.colour)) << picture->at(0, 0);
  }
}

TEST_F(SnapshotTest, ChangesMadeJustBeforeAreInThePicture) {
  add_colour("page", testing_support::kBlue, Rect{0, 0, 200, 200});
  const std::optional<EvalAnswer> changed =
      finish(views_->evaluate("page", "document.body.style.background = 'rgb(255, 0, 0)'; 1", std::nullopt,
                              Gesture::Without));
  ASSERT_TRUE(changed && *changed && **changed);
  for (const bool after : {true, false}) {
    SnapshotOptions options;
    options.after_screen_updates = after;
    auto shot = snap("page", options);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    DecodedPicture picture(shot->bytes);
    ASSERT_TRUE(picture.ok());
    EXPECT_TRUE(near(picture->at(100, 100), testing_support::kRed)) << picture->at(100, 100);
  }
}

// With `after_screen_updates` the picture is asked for only after the view painted a frame; an
// idle view paints none of its own.
TEST_F(SnapshotTest, AfterScreenUpdatesWaitsForAPaintedFrame) {
  add_colour("page", testing_support::kBlue, Rect{0, 0, 200, 200});
  GdkFrameClock* frames = gtk_widget_get_frame_clock(GTK_WIDGET(views_->view_for("page")));
  ASSERT_NE(frames, nullptr);
  struct Paints {
    int count = 0;
    static void painted(GdkFrameClock*, gpointer data) { ++static_cast<Paints*>(data)->count; }
  } paints;
  const gulong handler = g_signal_connect(frames, "after-paint", G_CALLBACK(Paints::painted), &paints);
  // Whatever was still due is painted first: the view is idle once a tenth of a second passes
  // without a paint (a loaded machine may paint late).
  const auto settle = [&] {
    for (int round = 0; round < 50; ++round) {
      paints.count = 0;
      const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < quiet_until) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (paints.count == 0) return true;
    }
    return false;
  };
  // How many frames were painted while a picture was taken, the view idle before.
  const auto painted_during = [&](bool after) {
    EXPECT_TRUE(settle()) << "the view kept painting";
    SnapshotOptions options;
    options.after_screen_updates = after;
    auto shot = snap("page", options);
    EXPECT_TRUE(shot.has_value()) << shot.error();
    return paints.count;
  };
  // Without the option nothing waits for a paint. A paint that a loaded machine delayed past the
  // quiet tenth of a second may still land during one picture, so a few are tried: one of them
  // must have been taken without a paint.
  int least = painted_during(false);
  for (int tries = 1; tries < 5 && least > 0; ++tries) least = std::min(least, painted_during(false));
  EXPECT_EQ(least, 0) << "every picture waited for a paint";
  EXPECT_GT(painted_during(true), 0);
  g_signal_handler_disconnect(frames, handler);
}

TEST_F(SnapshotTest, AViewThatIsMissingOrGoneOrMissedIsAnError) {
  EXPECT_EQ(snap("gone", {}).error(), "no webview labelled \"gone\"");
  add_colour("page", testing_support::kBlue, Rect{0, 0, 200, 200});
  SnapshotOptions off;
  off.rect = Rect{500, 500, 10, 10};
  EXPECT_EQ(snap("page", off).error(), "WebKit's snapshot has no pixels");
  SnapshotOptions tiny;
  tiny.scale = 0.01;
  EXPECT_EQ(snap("page", tiny).error(),
            "scale must be between 0.05 and 1 (a fraction of the view's width), got 0.01");
  // Closed before the main thread's step runs: no view; closed while WebKit paints it: an answer,
  // WebKit's failure or the picture it had made.
  for (const bool before : {true, false}) {
    snapshot::ViewsSource source(views_);
    auto [sender, receiver] = orvex_engine::one_shot<snapshot::Answer>();
    if (before) {
      views_->close("page");
      pump();
    }
    ASSERT_TRUE(source.take("page", {}, std::make_shared<snapshot::AnswerSlot>(std::move(sender))).has_value());
    if (!before) {
      // Only the step runs, asking WebKit for the picture; the toolkit's loop does not turn, so
      // WebKit's answer cannot come before the view closes.
      queue_.run_pending();
      views_->close("page");
    }
    auto waited = [&]() -> orvex_engine::Task<std::expected<snapshot::Answer, orvex_engine::OneShotEnd>> {
      co_return co_await receiver.wait(*clock_, std::nullopt);
    };
    auto got = run(waited());
    ASSERT_TRUE(got.has_value());
    if (before) {
      ASSERT_FALSE(got->has_value());
      EXPECT_EQ(got->error(), "the webview has no native view");
    } else if (!got->has_value()) {
      // WebKit may still hand over the picture it was already making; what it must not do is
      // leave the caller waiting, or fail with anything but its own error.
      EXPECT_TRUE(got->error().starts_with("WebKit could not snapshot: ")) << got->error();
    }
    if (!before) break;
    add_colour("page", testing_support::kBlue, Rect{0, 0, 200, 200});
  }
}

// A view closed while its snapshot waits for its next frame paints no more: the wait ends at its
// limit and the caller gets WebKit's answer, not a wait kept until the process ends.
TEST_F(SnapshotTest, AViewClosedWhileWaitingForAFrameStillAnswers) {
  add_colour("page", testing_support::kBlue, Rect{0, 0, 200, 200});
  snapshot::ViewsSource source(views_);
  auto [sender, receiver] = orvex_engine::one_shot<snapshot::Answer>();
  SnapshotOptions options;
  options.after_screen_updates = true;
  ASSERT_TRUE(source.take("page", options, std::make_shared<snapshot::AnswerSlot>(std::move(sender))).has_value());
  queue_.run_pending();  // the step starts waiting for the frame
  views_->close("page");
  queue_.run_pending();  // closed before the main loop turns again, so before any frame
  auto waited = [&]() -> orvex_engine::Task<std::expected<snapshot::Answer, orvex_engine::OneShotEnd>> {
    co_return co_await receiver.wait(*clock_, std::nullopt);
  };
  auto got = run(waited());
  ASSERT_TRUE(got.has_value()) << "no answer";
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(got->error().starts_with("WebKit could not snapshot: ")) << got->error();
}

TEST_F(SnapshotTest, ADisplayAndARectangleAreReadFromTheScreen) {
  add_colour("green", testing_support::kGreen, Rect{0, 0, 800, 600});
  ASSERT_TRUE(shows(400, 300, testing_support::kGreen));
  const auto [x, y] = on_screen(100, 100);

  auto whole = capture(screen::Target{screen::Display{1}});
  ASSERT_TRUE(whole.has_value()) << whole.error();
  DecodedPicture screen_picture(*whole);
  ASSERT_TRUE(screen_picture.ok());
  EXPECT_EQ(screen_picture->width, 1920);
  EXPECT_EQ(screen_picture->height, 1200);
  EXPECT_TRUE(near(screen_picture->at(x, y), testing_support::kGreen)) << screen_picture->at(x, y);

  auto part = capture(screen::Target{screen::Region{x, y, 300, 200}});
  ASSERT_TRUE(part.has_value()) << part.error();
  DecodedPicture part_picture(*part);
  ASSERT_TRUE(part_picture.ok());
  EXPECT_EQ(part_picture->width, 300);
  EXPECT_EQ(part_picture->height, 200);
  EXPECT_TRUE(near(part_picture->at(0, 0), testing_support::kGreen));
  EXPECT_TRUE(near(part_picture->at(299, 199), testing_support::kGreen));

  auto missing = capture(screen::Target{screen::Display{2}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), orvex_wm_types::error::ApiError("internal", "screen capture wrote nothing (no display 2)"));
  EXPECT_TRUE(std::filesystem::is_empty(home_.path() / "captures"));
}

// ImageMagick's `import` holds the X server while the person chooses, so no test program can click
// for them: only the choice that never comes is tried here.
TEST_F(SnapshotTest, AnAreaNotChosenInTimeIsCancelled) {
  add_colour("blue", testing_support::kBlue, Rect{0, 0, 800, 600});
  ASSERT_TRUE(shows(400, 300, testing_support::kBlue));

  for (const screen::Target& target : {screen::Target{screen::Window{}}, screen::Target{screen::Interactive{}}}) {
    // Nobody clicks: the program is stopped at its limit.
    auto unchosen = capture(target, screen::ProgramGrabber("import", std::chrono::seconds(1)));
    ASSERT_FALSE(unchosen.has_value());
    EXPECT_EQ(unchosen.error(), orvex_wm_types::error::ApiError("cancelled", "screen capture was cancelled"));
  }

  EXPECT_TRUE(std::filesystem::is_empty(home_.path() / "captures"));
}

}  // namespace
}  // namespace orvex_native_views::gtk
