// Hidden tabs on the real GTK layer and WebKitGTK under the test's X server: a browser strip keeps
// its hidden members behind the shown one, not drawn by the stage, while their web views stay in
// their own mapped offscreen windows. There a hidden page still paints and runs its timers, so
// `tabs.capture` pictures a hidden tab's own page without bringing it on screen.
//
// The tabs' pages are served by a real nginx on 127.0.0.1, each a full page of its own colour with
// a black mark in its top left corner (so a picture of it is not one flat colour) and a counter that
// a timer moves on; a blank page is plain white.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/capture_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/tabs/capture.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/tests/display/tabs_stage.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/eventually.h"
#include "libs/testing/nginx.h"

namespace orvex_tabs::testing {
namespace {

namespace gtk_support = orvex_native_views::gtk::testing_support;
namespace capture_gtk = orvex_native_views::gtk::capture_gtk;
namespace capture = orvex_tabs::windows::tabs::capture;
namespace live = orvex_tabs::windows::tabs::live;
namespace ops = orvex_tabs::windows::tabs::ops;
namespace reg = orvex_windows::windows;
using gtk_support::Rgb;
using orvex_native_views::NativeView;
using orvex_wm_types::caller::Caller;

constexpr std::string_view kFramePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html, body { margin: 0; width: 100%; "
    "height: 100%; background: transparent; }</style></head><body></body></html>";

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kYellow{255, 255, 0};
constexpr orvex_desktop_chrome::WindowRect kHostRect{40, 40, 640, 420};

// A colour page ("<id> ready") with a 24 px black mark at its top left and `window.ticks`, which a
// timer moves on every 20 ms.
std::string ticking_page(std::string_view id, Rgb colour) {
  std::string page = gtk_support::colour_page(id, colour);
  const std::string extra =
      "<div style=\"position:fixed;left:0;top:0;width:24px;height:24px;background:#000\"></div>"
      "<script>window.ticks = 0; setInterval(() => { window.ticks += 1; }, 20);</script>";
  page.insert(page.rfind("</body>"), extra);
  return page;
}

// A PNG's pixels, as the layer's own decoder reads them.
struct Picture {
  int width = 0;
  int height = 0;
  capture_gtk::Picture pixels;
  Rgb at(int x, int y) const {
    const unsigned char* p = gdk_pixbuf_read_pixels(pixels.get()) + y * gdk_pixbuf_get_rowstride(pixels.get()) +
                             x * gdk_pixbuf_get_n_channels(pixels.get());
    return Rgb{p[0], p[1], p[2]};
  }
};

std::optional<Picture> decode(std::string_view png) {
  auto decoded = capture_gtk::decode_png(png);
  if (!decoded) return std::nullopt;
  return Picture{gdk_pixbuf_get_width(decoded->get()), gdk_pixbuf_get_height(decoded->get()), *decoded};
}

::testing::AssertionResult near(Rgb seen, Rgb wanted, int tolerance = 8) {
  if (std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
      std::abs(seen.b - wanted.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << seen << " is not " << wanted;
}

class OffscreenDisplayTest : public TabsStageTest {
 protected:
  void SetUp() override { set_up_registry(kFramePage); }

  void TearDown() override {
    // Builds hold the host and block on the main thread: they end first.
    EXPECT_TRUE(settled([] { return live::builds_running() == 0 && ops::promotions_running() == 0; }));
    tear_down_registry();
  }

  // The browser host "h" (red) showing itself, with the hidden tabs "p1" (green) and "p2" (blue),
  // each page served by nginx, and with `blank`, the hidden tab "p3" on a plain white page; built,
  // loaded and placed.
  void open_strip(bool blank = false) {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& [id, colour] : {std::pair{"h", gtk_support::kRed}, std::pair{"p1", gtk_support::kGreen},
                                     std::pair{"p2", gtk_support::kBlue}}) {
      std::ofstream(nginx_.root() / (std::string(id) + ".html"), std::ios::binary) << ticking_page(id, colour);
      pages.emplace_back(id, nginx_.url("/" + std::string(id) + ".html"));
    }
    std::vector<std::string> tabs{"p1", "p2"};
    if (blank) {
      std::ofstream(nginx_.root() / "p3.html", std::ios::binary) << gtk_support::colour_page("p3", gtk_support::kWhite);
      pages.emplace_back("p3", nginx_.url("/p3.html"));
      tabs.emplace_back("p3");
    }
    strip("h", pages, "h", kHostRect);
    ASSERT_NO_FATAL_FAILURE(build("h", tabs));
  }

  // Runs the task on the engine from another thread while this thread runs the loop. With
  // `real_time` the registry's clock keeps pace with the real one, so its waits (the flat
  // picture's retries) last as long as they would in the program. A task that never ends fails
  // the test: the clock then moves past every limit, so the worker can be joined.
  template <class T>
  std::optional<T> complete(orvex_engine::Task<T> task, bool real_time = false) {
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(orvex_engine::block_on(engine_, std::move(task)));
      done = true;
    });
    auto last = std::chrono::steady_clock::now();
    const bool ended = settled([&] {
      if (real_time) {
        const auto now = std::chrono::steady_clock::now();
        registry_.clock->advance(now - last);
        last = now;
      }
      return done.load();
    });
    if (!ended) {
      registry_.clock->advance(std::chrono::minutes(1));
      clock_->advance(std::chrono::minutes(1));
    }
    worker.join();
    EXPECT_TRUE(ended) << "the task did not end";
    return ended ? std::move(result) : std::nullopt;
  }

  // The script's value in the tab's page, through the registry's evaluation.
  std::optional<orvex_json::Value> eval(const std::string& id, std::string script) {
    std::optional<orvex_wm_types::error::Result<orvex_json::Value>> answer =
        complete(reg::eval_js_value(views_, reg::content_label(id), std::move(script)));
    if (!answer || !answer->has_value()) return std::nullopt;
    return std::move(**answer);
  }

  std::optional<std::int64_t> ticks(const std::string& id) {
    std::optional<orvex_json::Value> value = eval(id, "window.ticks");
    return value ? value->to_i64() : std::nullopt;
  }

  // Waits until the layer holds the hidden members' views hidden and below the shown one's.
  ::testing::AssertionResult kept_behind(const std::string& shown, const std::vector<std::string>& hidden) {
    std::vector<std::string> labels{reg::content_label(shown)};
    for (const std::string& id : hidden) labels.push_back(reg::content_label(id));
    std::map<std::string, NativeView> seen;
    const bool ok = settled([&] {
      seen = probe(labels);
      if (seen.size() != labels.size() || seen.at(labels[0]).hidden) return false;
      for (std::size_t i = 1; i < labels.size(); ++i) {
        const NativeView& view = seen.at(labels[i]);
        if (!view.hidden || view.order >= seen.at(labels[0]).order) return false;
      }
      return true;
    });
    if (ok) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "want " << labels[0] << " shown on top of hidden tabs; the layer has";
    for (const auto& [label, view] : seen) {
      failure << " " << label << (view.hidden ? " hidden" : " shown") << " at " << view.order;
    }
    return failure;
  }

  orvex_testing::Nginx nginx_;
};

// How a hidden tab is pictured.
enum class Via { Shoot, ConsoleCapture };

TEST_F(OffscreenDisplayTest, AHiddenTabIsPicturedInItsOwnColourWithoutShowingIt) {
  ASSERT_NO_FATAL_FAILURE(open_strip());
  ASSERT_TRUE(kept_behind("h", {"p1", "p2"}));

  struct Case {
    const char* name;
    std::string tab;
    Via via;
    std::optional<std::string> repaint;  // a script run in the hidden page first
    Rgb colour;
  };
  const Case cases[] = {
      {"p1 shot", "p1", Via::Shoot, std::nullopt, gtk_support::kGreen},
      {"p2 captured as the console", "p2", Via::ConsoleCapture, std::nullopt, gtk_support::kBlue},
      // A change made while the tab is hidden is painted: the picture is not one kept from before.
      {"p1 repainted while hidden", "p1", Via::ConsoleCapture,
       "document.body.style.background = 'rgb(255,255,0)'; true", kYellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.repaint) ASSERT_TRUE(eval(c.tab, *c.repaint).has_value());
    std::string png;
    if (c.via == Via::Shoot) {
      auto shot = complete(capture::shoot(*registry_.host, c.tab, std::nullopt));
      ASSERT_TRUE(shot.has_value());
      ASSERT_TRUE(shot->has_value()) << (*shot).error().message;
      EXPECT_FALSE((*shot)->uniform);
      png = std::move((*shot)->png);
    } else {
      capture::CaptureArgs args;
      args.tab_id = c.tab;
      auto answer = complete(capture::capture(*registry_.host, Caller::Console{}, std::move(args)));
      ASSERT_TRUE(answer.has_value());
      ASSERT_TRUE(answer->has_value()) << (*answer).error().message;
      const orvex_json::Value& reply = **answer;
      ASSERT_NE(reply.string_at("tabId"), nullptr);
      EXPECT_EQ(*reply.string_at("tabId"), c.tab);
      ASSERT_NE(reply.string_at("hostId"), nullptr);
      EXPECT_EQ(*reply.string_at("hostId"), "h");
      ASSERT_NE(reply.find("onScreen"), nullptr);
      EXPECT_FALSE(reply.find("onScreen")->as_bool());
      ASSERT_NE(reply.find("uniform"), nullptr);
      EXPECT_FALSE(reply.find("uniform")->as_bool());
      EXPECT_EQ(reply.find("note"), nullptr);
      ASSERT_NE(reply.string_at("png"), nullptr);
      auto bytes = orvex_text::base64_decode(*reply.string_at("png"));
      ASSERT_TRUE(bytes.has_value());
      png = std::move(*bytes);
    }
    const std::optional<Picture> picture = decode(png);
    ASSERT_TRUE(picture.has_value()) << "the capture is not a PNG";
    ASSERT_GT(picture->width, 100);
    ASSERT_GT(picture->height, 100);
    // The page's own colour and its mark, not the shown tab's red and not blank.
    EXPECT_TRUE(near(picture->at(picture->width / 2, picture->height / 2), c.colour));
    EXPECT_TRUE(near(picture->at(picture->width - 4, picture->height - 4), c.colour));
    EXPECT_TRUE(near(picture->at(4, 4), kBlack));
  }
  // Nothing was brought on screen: the host still shows itself, its tabs still behind it.
  EXPECT_TRUE(kept_behind("h", {"p1", "p2"}));
}

TEST_F(OffscreenDisplayTest, AHiddenTabsPageRunsItsTimers) {
  ASSERT_NO_FATAL_FAILURE(open_strip());
  ASSERT_TRUE(kept_behind("h", {"p1", "p2"}));
  for (const std::string tab : {"p1", "p2"}) {
    SCOPED_TRACE(tab);
    const std::optional<std::int64_t> first = ticks(tab);
    ASSERT_TRUE(first.has_value()) << "the page's counter could not be read";
    std::optional<std::int64_t> later;
    EXPECT_TRUE(orvex_testing::eventually([&] {
      later = ticks(tab);
      return later && *later > *first;
    })) << "the counter stayed at " << *first;
  }
  EXPECT_TRUE(kept_behind("h", {"p1", "p2"}));
}

TEST_F(OffscreenDisplayTest, ABlankHiddenTabIsUniformWithTheNoteAfterTheRetries) {
  ASSERT_NO_FATAL_FAILURE(open_strip(true));
  ASSERT_TRUE(kept_behind("h", {"p1", "p2", "p3"}));
  capture::CaptureArgs args;
  args.tab_id = "p3";
  const orvex_clock::SteadyTime started = registry_.clock->steady_now();
  auto answer = complete(capture::capture(*registry_.host, Caller::Console{}, std::move(args)), true);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << (*answer).error().message;
  const orvex_json::Value& reply = **answer;
  ASSERT_NE(reply.find("uniform"), nullptr);
  EXPECT_TRUE(reply.find("uniform")->as_bool());
  ASSERT_NE(reply.string_at("note"), nullptr);
  EXPECT_TRUE(reply.string_at("note")->starts_with("the page is one flat colour after 1500 ms"))
      << *reply.string_at("note");
  // The flat picture was taken again until the retries ran out, and it is the blank page's white.
  EXPECT_GE(registry_.clock->steady_now() - started, capture::kFlatLimit);
  ASSERT_NE(reply.string_at("png"), nullptr);
  auto bytes = orvex_text::base64_decode(*reply.string_at("png"));
  ASSERT_TRUE(bytes.has_value());
  const std::optional<Picture> picture = decode(*bytes);
  ASSERT_TRUE(picture.has_value());
  EXPECT_TRUE(near(picture->at(picture->width / 2, picture->height / 2), gtk_support::kWhite));
}

}  // namespace
}  // namespace orvex_tabs::testing
