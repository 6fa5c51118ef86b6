// The page annotation sync on the real GTK layer (GtkNativeViews with its GtkMainWindow, WebKitGTK
// views), with 20 browser windows at "about:blank" open throughout, in one run under an X display
// (NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build-bench/bin/bench_canvas_sync):
//   - one poll pass (`poll_once`) over 10 annotatable windows whose pages changed nothing (comment
//     mode on, the page's rev and key already seen), beside 10 bare status evaluations
//     (`eval_js_value` of the status script in the comment world) in the same views, one after the
//     other (goal: at most 1.2 times);
//   - filing a page list of 100 comments: the page-list evaluation and `file_list` (the store's
//     `apply_page` on a real store file of those 100), beside the same evaluation plus
//     `Store::apply_page` of the list already decoded (goal: at most 1.3 times). Every run flips the
//     comments' anchored flag in the page, so each filing rewrites the store.
// Each page carries a small comment layer of the bench's own in the comment world: `status()`
// answers comment mode on, no open comments, rev 1 and the page's resource key; `list()` answers
// the 100 comments (their uids those of the store) with the anchored flag the bench set.
//
// Both arms of a measure are spawned as engine tasks from the main thread and timed until the main
// thread saw them end; they alternate which goes first in each iteration. Counters: "ratio" the sum
// of ours over the sum of the bare arm, "ours_" and "bare_" their times in milliseconds.
//
// The set-up is windows_life_bench's (bench/windows_gtk_host.h).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "bench/windows_gtk_host.h"
#include "desktop/canvas/annotate.h"
#include "desktop/canvas/annotate_page.h"
#include "desktop/canvas/annotation_store.h"
#include "desktop/canvas/windows.h"
#include "desktop/windows/api.h"
#include "desktop/windows/page_scripts.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"

namespace {

namespace win = orvex_windows::windows;
namespace an = orvex_canvas::annotations;
namespace annotate = orvex_canvas::windows::annotate;
using orvex_bench::gtk::report;
using orvex_bench::gtk::seconds_since;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_host::host::Host;
using orvex_json::Value;
using World = orvex_bench::windows_gtk::World;
using orvex_canvas::windows::ContentWebview;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBench = "canvas sync bench";
constexpr int kWindows = 10;
constexpr int kItems = 100;
constexpr int kWarmup = 10;
constexpr int kIterations = 200;

World* g_world = nullptr;

template <class Done>
void loop_until(Done done) {
  orvex_bench::windows_gtk::loop_until(std::move(done), kBench);
}

// Spawns the task on the world's engine and runs the main context until it ended: its seconds.
double run(World& world, orvex_engine::Task<void> task, std::atomic<bool>& done) {
  done.store(false);
  const auto start = Clock::now();
  orvex_engine::spawn(world.engine, std::move(task));
  loop_until([&] { return done.load(); });
  return seconds_since(start);
}

orvex_engine::Task<void> evaluate_in_world(ContentWebview view, std::string script, bool* ok,
                                           std::atomic<bool>* done) {
  auto task = annotate::eval_value(std::move(view), std::move(script));
  auto answer = co_await std::move(task);
  *ok = answer.has_value();
  set_and_wake(*done);
}

// The page's comment layer of the bench in the comment world of the window's page.
std::string layer_script(const std::string& key) {
  return "var key = " + orvex_json::to_script_text(Value(key)) +
         "; window.__wmComment = { _a: false, _ids: [], enabled: function () { return true; }, "
         "status: function () { return { enabled: true, open: 0, rev: 1, key: key, href: location.href }; }, "
         "list: function () { var a = this._a; return this._ids.map(function (u, i) { return { id: i + 1, uid: u, "
         "selector: 'main > p:nth-of-type(' + (i + 1) + ')', label: 'Paragraph ' + (i + 1), text: 'A comment on "
         "paragraph ' + (i + 1) + ' that says what to change.', resolved: false, anchored: a, href: location.href }; "
         "}); }, removed: function () { return []; } }; return true;";
}

ContentWebview view_of(World& world, const std::string& id) {
  auto view = orvex_canvas::windows::get_content_webview(*world.host, id);
  if (!view) orvex_bench::windows_gtk::fail(kBench, "no content web view: " + view.error().message);
  return *view;
}

void evaluate_or_fail(World& world, const std::string& id, std::string script) {
  bool ok = false;
  std::atomic<bool> done{false};
  run(world, evaluate_in_world(view_of(world, id), std::move(script), &ok, &done), done);
  if (!ok) orvex_bench::windows_gtk::fail(kBench, "a set-up evaluation failed in " + id);
}

// The first `kWindows` windows settled at "about:blank", with comment mode on and the layer in.
std::vector<std::string> prepared_windows(World& world) {
  std::vector<std::string> ids(world.open_ids.begin(), world.open_ids.begin() + kWindows);
  for (const std::string& id : ids) {
    const std::string label = win::content_label(id);
    orvex_bench::windows_gtk::spin_until(
        [&] {
          WebKitWebView* view = world.views->view_for(label);
          if (view == nullptr || webkit_web_view_is_loading(view) != FALSE) return false;
          const char* uri = webkit_web_view_get_uri(view);
          return uri != nullptr && std::string_view(uri) == "about:blank";
        },
        kBench);
    {
      auto state = world.registry->lock();
      state->find(id)->comments.enabled = true;
    }
    auto target = annotate::target_of(*world.host, id, std::nullopt);
    if (!target) orvex_bench::windows_gtk::fail(kBench, "no target for " + id);
    evaluate_or_fail(world, id, layer_script(target->target.key));
  }
  return ids;
}

// ---- one poll pass, nothing changed ----

orvex_engine::Task<void> pass(std::shared_ptr<Host> host, std::atomic<bool>* done) {
  auto task = annotate::poll_once(std::move(host));
  co_await std::move(task);
  set_and_wake(*done);
}

orvex_engine::Task<void> bare_statuses(std::vector<ContentWebview> views, bool* ok,
                                       std::atomic<bool>* done) {
  *ok = true;
  for (ContentWebview& view : views) {
    auto task = orvex_windows::windows::eval_js_value(view.views, view.label, std::string(annotate::scripts::kStatus),
                                                      view.comment_world);
    auto answer = co_await std::move(task);
    *ok = *ok && answer.has_value() && answer->is_object();
  }
  set_and_wake(*done);
}

void BM_PollPassNothingChanged(benchmark::State& state) {
  World& world = *g_world;
  const std::vector<std::string> ids = prepared_windows(world);
  std::vector<ContentWebview> views;
  for (const std::string& id : ids) views.push_back(view_of(world, id));
  if (annotate::to_poll(*world.host).size() != ids.size()) {
    orvex_bench::fail(state, "the poll does not visit exactly the 10 prepared windows");
    return;
  }
  std::atomic<bool> done{false};
  bool ok = true;
  // The first pass files each page's (empty) list and remembers its rev; later passes find nothing.
  for (int i = 0; i < kWarmup; ++i) {
    run(world, pass(world.host, &done), done);
    run(world, bare_statuses(views, &ok, &done), done);
  }
  std::vector<double> ours, bare;
  orvex_bench::alternating(
      state, [&] { ours.push_back(run(world, pass(world.host, &done), done)); },
      [&] { bare.push_back(run(world, bare_statuses(views, &ok, &done), done)); });
  if (!ok) orvex_bench::fail(state, "a bare status evaluation failed");
  double ours_sum = 0, bare_sum = 0;
  for (double t : ours) ours_sum += t;
  for (double t : bare) bare_sum += t;
  state.counters["ratio"] = ours_sum / bare_sum;
  report(state, "ours_", ours);
  report(state, "bare_", bare);
}
BENCHMARK(BM_PollPassNothingChanged)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- filing a page list of 100 ----

orvex_engine::Task<void> filed(std::shared_ptr<Host> host, ContentWebview view, an::Target target,
                               bool* wrote, std::atomic<bool>* done) {
  auto listing = annotate::page_list(std::move(view));
  std::optional<annotate::PageList> listed = co_await std::move(listing);
  *wrote = listed && listed->items.size() == kItems && annotate::file_list(*host, target, listed->items, listed->removed);
  set_and_wake(*done);
}

orvex_engine::Task<void> applied(an::Store store, ContentWebview view, an::Target target,
                                 const std::vector<an::page::PageItem>* items, bool* wrote, std::atomic<bool>* done) {
  auto task = orvex_windows::windows::eval_js_value(view.views, view.label, std::string(annotate::scripts::kPageList),
                                                    view.comment_world);
  auto answer = co_await std::move(task);
  auto written = store.apply_page(target, *items, {});
  *wrote = answer.has_value() && written && *written;
  set_and_wake(*done);
}

void BM_FilingAListOf100(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = prepared_windows(world).front();
  const ContentWebview view = view_of(world, id);
  auto target = annotate::target_of(*world.host, id, std::nullopt);
  const an::Store store = an::Store::of(*world.host);
  (void)store.clear_resource(target->target.key);
  std::vector<std::string> uids;
  orvex_json::Array uid_values;
  for (int i = 0; i < kItems; ++i) {
    an::records::NewAnnotation n;
    n.anchor = an::Anchor{an::ElementAnchor{"main > p:nth-of-type(" + std::to_string(i + 1) + ")",
                                            "Paragraph " + std::to_string(i + 1), std::nullopt}};
    n.text = "A comment on paragraph " + std::to_string(i + 1) + " that says what to change.";
    auto added = store.add(target->target.key, "about:blank", n);
    if (!added) orvex_bench::windows_gtk::fail(kBench, "the store refused an annotation: " + added.error().message);
    uids.push_back(added->id);
    uid_values.push_back(Value(added->id));
  }
  evaluate_or_fail(world, id, "window.__wmComment._ids = " + orvex_json::to_script_text(Value(uid_values)) + "; return true;");
  // The decoded list of the bare arm, for each value of the anchored flag.
  std::vector<an::page::PageItem> decoded[2];
  for (int flag = 0; flag < 2; ++flag) {
    for (int i = 0; i < kItems; ++i) {
      an::page::PageItem item;
      item.id = static_cast<std::uint64_t>(i + 1);
      item.uid = uids[static_cast<std::size_t>(i)];
      item.anchored = flag == 1;
      decoded[flag].push_back(std::move(item));
    }
  }
  // The stored flag is `unanchored`; a page reporting anchored == unanchored flips it.
  bool unanchored = false;
  const auto set_page_flag = [&] {
    evaluate_or_fail(world, id, std::string("window.__wmComment._a = ") + (unanchored ? "true" : "false") +
                                    "; return true;");
  };
  std::atomic<bool> done{false};
  bool wrote = false;
  bool all_wrote = true;
  const auto ours_once = [&] {
    set_page_flag();
    const double took = run(world, filed(world.host, view, target->target, &wrote, &done), done);
    all_wrote = all_wrote && wrote;
    unanchored = !unanchored;
    return took;
  };
  const auto bare_once = [&] {
    set_page_flag();
    const double took =
        run(world, applied(store, view, target->target, &decoded[unanchored ? 1 : 0], &wrote, &done), done);
    all_wrote = all_wrote && wrote;
    unanchored = !unanchored;
    return took;
  };
  for (int i = 0; i < kWarmup; ++i) {
    (void)ours_once();
    (void)bare_once();
  }
  std::vector<double> ours, bare;
  orvex_bench::alternating(state, [&] { ours.push_back(ours_once()); }, [&] { bare.push_back(bare_once()); });
  if (!all_wrote) orvex_bench::fail(state, "a filing did not rewrite the store");
  double ours_sum = 0, bare_sum = 0;
  for (double t : ours) ours_sum += t;
  for (double t : bare) bare_sum += t;
  state.counters["ratio"] = ours_sum / bare_sum;
  report(state, "ours_", ours);
  report(state, "bare_", bare);
}
BENCHMARK(BM_FilingAListOf100)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-canvas-sync-home", [](const std::filesystem::path& home) {
    World world(home, kBench);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  });
}
