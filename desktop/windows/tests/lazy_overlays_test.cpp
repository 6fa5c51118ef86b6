// The lazy overlays and the furniture: where each overlay is first made and from which page, a
// creation asked for on the main thread handed to one worker that brings the overlay to its
// panel's state, pre-warming once and one overlay at a time, the delayed "open" event to a page
// made after its panel opened, and the furniture made exactly once, after the first frame or at
// the 45 s fallback. Time is the registry's clock, moved by the tests once the code waits on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/native-views/speakers.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/watched_clock.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_native_views::Rect;
using orvex_testing::eventually;
namespace win = orvex_windows::windows;
namespace lazy = orvex_windows::windows::lazy_overlays;
namespace furniture = orvex_windows::windows::furniture;

using Strings = std::vector<std::string>;

// Speaker choice that answers `switched` and keeps the labels it was asked for.
class AnsweringSpeakers final : public orvex_native_views::speakers::Speakers {
 public:
  explicit AnsweringSpeakers(Strings switched) : switched_(std::move(switched)) {}
  std::vector<std::string> enable_for(std::string_view label) override {
    std::lock_guard lock(mu_);
    labels_.emplace_back(label);
    return switched_;
  }
  void route_media(std::vector<std::string>, std::string) override {}
  Strings labels() const {
    std::lock_guard lock(mu_);
    return labels_;
  }

 private:
  mutable std::mutex mu_;
  Strings switched_;
  Strings labels_;
};

// Runs `f` on a thread that is not the main thread, and waits for it.
template <class F>
void on_worker(F&& f) {
  std::thread worker(std::forward<F>(f));
  worker.join();
}

// The thread this test process counts as its main thread: marked on first use and alive until the
// process ends, so that no later thread takes its id and every other thread (the tests' own
// included) stays off the main thread. Runs one job at a time and answers what it returned.
class MarkedMain {
 public:
  static MarkedMain& get() {
    static MarkedMain* const main = new MarkedMain();  // never ends
    return *main;
  }
  // Whether marking took: false when another thread of the process was marked first.
  bool marked() const { return marked_.get(); }

  template <class F>
  auto run(F job) -> decltype(job()) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.emplace_back([&task] { task(); });
    }
    cv_.notify_one();
    return done.get();
  }

 private:
  MarkedMain() {
    std::promise<bool> marked;
    marked_ = marked.get_future().share();
    std::thread([this, marked = std::move(marked)]() mutable {
      orvex_telemetry::perf::inflight::mark_main_thread();
      marked.set_value(orvex_telemetry::perf::inflight::on_main_thread());
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.erase(jobs_.begin());
        }
        job();
      }
    }).detach();
  }

  std::shared_future<bool> marked_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> jobs_;  // guarded by mu_
};

// The fixture with an application handle, an engine of its own and the registry on a clock that
// tells when the code waits on it. Every task of
// the module ends before the engine goes; the process-wide flags start cleared.
struct Overlays {
  Fixture f;
  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
  orvex_engine::Engine engine;

  explicit Overlays(std::size_t blocking_threads = 2) : engine(2, blocking_threads, blocking_threads) {
    // The host's registry state is the fixture's `registry` member: this swaps the registry in.
    f.registry = win::WindowRegistry::create(clock, &f.main_queue);
    lazy::reset_for_tests();
    furniture::reset_for_tests();
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    EXPECT_TRUE(MarkedMain::get().marked()) << "another thread of the process was marked main first";
    (void)orvex_testing::captured_log().take();
  }
  ~Overlays() {
    EXPECT_TRUE(eventually([] { return lazy::tasks_running() == 0 && furniture::tasks_running() == 0; }));
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
    f.main_queue.run_pending();
    lazy::reset_for_tests();
    furniture::reset_for_tests();
  }
  Overlays(const Overlays&) = delete;
  Overlays& operator=(const Overlays&) = delete;

  // A view made outside the module, as by an earlier creation.
  bool add_view(std::string label) {
    orvex_native_views::ViewSpec spec;
    spec.label = std::move(label);
    return f.fake_views->add_child(spec).has_value();
  }
  bool main_thread_is_this_one() const { return orvex_telemetry::perf::inflight::on_main_thread(); }
  // `ensure` called on the main thread.
  bool ensure_on_main(std::string_view label) {
    return MarkedMain::get().run([this, label] { return lazy::ensure(*f.host, label); });
  }
  std::size_t count_of(std::string_view call) const {
    const Strings calls = f.fake_views->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), std::string(call)));
  }
  // The overlays asked to be added since the first `from` calls, in order.
  Strings added_since(std::size_t from) const {
    const Strings calls = f.fake_views->calls();
    Strings added;
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].starts_with("add_child ")) added.push_back(calls[i].substr(10));
    }
    return added;
  }
  bool hidden(std::string_view label) const {
    const auto view = f.fake_views->view(label);
    return !view || view->hidden;
  }
  // Lines logged under `target` since the fixture began (or the last call).
  static Strings logged(std::string_view target) {
    Strings lines;
    for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
      if (line.target == target) lines.push_back(line.text);
    }
    return lines;
  }
};

TEST(LazyOverlays, OnlyTheFiveLazyLabelsHaveASpec) {
  EXPECT_EQ(lazy::spec("wm-textbar"), (lazy::Spec{"wm-textbar", "mode=textbar", "overlay.addChild.textbar"}));
  EXPECT_EQ(lazy::spec("wm-permission"),
            (lazy::Spec{"wm-permission", "mode=permission", "overlay.addChild.permission"}));
  for (const char* label : {"wm-pill", "wm-effects", "wm-cursor", "host-ui", "wm-frame-p1", "wm-palette ", "WM-PALETTE",
                            "wm-palett", ""}) {
    EXPECT_FALSE(lazy::spec(label).has_value()) << '"' << label << '"';
  }
}

TEST(LazyOverlays, AWorkerMakesEachOverlayHiddenAtItsFirstRectangleFromItsPage) {
  struct Case {
    std::string label;
    Rect on_1440x900;
    Rect on_300x50;  // every position clamped at 0
  };
  const std::vector<Case> cases = {
      // As high as an empty permission card: four rows (82), three gaps and the padding.
      {"wm-permission", {1068, 12, 360, 124}, {0, 12, 360, 124}},
      {"wm-console", {0, 0, 1440, 396}, {0, 0, 300, 22}},
      {"wm-palette", {410, 120, 620, 420}, {0, 120, 620, 420}},
      {"wm-textbar", {440, 828, 560, 52}, {0, 0, 560, 52}},
      {"wm-brief", {1056, 0, 384, 900}, {0, 0, 384, 50}},
  };
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "300 x 50" : "1440 x 900");
    Overlays t;
    if (small) t.f.fake_window->set_inner_size(orvex_native_views::Size{300, 50});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      const std::string timing = lazy::spec(c.label)->timing;
      const std::uint64_t timed_before = perf_calls(timing);
      bool exists = false;
      bool on_main = true;
      on_worker([&] {
        on_main = t.main_thread_is_this_one();
        exists = lazy::ensure(*t.f.host, c.label);
      });
      ASSERT_FALSE(on_main);
      EXPECT_TRUE(exists);
      const auto view = t.f.fake_views->view(c.label);
      ASSERT_TRUE(view.has_value());
      EXPECT_EQ(view->spec.frame, small ? c.on_300x50 : c.on_1440x900);
      EXPECT_EQ(view->spec.url, "wm://ui/index.html?mode=" + c.label.substr(3));
      EXPECT_TRUE(view->hidden);
      EXPECT_EQ(perf_calls(timing), timed_before + 1);
    }
    // Each creation posted its probe of the main queue.
    const std::uint64_t probes_before = perf_calls("overlay.mainQueue");
    t.f.main_queue.run_pending();
    EXPECT_EQ(perf_calls("overlay.mainQueue"), probes_before + cases.size());
    EXPECT_EQ(lazy::tasks_running(), 0u) << "off the main thread nothing is handed off";
  }
}

TEST(LazyOverlays, NothingIsMadeForAnotherLabelOrWithoutAnApplication) {
  Overlays t;
  on_worker([&] {
    EXPECT_FALSE(lazy::ensure(*t.f.host, "wm-pill"));
    EXPECT_FALSE(lazy::ensure(*t.f.host, "host-ui"));
    EXPECT_FALSE(lazy::create(*t.f.host, lazy::Spec{"wm-pill", "mode=pill", "startup.webview.pill"}).exists);
  });
  t.f.host->set_app(nullptr);
  on_worker([&] { EXPECT_FALSE(lazy::ensure(*t.f.host, "wm-palette")); });
  EXPECT_FALSE(t.ensure_on_main("wm-palette")) << "nor from the main thread";
  EXPECT_EQ(t.added_since(0), Strings{});
  EXPECT_EQ(lazy::tasks_running(), 0u);
}

TEST(LazyOverlays, AFailedCreationIsLoggedAndTheNextEnsureTriesAgain) {
  Overlays t;
  t.f.fake_views->fail_add_child("wm-palette", "no room");
  on_worker([&] { EXPECT_FALSE(lazy::ensure(*t.f.host, "wm-palette")); });
  EXPECT_FALSE(t.f.fake_views->has("wm-palette"));
  EXPECT_EQ(Overlays::logged(lazy::kLogTarget), Strings{"could not create the wm-palette overlay: no room"});
  on_worker([&] { EXPECT_TRUE(lazy::ensure(*t.f.host, "wm-palette")); });
  EXPECT_TRUE(t.f.fake_views->has("wm-palette"));
  EXPECT_EQ(t.count_of("add_child wm-palette"), 2u);
}

TEST(LazyOverlays, TheConsoleSwitchesOnSpeakerChoiceAndSaysWhenItCannot) {
  struct Case {
    std::string name;
    Strings switched;
    Strings warnings;
  };
  const std::vector<Case> cases = {
      {"switched on", {"ExposeSpeakers"}, {}},
      {"nothing switched on", {}, {"voice: the console cannot choose a speaker; it plays on the default"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlays t;
    auto speakers = std::make_shared<AnsweringSpeakers>(c.switched);
    t.f.shell.set_speakers(speakers);
    const std::uint64_t timed_before = perf_calls("overlay.speakers");
    on_worker([&] {
      EXPECT_TRUE(lazy::ensure(*t.f.host, "wm-palette"));
      EXPECT_TRUE(lazy::ensure(*t.f.host, "wm-console"));
    });
    EXPECT_EQ(speakers->labels(), Strings{"wm-console"}) << "only the console chooses its speaker";
    EXPECT_EQ(perf_calls("overlay.speakers"), timed_before + 1);
    EXPECT_EQ(Overlays::logged(lazy::kLogTarget), c.warnings);
  }
}

TEST(LazyOverlays, OnTheMainThreadOneWorkerMakesItAndBringsItToThePanelsState) {
  struct Case {
    std::string name;
    bool open = false;
    bool holds_keyboard = false;
  };
  const std::vector<Case> cases = {
      {"palette still closed", false, false},
      {"palette opened meanwhile", true, false},
      {"palette opened meanwhile with the keyboard", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One blocking thread, held by the test, so that the worker is still waiting to make the view.
    Overlays t(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    auto hold = [&holding, released] {
      holding = true;
      released.wait();
      return true;
    };
    auto occupy = [](auto job) -> orvex_engine::Task<void> { (void)co_await orvex_engine::blocking(std::move(job)); };
    orvex_engine::JoinHandle<void> occupied = orvex_engine::spawn(t.engine, occupy(hold));
    ASSERT_TRUE(eventually([&] { return holding.load(); }));

    ASSERT_TRUE(MarkedMain::get().marked());
    EXPECT_FALSE(t.ensure_on_main("wm-palette"));
    EXPECT_EQ(lazy::tasks_running(), 1u);
    EXPECT_FALSE(t.ensure_on_main("wm-palette")) << "asked again before the worker finished";
    EXPECT_EQ(lazy::tasks_running(), 1u) << "no second worker";
    EXPECT_FALSE(t.f.fake_views->has("wm-palette"));
    {
      auto state = t.f.registry->lock();
      state->palette_open = c.open;
      if (c.holds_keyboard) state->keyboard_target = "wm-palette";
    }

    release.set_value();
    occupied.get();
    ASSERT_TRUE(eventually([] { return lazy::tasks_running() == 0; }));
    EXPECT_EQ(t.count_of("add_child wm-palette"), 1u);
    EXPECT_EQ(t.hidden("wm-palette"), !c.open);
    EXPECT_EQ(t.f.fake_views->focused(), c.holds_keyboard ? std::optional<std::string>("wm-palette") : std::nullopt);
    const std::size_t calls_before = t.f.fake_views->calls().size();
    t.f.main_queue.run_pending();
    const Strings calls = t.f.fake_views->calls();
    const bool restacked = std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end(),
                                       [](const std::string& call) { return call.starts_with("restack "); });
    EXPECT_EQ(restacked, c.open) << "an open panel's overlay is put in its place in the order";

    // The hand-off is over: the view exists now, and the next call answers so at once.
    EXPECT_TRUE(t.ensure_on_main("wm-palette"));
    EXPECT_EQ(lazy::tasks_running(), 0u);
  }
}

// An engine worker never waits for the main thread to make a view (a permission card raised from
// a task asks for its overlay there): it hands the making off as the main thread does, and the
// overlay exists once the hand-off is over.
TEST(LazyOverlays, AnEngineWorkerHandsTheMakingOffInsteadOfWaitingForTheMainThread) {
  Overlays t;
  auto ask = [](orvex_host::host::Host& host) -> orvex_engine::Task<bool> { co_return lazy::ensure(host, "wm-palette"); };
  EXPECT_FALSE(orvex_engine::block_on(t.engine, ask(*t.f.host)));
  ASSERT_TRUE(eventually([] { return lazy::tasks_running() == 0; }));
  EXPECT_EQ(t.count_of("add_child wm-palette"), 1u);
  EXPECT_TRUE(lazy::ensure(*t.f.host, "wm-palette")) << "made, off the engine and the main thread alike";
  EXPECT_EQ(t.count_of("add_child wm-palette"), 1u);
}

TEST(LazyOverlays, PrewarmingStartsOnceAndMakesTheFiveInOrderWithPausesAfterEachOneMade) {
  struct Case {
    std::string name;
    Strings existing;   // made before pre-warming starts
    Strings failing;    // whose creation fails
    std::vector<Strings> wakes;  // the creations asked for at each wake, in order
  };
  const std::vector<Case> cases = {
      {"none made yet", {}, {}, {{"wm-permission"}, {"wm-console"}, {"wm-palette"}, {"wm-textbar"}, {"wm-brief"}}},
      {"one made already, one failing", {"wm-palette"}, {"wm-textbar"},
       {{"wm-permission"}, {"wm-console"}, {"wm-textbar", "wm-brief"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlays t;
    for (const std::string& label : c.existing) {
      ASSERT_TRUE(t.add_view(label));
    }
    for (const std::string& label : c.failing) t.f.fake_views->fail_add_child(label, "no room");
    t.f.registry->lock()->console_open = true;
    const std::size_t from = t.f.fake_views->calls().size();
    const std::uint64_t timed_before = perf_calls("overlay.prewarm");

    win::lazy_overlays::page_ready(*t.f.host, "host-ui");
    win::lazy_overlays::page_ready(*t.f.host, "host-ui");
    EXPECT_EQ(lazy::tasks_running(), 1u) << "pre-warming starts once";
    ASSERT_TRUE(t.clock->wait_for_alarm(2s));
    EXPECT_EQ(t.added_since(from), Strings{}) << "nothing is made before the 2 s are up";

    Strings expected;
    std::chrono::milliseconds at = 2s;
    t.clock->advance(2s);
    for (const Strings& wake : c.wakes) {
      expected.insert(expected.end(), wake.begin(), wake.end());
      // Asleep for the pause after the one made: nothing more is asked for until it ends.
      at += 300ms;
      ASSERT_TRUE(t.clock->wait_for_alarm(at)) << "a pause ends at " << at.count() << " ms";
      EXPECT_EQ(t.added_since(from), expected);
      t.clock->advance(300ms);
    }
    ASSERT_TRUE(eventually([] { return lazy::tasks_running() == 0; }));
    EXPECT_EQ(t.added_since(from), expected);
    EXPECT_EQ(perf_calls("overlay.prewarm"), timed_before + 1);
    EXPECT_FALSE(t.hidden("wm-console")) << "the console was open before its page existed";
    if (t.f.fake_views->has("wm-palette") &&
        std::find(c.existing.begin(), c.existing.end(), "wm-palette") == c.existing.end()) {
      EXPECT_TRUE(t.hidden("wm-palette")) << "a closed panel's overlay stays hidden";
    }

    win::lazy_overlays::page_ready(*t.f.host, "host-ui");
    EXPECT_EQ(lazy::tasks_running(), 0u) << "a later report starts nothing";
  }
}

TEST(LazyOverlays, APageMadeAfterItsPanelOpenedIsToldItIsOpen300msLater) {
  struct Case {
    std::string name;
    std::string label;
    bool palette_open = false;
    bool textbar_open = false;
    std::optional<std::string> event;  // none: nothing is sent
  };
  const std::vector<Case> cases = {
      {"palette open", "wm-palette", true, false, "wm://palette-toggle"},
      {"text bar open", "wm-textbar", false, true, "wm://textbar-toggle"},
      {"palette closed", "wm-palette", false, true, std::nullopt},
      {"text bar closed", "wm-textbar", true, false, std::nullopt},
      {"another page", "wm-console", true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlays t;
    ASSERT_TRUE(t.add_view(c.label));
    {
      auto state = t.f.registry->lock();
      state->palette_open = c.palette_open;
      state->textbar_open = c.textbar_open;
    }
    win::lazy_overlays::page_ready(*t.f.host, c.label);
    if (!c.event) {
      EXPECT_EQ(lazy::tasks_running(), 0u);
      continue;
    }
    ASSERT_TRUE(t.clock->wait_for_alarm(300ms));
    t.clock->advance(299ms);
    EXPECT_EQ(t.f.fake_views->events(), std::vector<orvex_testing::FakeNativeViews::Event>{});
    t.clock->advance(1ms);
    ASSERT_TRUE(eventually([] { return lazy::tasks_running() == 0; }));
    EXPECT_EQ(t.f.fake_views->events(),
              (std::vector<orvex_testing::FakeNativeViews::Event>{{c.label, *c.event, "true"}}));
  }
}

TEST(LazyOverlays, NothingIsSentWhenTheApplicationIsGoneByThen) {
  Overlays t;
  ASSERT_TRUE(t.add_view("wm-palette"));
  t.f.registry->lock()->palette_open = true;
  win::lazy_overlays::page_ready(*t.f.host, "wm-palette");
  ASSERT_TRUE(t.clock->wait_for_alarm(300ms));
  t.f.host->set_app(nullptr);
  t.clock->advance(300ms);
  ASSERT_TRUE(eventually([] { return lazy::tasks_running() == 0; }));
  EXPECT_EQ(t.f.fake_views->events(), std::vector<orvex_testing::FakeNativeViews::Event>{});
}

TEST(Furniture, IsMadeOnceAfterTheFirstFrameOrAtTheFallbackWithTheWarning) {
  const std::string warning =
      "furniture: no first frame from the desktop after 45 s; making the pill and the overlays anyway";
  struct Case {
    std::string name;
    bool first_frame_before = false;  // the first frame comes before the 45 s are up, else after
  };
  const std::vector<Case> cases = {{"first frame", true}, {"no first frame in time", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlays t;
    // Waits until only `waiting` tasks are left (the fallback's sleep), then runs what was posted.
    const auto run_posted = [&](std::size_t waiting) {
      ASSERT_TRUE(eventually([waiting] { return furniture::tasks_running() == waiting; }));
      t.f.main_queue.run_pending();  // the pill, then the overlays
      t.f.main_queue.run_pending();  // what they asked of the main thread
    };
    furniture::fallback(*t.f.host);
    ASSERT_TRUE(t.clock->wait_for_alarm(45s));
    t.clock->advance(44s);
    if (c.first_frame_before) {
      furniture::after_first_frame(*t.f.host);
      run_posted(1);
      EXPECT_EQ(t.added_since(0), (Strings{"wm-pill", "wm-effects", "wm-cursor"}));
      t.clock->advance(1s);
      run_posted(0);
      EXPECT_EQ(Overlays::logged(furniture::kLogTarget), Strings{});
    } else {
      run_posted(1);
      EXPECT_EQ(t.added_since(0), Strings{}) << "nothing before the 45 s are up";
      t.clock->advance(1s);
      run_posted(0);
      EXPECT_EQ(t.added_since(0), (Strings{"wm-pill", "wm-effects", "wm-cursor"}));
      EXPECT_EQ(Overlays::logged(furniture::kLogTarget), Strings{warning});
      furniture::after_first_frame(*t.f.host);
      run_posted(0);
    }
    EXPECT_EQ(t.added_since(0), (Strings{"wm-pill", "wm-effects", "wm-cursor"})) << "nothing is made twice";
  }
}

TEST(Furniture, ThePillSitsAtTheBottomLeftAndTheOverlaysCoverTheWindow) {
  Overlays t;
  const std::uint64_t pill_before = perf_calls("startup.webview.pill");
  const std::uint64_t overlays_before = perf_calls("startup.webview.overlays");
  furniture::after_first_frame(*t.f.host);
  ASSERT_TRUE(eventually([] { return furniture::tasks_running() == 0; }));
  t.f.main_queue.run_pending();
  const auto pill = t.f.fake_views->view("wm-pill");
  ASSERT_TRUE(pill.has_value());
  EXPECT_EQ(pill->spec.frame, (Rect{20, 846, 34, 34}));
  EXPECT_EQ(pill->spec.url, "wm://ui/index.html?mode=pill");
  EXPECT_TRUE(pill->spec.microphone) << "the pill's page runs the call's microphone";
  const auto effects = t.f.fake_views->view("wm-effects");
  ASSERT_TRUE(effects.has_value());
  EXPECT_FALSE(effects->spec.microphone);
  EXPECT_EQ(effects->spec.frame, (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(perf_calls("startup.webview.pill"), pill_before + 1);
  EXPECT_EQ(perf_calls("startup.webview.overlays"), overlays_before + 1);
  const auto stages = orvex_telemetry::perf::recorder().startup_stages();
  EXPECT_TRUE(std::any_of(stages.begin(), stages.end(), [](const auto& s) { return s.first == "overlayWebviews"; }));
  // Both ask for the order to be applied again: one pass runs on the main thread.
  const std::size_t calls_before = t.f.fake_views->calls().size();
  t.f.main_queue.run_pending();
  const Strings calls = t.f.fake_views->calls();
  EXPECT_TRUE(std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end(),
                          [](const std::string& call) { return call.starts_with("restack "); }));
}

}  // namespace
}  // namespace orvex_windows::testing
