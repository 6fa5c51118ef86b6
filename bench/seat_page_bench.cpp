// A seat's page on the real GTK layer (WebKitGTK views) with 20 browser windows open
// (bench/windows_gtk_host.h), in one run under an X display
// (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-bench/bin/bench_seat_page), on pages served by nginx.
// A lease is held on one window; each pair alternates which goes first; times in milliseconds.
//   - eval: a seat script's round trip in the "orvex-seat" world (`world::eval`: the parked-dialog
//     looks around the evaluation) beside the bare evaluation without a gesture in a named world of
//     the native layer: goal "ratio_p95" at most 1.2 and "ours_p95_ms" at most 3;
//   - snapshot: "seat.snapshot" of a 1280×800 page as JPEG at 0.4 (the page's metrics, the picture,
//     the scale remembered, the audit line) beside the native snapshot of the same view with the
//     same options: goal "ratio_p95" at most 1.2 and "ours_p95_ms" at most 80;
//   - touch: the person's press on a leased window the seat opened itself, from the watch's sink
//     to the lease paused: goal "ours_p95_ms" at most 2;
//   - read: a tree read of a page of 2,000 elements in the seat world: goal "ours_p95_ms" at most
//     30;
//   - clicks: "seat.act" of 20 clicks on a button (the right button, so that no click waits for the
//     page to settle: what is timed is the batch's own work) beside 20 bare evaluations of the same
//     click script in a named world of the native layer: goal "ratio_p95" at most 1.3 and
//     "ours_p95_ms" at most 60;
//   - typing: "seat.act" typing 1,000 characters into a field: goal "ours_p95_ms" at most 15;
//   - open: "seat.open" of a coding agent to its first settled page beside opening the same private
//     owned window and waiting for its page's title: goal "ratio_p95" at most 1.2.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/percentile.h"
#include "bench/windows_gtk_host.h"
#include "desktop/computer-use/gtk/seat_views_gtk.h"
#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/entry.h"
#include "desktop/computer-use/seat/read.h"
#include "desktop/computer-use/seat/snap.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/computer-use/input/light.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/native-views/gtk/seat_pages.h"
#include "desktop/native-views/snapshot.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/owned.h"
#include "desktop/host/loopback.h"
#include "desktop/settings/store.h"
#include "desktop/windows/windows.h"
#include "libs/testing/nginx.h"

namespace {

namespace seat = orvex_computer_use::seat;
using orvex_bench::gtk::fail_unless;
using orvex_bench::windows_gtk::go;
using orvex_bench::windows_gtk::run;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using World = orvex_bench::windows_gtk::World;

constexpr std::string_view kBench = "seat page bench";
constexpr int kWarmup = 5;
const Caller kRuza = Caller::Task{"seat-page-bench"};

World* g_world = nullptr;
orvex_testing::Nginx* g_nginx = nullptr;

std::string tree_page() {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tree</title></head><body><main>";
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    page += "<section><h3>Part " + n + "</h3><p>Text of part " + n + "</p><button>Do " + n + "</button></section>";
  }
  return page + "</main></body></html>";
}

std::string form_page() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Form</title></head><body style=\"margin:0\">"
         "<button id=go style=\"position:absolute;left:10px;top:10px;width:100px;height:30px\">Go</button>"
         "<input id=name style=\"position:absolute;left:10px;top:60px;width:300px\"></body></html>";
}

std::string wide_page() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Wide</title><style>body{margin:0;"
         "background:linear-gradient(90deg,#d33,#33d)}</style></head><body><h1>A wide page</h1></body></html>";
}

// The assistant's active lease on the window, granted as the person would.
std::string hold(const std::string& window) {
  auto book = seat::lease::book();
  const seat::lease::Seat ruza{"system", "Ruza", std::nullopt};
  auto admitted = book->admit(ruza, window, std::nullopt, false, 0, book->now_ms());
  const std::string id = std::get<seat::lease::admission::Asking>(admitted).id;
  (void)book->activate(id, seat::lease::Grant::session, book->now_ms());
  return id;
}

seat::lease::Lease lease_of(const std::string& id) { return seat::lease::book()->get(id).value(); }

// A browser window opened after the seat pages were installed, so that its page can be seated.
std::string fresh_window() { return g_world->open_browser().id; }

// Runs both sides once per iteration, alternating which goes first, and reports the pair: each side
// answers its time in seconds, or none when it failed; the first `kWarmup` rounds are not kept.
template <class Ours, class Bare>
void paired_rounds(benchmark::State& state, Ours&& ours_side, Bare&& bare_side) {
  std::vector<double> ours;
  std::vector<double> bare;
  int round = 0;
  bool seat_first = true;
  for (auto _ : state) {
    const bool kept = round++ >= kWarmup;
    orvex_bench::run_alternating(
        seat_first,
        [&] {
          if (std::optional<double> seconds = ours_side(); seconds && kept) ours.push_back(*seconds);
        },
        [&] {
          if (std::optional<double> seconds = bare_side(); seconds && kept) bare.push_back(*seconds);
        });
  }
  orvex_bench::gtk::report_pair(state, ours, bare);
}

void BM_EvalBesideBareNamedWorld(benchmark::State& state) {
  World& world = *g_world;
  const std::string window = fresh_window();
  fail_unless(state, go(world, window, g_nginx->url("/wide.html")), "the page did not load");
  const std::string id = hold(window);
  auto [page, prepared] = run(world, seat::world::page(*world.host, lease_of(id), std::nullopt));
  (void)prepared;
  if (!page) {
    orvex_bench::fail(state, page.error().message.c_str());
    return;
  }
  paired_rounds(
      state,
      [&]() -> std::optional<double> {
        auto [ran, seconds] = run(world, seat::world::eval(*page, "return document.title;"));
        return ran ? std::optional<double>(seconds) : std::nullopt;
      },
      [&]() -> std::optional<double> {
        auto [ran, seconds] = run(world, world.views->evaluate(page->label, "return document.title;",
                                                               std::string("bench-world"),
                                                               orvex_native_views::Gesture::Without));
        return ran ? std::optional<double>(seconds) : std::nullopt;
      });
  (void)seat::api::end_one(*world.host, id, seat::lease::EndReason::released);
}
BENCHMARK(BM_EvalBesideBareNamedWorld)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_SnapshotBesideBareSnapshot(benchmark::State& state) {
  World& world = *g_world;
  const std::string window = fresh_window();
  (void)orvex_windows::windows::resize_window(*world.host, window, 1280, 840);
  fail_unless(state, go(world, window, g_nginx->url("/wide.html")), "the page did not load");
  const std::string id = hold(window);
  const Value args(orvex_json::Object{{"leaseId", Value(id)}});
  auto source = world.views->snapshot_source();
  double scale = 1;
  paired_rounds(
      state,
      [&]() -> std::optional<double> {
        auto [shot, seconds] = run(world, seat::dispatch(*world.host, kRuza, "seat.snapshot", args));
        if (!shot) {
          orvex_bench::fail(state, shot.error().message.c_str());
          return std::nullopt;
        }
        scale = shot->find("scale")->to_f64().value_or(1);
        return seconds;
      },
      [&]() -> std::optional<double> {
        orvex_native_views::snapshot::SnapshotOptions options;
        options.scale = scale;
        options.format = orvex_native_views::snapshot::SnapshotFormat::Jpeg;
        options.quality = seat::snap::kJpegQuality;
        options.after_screen_updates = true;
        auto [shot, seconds] = run(world, orvex_native_views::snapshot::snapshot_webview(
                                              *source, *world.clock, orvex_windows::windows::content_label(window),
                                              options));
        return shot ? std::optional<double>(seconds) : std::nullopt;
      });
  (void)seat::api::end_one(*world.host, id, seat::lease::EndReason::released);
}
BENCHMARK(BM_SnapshotBesideBareSnapshot)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_PersonsTouchPausesTheLease(benchmark::State& state) {
  World& world = *g_world;
  const std::string window = world.open_ids[2];
  fail_unless(state, orvex_windows::opening::record_owner(*world.host, "agent:system", window).has_value(),
              "the window could not be given to the seat");
  std::vector<double> ours;
  for (auto _ : state) {
    const std::string id = hold(window);
    const auto start = orvex_bench::windows_gtk::Clock::now();
    seat::watch::person_touched(*world.host, window, seat::watch::Touch::press);
    const double seconds = orvex_bench::gtk::seconds_since(start);
    if (lease_of(id).state != seat::lease::LeaseState::paused) {
      orvex_bench::fail(state, "the person's press did not pause the lease");
      return;
    }
    ours.push_back(seconds);
    (void)seat::api::end_one(*world.host, id, seat::lease::EndReason::released);
  }
  orvex_bench::gtk::report(state, "ours_", ours);
}
BENCHMARK(BM_PersonsTouchPausesTheLease)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ReadATreeOfTwoThousand(benchmark::State& state) {
  World& world = *g_world;
  const std::string window = fresh_window();
  fail_unless(state, go(world, window, g_nginx->url("/tree.html")), "the page did not load");
  const std::string id = hold(window);
  auto [page, prepared] = run(world, seat::world::page(*world.host, lease_of(id), std::nullopt));
  (void)prepared;
  if (!page) {
    orvex_bench::fail(state, page.error().message.c_str());
    return;
  }
  // The first look puts the world's script into the document loaded before the world existed.
  seat::act::Ctx ctx;
  ctx.host = world.host.get();
  ctx.lease = lease_of(id);
  ctx.page = *page;
  ctx.tab = window;
  auto [looked, look_seconds] = run(world, seat::act::look(ctx));
  (void)look_seconds;
  if (!looked) {
    orvex_bench::fail(state, looked.error().message.c_str());
    return;
  }
  seat::read::Tree tree;
  tree.max_chars = seat::read::kMostChars;
  const seat::read::Spec spec{tree};
  std::vector<double> ours;
  int round = 0;
  for (auto _ : state) {
    auto [read, seconds] = run(world, seat::read::read_page(*page, looked->first, spec));
    if (!read) {
      orvex_bench::fail(state, read.error().message.c_str());
      return;
    }
    if (round++ >= kWarmup) ours.push_back(seconds);
  }
  (void)seat::api::end_one(*world.host, id, seat::lease::EndReason::released);
  orvex_bench::gtk::report(state, "ours_", ours);
}
BENCHMARK(BM_ReadATreeOfTwoThousand)->Iterations(30)->Unit(benchmark::kMillisecond);

// A "seat.act" call on the lease, with its answer's errors as the bench's.
Value act_args(const std::string& id, const std::string& actions) {
  return orvex_json::read(R"({"leaseId":")" + id + R"(","actionSummary":"bench","actions":)" + actions + "}").value();
}

void BM_TwentyClicksBesideTwentyBareEvaluations(benchmark::State& state) {
  World& world = *g_world;
  const std::string window = fresh_window();
  fail_unless(state, go(world, window, g_nginx->url("/form.html")), "the page did not load");
  const std::string id = hold(window);
  std::string clicks = "[";
  for (int i = 0; i < 20; ++i) clicks += std::string(i > 0 ? "," : "") + R"({"click":{"x":60,"y":25},"button":"right"})";
  const Value args = act_args(id, clicks + "]");
  const std::string label = orvex_windows::windows::content_label(window);
  const std::string script =
      orvex_computer_use::input::light::pointer_js("click", "right", 1, orvex_computer_use::input::light::Point{60, 25});
  paired_rounds(
      state,
      [&]() -> std::optional<double> {
        auto [acted, seconds] = run(world, seat::dispatch(*world.host, kRuza, "seat.act", args));
        if (!acted || acted->find("stopped") != nullptr) {
          orvex_bench::fail(state, acted ? orvex_json::to_string(*acted).c_str() : acted.error().message.c_str());
          return std::nullopt;
        }
        return seconds;
      },
      [&]() -> std::optional<double> {
        const auto start = orvex_bench::windows_gtk::Clock::now();
        for (int i = 0; i < 20; ++i) {
          auto [ran, seconds] = run(world, world.views->evaluate(label, "return " + script + ";",
                                                                 std::string("bench-world"),
                                                                 orvex_native_views::Gesture::Without));
          (void)seconds;
          if (!ran) return std::nullopt;
        }
        return orvex_bench::gtk::seconds_since(start);
      });
  (void)seat::api::end_one(*world.host, id, seat::lease::EndReason::released);
}
BENCHMARK(BM_TwentyClicksBesideTwentyBareEvaluations)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_TypeAThousandCharacters(benchmark::State& state) {
  World& world = *g_world;
  const std::string window = fresh_window();
  fail_unless(state, go(world, window, g_nginx->url("/form.html")), "the page did not load");
  const std::string id = hold(window);
  const Value args = act_args(id, R"([{"type":")" + std::string(1000, 'x') + R"(","into":{"x":100,"y":70}}])");
  const std::string label = orvex_windows::windows::content_label(window);
  std::vector<double> ours;
  int round = 0;
  for (auto _ : state) {
    auto [acted, seconds] = run(world, seat::dispatch(*world.host, kRuza, "seat.act", args));
    if (!acted) {
      orvex_bench::fail(state, acted.error().message.c_str());
      return;
    }
    if (round++ >= kWarmup) ours.push_back(seconds);
    (void)run(world, world.views->evaluate(label, "document.getElementById('name').value = ''; return 0;", std::nullopt,
                                           orvex_native_views::Gesture::Without));
  }
  (void)seat::api::end_one(*world.host, id, seat::lease::EndReason::released);
  orvex_bench::gtk::report(state, "ours_", ours);
}
BENCHMARK(BM_TypeAThousandCharacters)->Iterations(30)->Unit(benchmark::kMillisecond);

// The agent's own window, for the open bench: a package window of the agent in a workspace.
void agents_window(World& world) {
  (void)world.settings->update([](orvex_settings::settings::Settings& s) {
    orvex_desktop_model::Workspace ws;
    ws.id = "ws-bench";
    ws.name = "Bench";
    s.workspaces = {ws};
    s.active_workspace = "ws-bench";
  });
  const std::string id = world.add_record(orvex_desktop_model::WindowKind::App).id;
  auto state = world.registry->lock();
  orvex_desktop_model::WindowInfo* record = state->find(id);
  record->app_id = "pkg";
  record->agent = "bencher";
  record->workspace_id = "ws-bench";
}

bool page_titled(World& world, const std::string& window, std::string_view want) {
  return orvex_bench::windows_gtk::shows_title(world.views->view_for(orvex_windows::windows::content_label(window)),
                                               want);
}

void BM_OpenBesideOwnedOpen(benchmark::State& state) {
  World& world = *g_world;
  agents_window(world);
  // The program's own listener port: with the own ports known, nginx's loopback port may be opened.
  orvex_host::loopback::note_own_port(1);
  const Caller agent = Caller::Agent{"pkg", "bencher"};
  const std::string url = g_nginx->url("/form.html");
  const Value args(orvex_json::Object{{"url", Value(url)}});
  const auto open = [](World& w, std::string at) -> orvex_engine::Task<std::expected<Value, orvex_wm_types::error::ApiError>> {
    co_return co_await orvex_engine::blocking([&w, &at] {
      return orvex_windows::opening::owned_browser::open_owned_browser(
          *w.host, "agent:bencher", at, {.workspace = std::string("ws-bench"), .is_private = true, .activate = false});
    });
  };
  paired_rounds(
      state,
      [&]() -> std::optional<double> {
        auto [opened, seconds] = run(world, seat::dispatch(*world.host, agent, "seat.open", args));
        if (!opened) {
          orvex_bench::fail(state, opened.error().message.c_str());
          return std::nullopt;
        }
        const std::string window = *opened->string_at("windowId");
        (void)run(world, seat::dispatch(*world.host, agent, "seat.release",
                                        Value(orvex_json::Object{{"leaseId", *opened->find("leaseId")},
                                                                 {"close", Value(true)}})));
        orvex_bench::windows_gtk::loop_until([&] { return world.registry->lock()->find(window) == nullptr; }, kBench);
        return seconds;
      },
      [&]() -> std::optional<double> {
        const auto start = orvex_bench::windows_gtk::Clock::now();
        auto [made, seconds] = run(world, open(world, url));
        (void)seconds;
        if (!made) {
          orvex_bench::fail(state, made.error().message.c_str());
          return std::nullopt;
        }
        const std::string window = *made->string_at("windowId");
        orvex_bench::windows_gtk::loop_until([&] { return page_titled(world, window, "Form"); }, kBench);
        const double took = orvex_bench::gtk::seconds_since(start);
        world.close(window);
        return took;
      });
}
BENCHMARK(BM_OpenBesideOwnedOpen)->Iterations(25)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-seat-page-home", [](const std::filesystem::path& home) {
    orvex_testing::Nginx nginx;
    orvex_testing::write_file(nginx.root() / "tree.html", tree_page());
    orvex_testing::write_file(nginx.root() / "wide.html", wide_page());
    orvex_testing::write_file(nginx.root() / "form.html", form_page());
    g_nginx = &nginx;
    World world(home, kBench);
    seat::lease::shared_book().use_clock(world.clock);
    seat::world::NativeSeat native{std::make_shared<orvex_computer_use::gtk::GtkSeatViews>(
        world.views, orvex_native_views::gtk::GtkSeatPages::install(*world.views, {}))};
    world.host->put_state(native);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
    g_nginx = nullptr;
  });
}
