// The browser computer tool in a browser window of the real GTK layer (WebKitGTK views, the page
// half injected as in the program) with 20 browser windows open (bench/windows_gtk_host.h), its
// page 1280 × 800 CSS pixels and served by nginx on this machine, acted on for a task (a member of
// its tab group, on a site of this machine), and the GIF export without a window, in one run under
// an X display (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-bench/bin/bench_browser_computer). Each
// pair alternates within each iteration; each click and each typing starts after 50 ms of quiet,
// as acting calls come seconds apart (an evaluation sent while the page still paints the last
// step waits for the paint); times in milliseconds.
//   - "screenshot" at scale 1 (the viewport read, the snapshot after the next paint, the image
//     store, the scratch file) beside a bare `snapshot::snapshot_webview` of the same content view
//     as PNG with the same options: goal "ratio_p95" at most 1.2 and "ours_p95_ms" at most 60;
//   - "left_click" at a point with an actionSummary (its caption and its record in the audit log
//     under the temporary HOME), no recording, through browser leaves that click as the desktop's
//     do, beside the bare seat click of the input subsystem at the same point: goal "ratio_p95" at
//     most 1.3 and "ours_p95_ms" at most 8;
//   - the GIF export of 100 frames of 640 × 400 (PNGs made by GdkPixbuf) by `gif_adapter::encode`
//     beside bare giflib writing the same frames quantised beforehand: goal "ratio_p95" at most 1.2
//     and "ours_p95_ms" at most 1500. "prepare_p50_ms" tells what the bare side's
//     preparation of the 100 frames takes on one thread (GdkPixbuf's decoding, giflib's quantising);
//   - "type" of 1,000 characters into a focused input: goal "ours_p95_ms" at most 10.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "bench/windows_gtk_host.h"
#include "desktop/browser/browser_parity/args.h"
#include "desktop/browser/browser_parity/computer.h"
#include "desktop/browser/browser_parity/gif_adapter.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/seams.h"
#include "desktop/computer-use/input/actions.h"
#include "desktop/native-views/snapshot.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/quiet_eval.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace {

namespace bp = orvex_browser::browser_parity;
namespace snapshot = orvex_native_views::snapshot;
namespace win = orvex_windows::windows;
using orvex_bench::gtk::fail_unless;
using orvex_bench::gtk::seconds_since;
using orvex_bench::windows_gtk::go;
using orvex_bench::windows_gtk::run;
using orvex_host::host::Host;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;
using World = orvex_bench::windows_gtk::World;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "browser computer bench";
constexpr int kWarmup = 5;
constexpr int kTabWidth = 1280;
constexpr int kTabHeight = 800;
constexpr int kMainWidth = 1900;
constexpr int kMainHeight = 1160;
// The page's button and input, in viewport CSS pixels.
constexpr double kButtonX = 1100;
constexpr double kButtonY = 140;
constexpr int kFrames = 100;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 400;
constexpr std::size_t kTyped = 1000;

World* g_world = nullptr;
std::string g_tab;  // the 1280 × 800 window, in the task's group, showing the page
const Caller kCaller = Caller::Task{"bench"};

// The browser leaves as the desktop wires their click: the input subsystem's click into the
// window, with the click's own options.
class SeatLeaves final : public orvex_browser::seams::BrowserLeaves {
 public:
  orvex_engine::Task<orvex_browser::seams::Result<Value>> input_click(Host& host, std::string tab_id,
                                                                      orvex_browser::seams::ClickInput click) override {
    return orvex_computer_use::input::click_in(host, std::move(tab_id), click.at.x, click.at.y,
                                               std::move(click.button), click.count, click.focus_first,
                                               click.require_trusted, std::move(click.mode));
  }
};

// A page that fills 1280 × 800 with cards of text and gradients, a button that counts its clicks
// and a text input.
std::string act_page() {
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>Act</title><style>"
      "html,body{margin:0;font:15px sans-serif;background:#f7f7f9;color:#222}"
      "header{height:56px;background:#2b5797;color:white;font-size:22px;padding:14px 24px;box-sizing:border-box}"
      "main{padding:12px 300px 12px 12px}"
      ".card{display:inline-block;vertical-align:top;width:200px;height:150px;margin:8px;border-radius:10px;"
      "background:linear-gradient(#6a11cb,#2575fc);color:white;padding:10px;box-sizing:border-box}"
      "#count{position:fixed;left:1000px;top:110px;width:200px;height:60px;font-size:18px}"
      "#q{position:fixed;left:1000px;top:200px;width:240px;height:32px}"
      "</style></head><body><header>Orders and notes</header><main>";
  for (int i = 0; i < 16; ++i) {
    page += "<div class=card><b>Card " + std::to_string(i) +
            "</b><p>The quick brown fox jumps over the lazy dog, and the order " + std::to_string(1000 + i) +
            " ships on time.</p></div>";
  }
  return page +
         "</main><button id=count onclick=\"window.clicks = (window.clicks || 0) + 1\">Count</button>"
         "<input id=q aria-label=Note></body></html>";
}

// The main window grown, then the window raised and grown by what its chrome takes, until its
// content view is 1280 × 800.
void fit(World& world, const std::string& id) {
  using orvex_bench::windows_gtk::fail;
  GtkWindow* main_window = GTK_WINDOW(world.views->main_window());
  gtk_window_resize(main_window, kMainWidth, kMainHeight);
  orvex_bench::windows_gtk::loop_until(
      [&] {
        win::remember_inner_size(*world.host);
        return win::window_inner_size(*world.host).first >= kMainWidth - 1;
      },
      kBench);
  const auto size = [&](double dw, double dh) {
    {
      auto state = world.registry->lock();
      for (orvex_desktop_model::WindowInfo& w : state->windows) {
        if (w.id != id) continue;
        w.rect = {40, 40, kTabWidth + dw, kTabHeight + dh};
        w.z = ++state->top_z;
      }
      state->focused = id;
    }
    win::apply_geometry(*world.host, id);
  };
  const auto content = [&] {
    const auto seen = world.probe({win::content_label(id)});
    if (seen.size() != 1) fail(kBench, "the window has no content view");
    return seen[0].hit;
  };
  // The layer places the view a while after the registry has the rect.
  const orvex_native_views::Rect before = content();
  size(0, 0);
  orvex_native_views::Rect placed = before;
  orvex_bench::windows_gtk::loop_until(
      [&] {
        placed = content();
        return placed.width != before.width;
      },
      kBench);
  size(kTabWidth - placed.width, kTabHeight - placed.height);
  orvex_bench::windows_gtk::loop_until(
      [&] {
        const auto seen = world.probe({win::content_label(id)});
        return seen.size() == 1 && seen[0].hit.width == kTabWidth && seen[0].hit.height == kTabHeight;
      },
      kBench);
}

// The value of a quiet evaluation in the window's page; none when it failed.
std::optional<Value> evaluate(World& world, const std::string& id, std::string script) {
  auto [answer, seconds] = run(world, orvex_windows::quiet_eval::browser(*world.host, id, std::move(script)));
  (void)seconds;
  if (!answer) return std::nullopt;
  const Value* value = answer->find("value");
  return value != nullptr ? std::optional<Value>(*value) : std::nullopt;
}

// The main loop turned for 50 ms, long enough for the page to paint what the last step changed:
// an evaluation sent while the page paints waits for it, and acting calls come seconds apart.
void settle() {
  const Clock::time_point start = Clock::now();
  while (seconds_since(start) < 0.05) {
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::uint64_t number_of(const std::optional<Value>& value) {
  return value && value->is_number() ? value->to_u64().value_or(0) : 0;
}

std::uint64_t member_number(const Value& answer, std::string_view key) {
  const Value* v = answer.find(key);
  return v != nullptr && v->is_number() ? v->to_u64().value_or(0) : 0;
}

std::string error_text(const orvex_wm_types::error::ApiError& error) { return error.code + ": " + error.message; }

orvex_engine::Task<std::expected<snapshot::WebviewSnapshot, std::string>> bare_snapshot(
    std::shared_ptr<snapshot::SnapshotSource> source, std::shared_ptr<const orvex_clock::Clock> clock,
    std::string label, snapshot::SnapshotOptions options) {
  co_return co_await snapshot::snapshot_webview(*source, *clock, std::move(label), options);
}

void BM_ScreenshotBesideBareSnapshot(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = g_tab;
  const std::shared_ptr<snapshot::SnapshotSource> source = world.views->snapshot_source();
  snapshot::SnapshotOptions options;
  options.scale = 1;
  options.format = snapshot::SnapshotFormat::Png;
  options.after_screen_updates = true;
  std::vector<double> ours;
  std::vector<double> bare;
  std::string failure;
  const auto shot = [&] {
    bp::args::ComputerArgs args;
    args.action = "screenshot";
    args.tab_id = bp::args::TabRef{id};
    auto [answer, seconds] = run(world, bp::computer::run(*world.host, kCaller, false, std::move(args)));
    if (!answer) {
      failure = error_text(answer.error());
    } else if (member_number(*answer, "width") != kTabWidth || member_number(*answer, "height") != kTabHeight) {
      failure = "not the whole tab: " + orvex_json::to_string(*answer).substr(0, 300);
    }
    return seconds;
  };
  const auto snap = [&] {
    auto [taken, seconds] = run(world, bare_snapshot(source, world.clock, win::content_label(id), options));
    if (!taken) {
      failure = "bare: " + taken.error();
    } else if (taken->width != kTabWidth || taken->bytes.empty()) {
      failure = "bare: " + std::to_string(taken->width) + " pixels wide";
    }
    return seconds;
  };
  for (int i = 0; i < kWarmup; ++i) shot(), snap();
  orvex_bench::alternating(state, [&] { ours.push_back(shot()); }, [&] { bare.push_back(snap()); });
  if (!failure.empty()) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), failure.c_str());
    orvex_bench::fail(state, "a screenshot failed");
    return;
  }
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_ScreenshotBesideBareSnapshot)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// The browser records in the audit log under the temporary HOME.
std::uint64_t audited_clicks(const std::filesystem::path& home) {
  std::ifstream log(home / ".orvex-desktop" / "audit.jsonl");
  std::uint64_t count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("\"kind\":\"browser\"") != std::string::npos && line.find("\"left_click\"") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

void BM_LeftClickBesideBareSeatClick(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = g_tab;
  fail_unless(state, evaluate(world, id, "window.clicks = 0; return 0").has_value(), "the page did not answer");
  const std::uint64_t audited_before = audited_clicks(world.home);
  std::vector<double> ours;
  std::vector<double> bare;
  std::string failure;
  std::uint64_t clicks = 0;
  const auto click = [&] {
    bp::args::ComputerArgs args;
    args.action = "left_click";
    args.tab_id = bp::args::TabRef{id};
    args.coordinate = bp::args::Point{kButtonX, kButtonY};
    args.action_summary = "Presses the Count button";
    settle();
    auto [answer, seconds] = run(world, bp::computer::run(*world.host, kCaller, false, std::move(args)));
    if (!answer) failure = error_text(answer.error());
    ++clicks;
    return seconds;
  };
  const auto seat = [&] {
    settle();
    auto [answer, seconds] = run(world, orvex_computer_use::input::click_in(*world.host, id, kButtonX, kButtonY, "left",
                                                                            1, false, false, "seat"));
    if (!answer) failure = "bare: " + error_text(answer.error());
    ++clicks;
    return seconds;
  };
  for (int i = 0; i < kWarmup; ++i) click(), seat();
  orvex_bench::alternating(state, [&] { ours.push_back(click()); }, [&] { bare.push_back(seat()); });
  // Every click of both sides reached the button.
  const std::uint64_t counted = number_of(evaluate(world, id, "return window.clicks"));
  if (failure.empty() && counted != clicks) {
    failure = std::to_string(counted) + " of " + std::to_string(clicks) + " clicks reached the button";
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), failure.c_str());
    orvex_bench::fail(state, "a click failed");
    return;
  }
  orvex_bench::gtk::report_pair(state, ours, bare);
  // Each of ours left its record in the audit log.
  state.counters["audited"] = static_cast<double>(audited_clicks(world.home) - audited_before);
}
BENCHMARK(BM_LeftClickBesideBareSeatClick)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TypeThousandCharacters(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = g_tab;
  std::string text;
  while (text.size() < kTyped) text += "the quick brown fox jumps over the lazy dog ";
  text.resize(kTyped);
  const std::string clear =
      "const e = document.getElementById('q'); e.value = ''; e.focus(); return document.activeElement === e";
  std::vector<double> ours;
  std::string failure;
  const auto type = [&] {
    const std::optional<Value> focused = evaluate(world, id, clear);
    if (!focused || !focused->is_bool() || !focused->as_bool()) failure = "the input did not take the focus";
    settle();
    bp::args::ComputerArgs args;
    args.action = "type";
    args.tab_id = bp::args::TabRef{id};
    args.text = text;
    args.action_summary = "Types the note into the note field";
    auto [answer, seconds] = run(world, bp::computer::run(*world.host, kCaller, false, std::move(args)));
    if (!answer) {
      failure = error_text(answer.error());
    } else if (member_number(*answer, "typed") != kTyped) {
      failure = "typed " + orvex_json::to_string(*answer).substr(0, 200);
    }
    return seconds;
  };
  for (int i = 0; i < kWarmup; ++i) type();
  for (auto _ : state) ours.push_back(type());
  const std::uint64_t length = number_of(evaluate(world, id, "return document.getElementById('q').value.length"));
  if (failure.empty() && length != kTyped) failure = "the input holds " + std::to_string(length) + " characters";
  if (!failure.empty()) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), failure.c_str());
    orvex_bench::fail(state, "typing failed");
    return;
  }
  orvex_bench::gtk::report(state, "ours_", ours);
}
BENCHMARK(BM_TypeThousandCharacters)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the GIF export ----

// Frame `n` of a recording as a screenshot at half scale looks: a header, a sidebar, cards with
// gradients, lines of grey text-like runs with soft edges, and a caption box that moves from frame
// to frame while the content scrolls.
std::string frame_png(int n) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kFrameWidth, kFrameHeight);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int scroll = (n * 7) % 120;
  for (int y = 0; y < kFrameHeight; ++y) {
    guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    const int page_y = y + scroll;
    for (int x = 0; x < kFrameWidth; ++x) {
      int r = 247;
      int g = 247;
      int b = 249;
      if (y < 28) {
        r = 43, g = 87, b = 151;
      } else if (x < 90) {
        r = g = b = 232;
        if ((page_y / 14) % 3 == 0 && x > 10 && x < 70) r = g = b = 150 + (x * 3) % 40;
      } else {
        const int cx = (x - 96) % 108;
        const int cy = (page_y - 34) % 86;
        if (x >= 96 && cx < 100 && cy >= 0 && cy < 76) {
          // A card: a vertical gradient, with lines of light text on it.
          r = 106 + (37 - 106) * cy / 76;
          g = 17 + (117 - 17) * cy / 76;
          b = 203 + (252 - 203) * cy / 76;
          const bool line = cy > 12 && (cy % 10) < 6 && cx > 6 && cx < 92;
          const unsigned word = static_cast<unsigned>(cx / 7 + (cy / 10) * 13 + (page_y / 86) * 31) * 2654435761U;
          if (line && (word >> 29) != 0) {
            const int soft = 160 + static_cast<int>((word >> 8) % 96);
            r = (r + soft) / 2 + 40;
            g = (g + soft) / 2 + 40;
            b = (b + soft) / 2 + 20;
          }
        }
      }
      // The caption box by the pointer.
      const int bx = 120 + (n * 13) % 400;
      const int by = 60 + (n * 5) % 300;
      if (x >= bx && x < bx + 110 && y >= by && y < by + 20) r = 30, g = 30, b = 30;
      row[x * 3] = static_cast<guchar>(std::min(r, 255));
      row[x * 3 + 1] = static_cast<guchar>(std::min(g, 255));
      row[x * 3 + 2] = static_cast<guchar>(std::min(b, 255));
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!saved) {
    std::fprintf(stderr, "%.*s: GdkPixbuf could not write a frame: %s\n", static_cast<int>(kBench.size()),
                 kBench.data(), error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return {};
  }
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

// giflib writing the quantised frames to `path`: looping for ever, each frame shown 0.7 s with
// its own palette, row by row.
bool bare_gif(const std::vector<bp::gif_adapter::Indexed>& frames, const std::filesystem::path& path) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  bool ok = true;
  EGifSetGifVersion(gif, true);
  ok = ok && EGifPutScreenDesc(gif, kFrameWidth, kFrameHeight, 8, 0, nullptr) != GIF_ERROR;
  const GifByteType loop[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
       EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_ERROR && EGifPutExtensionBlock(gif, 3, loop) != GIF_ERROR &&
       EGifPutExtensionTrailer(gif) != GIF_ERROR;
  const GifByteType control[] = {0, 70, 0, 0};
  for (const bp::gif_adapter::Indexed& frame : frames) {
    if (!ok) break;
    ColorMapObject* map = GifMakeMapObject(256, frame.colours.data());
    ok = map != nullptr && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR &&
         EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, map) != GIF_ERROR;
    if (map != nullptr) GifFreeMapObject(map);
    for (int y = 0; ok && y < frame.height; ++y) {
      ok = EGifPutLine(gif, const_cast<GifByteType*>(frame.pixels.data()) + static_cast<std::ptrdiff_t>(y) * frame.width,
                       frame.width) != GIF_ERROR;
    }
  }
  return EGifCloseFile(gif, &error) != GIF_ERROR && ok;
}

std::uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

void BM_GifExportBesideBareGiflib(benchmark::State& state) {
  const std::filesystem::path folder = g_world->home / "gifs";
  std::vector<std::string> pngs;
  for (int n = 0; n < kFrames; ++n) pngs.push_back(frame_png(n));
  // Our own decoding and quantising, one frame after another, prepares the bare side's frames.
  const auto prepare = [&pngs](std::vector<bp::gif_adapter::Indexed>& out) {
    out.clear();
    for (const std::string& png : pngs) {
      Result<bp::gif_adapter::Indexed> frame = bp::gif_adapter::indexed(png);
      if (!frame) return false;
      out.push_back(std::move(*frame));
    }
    return true;
  };
  std::vector<bp::gif_adapter::Indexed> frames;
  if (!prepare(frames)) {
    orvex_bench::fail(state, "a frame could not be quantised");
    return;
  }
  std::vector<double> ours;
  std::vector<double> bare;
  std::vector<double> preparing;
  std::string failure;
  const auto encode = [&] {
    const Clock::time_point start = Clock::now();
    Result<std::filesystem::path> written = bp::gif_adapter::encode(pngs, folder / "ours.gif", 0.7);
    const double seconds = seconds_since(start);
    if (!written) failure = error_text(written.error());
    return seconds;
  };
  const auto write = [&] {
    const Clock::time_point start = Clock::now();
    const bool ok = bare_gif(frames, folder / "bare.gif");
    const double seconds = seconds_since(start);
    if (!ok) failure = "giflib could not write the bare GIF";
    return seconds;
  };
  std::filesystem::create_directories(folder);
  encode(), write();
  orvex_bench::alternating(
      state, [&] { ours.push_back(encode()); }, [&] { bare.push_back(write()); },
      [&] {
        std::vector<bp::gif_adapter::Indexed> again;
        const Clock::time_point start = Clock::now();
        (void)prepare(again);
        preparing.push_back(seconds_since(start));
      });
  if (!failure.empty()) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBench.size()), kBench.data(), failure.c_str());
    orvex_bench::fail(state, "a GIF was not written");
    return;
  }
  orvex_bench::gtk::report_pair(state, ours, bare);
  state.counters["prepare_p50_ms"] = orvex_bench::gtk::percentile(preparing, 0.5) * 1e3;
  state.counters["ours_kb"] = static_cast<double>(size_of(folder / "ours.gif")) / 1024;
  state.counters["bare_kb"] = static_cast<double>(size_of(folder / "bare.gif")) / 1024;
}
BENCHMARK(BM_GifExportBesideBareGiflib)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-browser-computer-home", [](const std::filesystem::path& home) {
    // The screenshots' scratch files go with the temporary HOME.
    orvex_testing::SavedEnv saved{"TMPDIR"};
    std::filesystem::create_directories(home / "tmp");
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    orvex_testing::Nginx nginx;
    orvex_testing::write_file(nginx.root() / "act.html", act_page());
    World world(home, kBench);
    bp::State state;
    world.host->put_state(state);
    orvex_browser::seams::Leaves leaves{std::make_shared<SeatLeaves>()};
    world.host->put_state(leaves);
    g_world = &world;
    g_tab = world.open_ids[0];
    fit(world, g_tab);
    if (!go(world, g_tab, nginx.url("/act.html"))) orvex_bench::windows_gtk::fail(kBench, "the page did not load");
    bp::group::own(*world.host, kCaller, g_tab);
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
