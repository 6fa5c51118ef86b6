#include "desktop/telemetry/trace_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/json/number.h"
#include "libs/platform/json/read.h"

namespace orvex_telemetry::trace::recorder {
namespace {

using namespace std::chrono_literals;

// Everything the sink was handed.
struct Collect final : TraceSink {
  struct Got {
    std::string trace_id;
    std::string line;
    KeepReason kept;
    Outcome outcome;
    double dur_ms;
    std::string labels;
  };
  void kept(const Trace& trace, std::shared_ptr<const std::string> line) override {
    std::lock_guard lock(mu);
    got.push_back(Got{*trace.trace_id, *line, trace.kept, trace.outcome, trace.dur_ms, orvex_json::to_json(trace.labels)});
  }
  std::vector<Got> all() {
    std::lock_guard lock(mu);
    return got;
  }
  std::mutex mu;
  std::vector<Got> got;
};

// A recorder of its own on a clock that moves only when told.
class TracerTest : public ::testing::Test {
 protected:
  TracerTest() { tracer.set_sink(sink); }

  TraceId id(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

  // Opens a trace at the clock's present.
  TraceId open(std::string trace_id, std::string name, SpanId root = SpanId{1}) {
    TraceId t = id(std::move(trace_id));
    EXPECT_TRUE(tracer.open(t, root, TraceKind::Turn, Name(std::move(name)), clock.steady_now()));
    return t;
  }

  // Opens and ends a trace; answers its id.
  std::string file(std::string name, double dur_ms, Outcome outcome = Outcome::Ok) {
    std::string trace_id = fmt::format("t-{}", next_++);
    open(trace_id, std::move(name));
    tracer.end_root(trace_id, outcome, Labels{}, dur_ms);
    return trace_id;
  }

  std::optional<KeepReason> reason(std::string_view trace_id) {
    auto rows = tracer.rows([&](const TraceRow& r) { return r.trace_id == trace_id; }, 1);
    if (rows.empty()) return std::nullopt;
    return rows[0].kept;
  }

  Span span_of(const TraceId& trace, SpanId id, std::optional<SpanId> parent, double start_ms, double dur_ms,
               Name name = "child") {
    return Span{trace, id, parent, std::move(name), SpanKind::Wall, start_ms, dur_ms, Outcome::Ok, Labels{}};
  }

  orvex_clock::ManualClock clock;
  Tracer tracer{clock};
  std::shared_ptr<Collect> sink = std::make_shared<Collect>();

 private:
  int next_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Keeping.

TEST_F(TracerTest, FirstTenOfANameAreSlowThenOneInTenIsSampled) {
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) ids.push_back(file("cmd", 5.0));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reason(ids[i]), KeepReason::slow) << i;
  EXPECT_EQ(reason(ids[10]), KeepReason::sampled);
  for (int i = 11; i < 20; ++i) EXPECT_EQ(reason(ids[i]), std::nullopt) << i;
  EXPECT_EQ(reason(ids[20]), KeepReason::sampled);
  EXPECT_EQ(tracer.kept_counts(), (KeptCounts{10, 0, 2}));
  EXPECT_EQ(sink->all().size(), 12u);
}

TEST(TracerP95, TwentyEarlierDurationsMakeTheNineteenthSmallestTheBar) {
  struct Case {
    double probe;
    std::optional<KeepReason> kept;
  } cases[] = {{19.0, std::nullopt}, {19.001, KeepReason::slow}, {18.0, std::nullopt}};
  for (const Case& c : cases) {
    orvex_clock::ManualClock clock;
    Tracer tracer(clock);
    int n = 0;
    auto file = [&](std::string name, double dur) {
      std::string trace_id = fmt::format("p-{}", n++);
      tracer.open(std::make_shared<const std::string>(trace_id), SpanId{1}, TraceKind::Task, Name(std::move(name)),
                  clock.steady_now());
      tracer.end_root(trace_id, Outcome::Ok, Labels{}, dur);
      return trace_id;
    };
    file("warm-up", 1.0);  // moves the sampling count off a multiple of ten for the probe
    std::vector<double> durations;
    for (int i = 1; i <= 20; ++i) durations.push_back(i);
    std::shuffle(durations.begin(), durations.end(), std::mt19937(7));
    for (double d : durations) file("step", d);
    const std::string probe = file("step", c.probe);
    auto rows = tracer.rows([&](const TraceRow& r) { return r.trace_id == probe; }, 1);
    EXPECT_EQ(rows.empty() ? std::nullopt : std::optional(rows[0].kept), c.kept) << c.probe;
  }
}

// Past the 256 durations a name remembers, the bar is the 95th percentile of the latest 256 as
// they come and go, repeated values and all.
TEST_F(TracerTest, TheBarFollowsTheLatestDurationsOfAName) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> tenths(0, 400);
  std::deque<double> latest;
  for (int i = 0; i < 900; ++i) {
    // Runs of one value, then a spread, then a slow drift upwards, so that the bar moves.
    const double dur = i < 300 ? (i / 50) * 1.0 : i < 600 ? tenths(random) / 10.0 : 20.0 + i / 10.0;
    bool slow = true;
    if (latest.size() >= 10) {
      std::vector<double> sorted(latest.begin(), latest.end());
      std::ranges::sort(sorted);
      const std::size_t rank = (sorted.size() * 19 + 19) / 20;
      slow = dur > sorted[std::min(rank, sorted.size()) - 1];
    }
    EXPECT_EQ(reason(file("drift", dur)) == KeepReason::slow, slow) << i << ": " << dur;
    latest.push_back(dur);
    if (latest.size() > Tracer::kHistoryDurations) latest.pop_front();
  }
}

TEST_F(TracerTest, FailedTracesAreKeptAsErrorsEvenWhenFast) {
  file("warm-up", 1.0);
  for (int i = 0; i < 10; ++i) file("op", 100.0);
  struct Case {
    Outcome outcome;
    std::optional<KeepReason> kept;
  } cases[] = {{Outcome::Timeout, KeepReason::error},
               {Outcome::Cancelled, KeepReason::error},
               {Outcome::Error, KeepReason::error},
               {Outcome::Detached, std::nullopt},
               {Outcome::Ok, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(reason(file("op", 1.0, c.outcome)), c.kept) << orvex_json::to_json(c.outcome);
  }
}

TEST_F(TracerTest, HistoryOfMoreThan512NamesStartsAfresh) {
  for (int i = 0; i < 10; ++i) file("steady", 5.0);
  EXPECT_EQ(reason(file("steady", 5.0)), KeepReason::sampled);  // the 11th filing (sequence 10)
  for (int i = 0; i < 511; ++i) file(fmt::format("name-{}", i), 1.0);
  // 512 names so far: the history still knows "steady", which is not slow.
  EXPECT_EQ(reason(file("steady", 5.0)), std::nullopt);
  file("name-511", 1.0);  // the 513th name clears the history
  EXPECT_EQ(reason(file("steady", 5.0)), KeepReason::slow);
}

TEST_F(TracerTest, TheRingKeepsTheNewest2000) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2001; ++i) ids.push_back(file("fail", 1.0, Outcome::Error));
  EXPECT_EQ(tracer.kept_counts(), (KeptCounts{0, 2000, 0}));
  EXPECT_EQ(tracer.line(ids[0]), nullptr);
  EXPECT_NE(tracer.line(ids[1]), nullptr);
  const auto newest = tracer.rows(nullptr, 3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].trace_id, ids[2000]);
  EXPECT_EQ(newest[2].trace_id, ids[1998]);
}

TEST_F(TracerTest, ALineOver20MiBEmptiesTheRingAndStillReachesTheSink) {
  const std::string small = file("small", 1.0);
  ASSERT_TRUE(reason(small));
  TraceId big = open("big-1", "big");
  tracer.push(span_of(big, SpanId{2}, SpanId{1}, 0, 1, Name(std::string(Tracer::kMaxKeptBytes + 10, 'n'))));
  tracer.end_root("big-1", Outcome::Ok, Labels{}, 1.0);
  EXPECT_EQ(tracer.kept_counts(), (KeptCounts{}));
  EXPECT_TRUE(tracer.rows(nullptr, 10).empty());
  EXPECT_EQ(tracer.line("big-1"), nullptr);
  const auto got = sink->all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].trace_id, "big-1");
  EXPECT_GT(got[1].line.size(), Tracer::kMaxKeptBytes);
  // The ring takes lines again afterwards.
  const std::string after = file("after", 1.0);
  EXPECT_NE(tracer.line(after), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Caps.

TEST_F(TracerTest, SpansBeyond2000AreDroppedAndCounted) {
  for (std::size_t extra : {0u, 1u}) {
    const std::string trace_id = fmt::format("spans-{}", extra);
    TraceId t = open(trace_id, fmt::format("spans-{}", extra));
    for (std::size_t i = 0; i < Tracer::kMaxSpans + extra; ++i) {
      tracer.push(span_of(t, SpanId{i + 2}, SpanId{1}, 0, 0));
    }
    tracer.end_root(trace_id, Outcome::Ok, Labels{}, 1.0);
    auto line = orvex_json::read(*tracer.line(trace_id));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find("spans")->as_array().size(), Tracer::kMaxSpans + 1);
    const orvex_json::Value* dropped = line->find("droppedSpans");
    if (extra == 0) {
      EXPECT_EQ(dropped, nullptr);
    } else {
      ASSERT_NE(dropped, nullptr);
      EXPECT_EQ(dropped->number_text(), "1");
    }
  }
  // A span of a trace that is not open is counted as lost.
  tracer.push(span_of(id("never-opened"), SpanId{9}, SpanId{1}, 0, 0));
  tracer.push(span_of(id("spans-0"), SpanId{9}, SpanId{1}, 0, 0));  // filed already
  EXPECT_EQ(tracer.lock().inner.lost_spans, 2u);
}

TEST_F(TracerTest, The513thOpenTraceEvictsTheOldest) {
  for (int i = 0; i < 512; ++i) {
    open(fmt::format("o-{}", i), "open-cap");
    clock.advance(1ms);
  }
  EXPECT_TRUE(sink->all().empty());
  EXPECT_FALSE(tracer.open(id("o-5"), SpanId{1}, TraceKind::Turn, "open-cap", clock.steady_now()));
  open("o-512", "open-cap");
  const auto got = sink->all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].trace_id, "o-0");
  EXPECT_EQ(got[0].outcome, Outcome::Cancelled);
  EXPECT_EQ(got[0].dur_ms, 512.0);
  auto locked = tracer.lock();
  EXPECT_EQ(locked.inner.open.size(), 512u);
  EXPECT_FALSE(locked.inner.open.contains("o-0"));
  EXPECT_TRUE(locked.inner.open.contains("o-1"));
}

TEST_F(TracerTest, AtMost64LinksAndOnePerTarget) {
  open("links-1", "links");
  tracer.link("links-1", "turn-0", LinkWhy::TurnOf);
  tracer.link("links-1", "turn-0", LinkWhy::TaskOf);
  for (int i = 1; i < 70; ++i) tracer.link("links-1", fmt::format("turn-{}", i), LinkWhy::TurnOf);
  tracer.link("not-open", "turn-x", LinkWhy::TurnOf);
  tracer.end_root("links-1", Outcome::Ok, Labels{}, 1.0);
  auto line = orvex_json::read(*tracer.line("links-1"));
  const auto& links = line->find("links")->as_array();
  ASSERT_EQ(links.size(), 64u);
  EXPECT_EQ(orvex_json::to_string(links[0]), R"({"traceId":"turn-0","why":"turnOf"})");
  EXPECT_EQ(orvex_json::to_string(links[63]), R"({"traceId":"turn-63","why":"turnOf"})");
}

// ---------------------------------------------------------------------------------------------
// Ageing, holds and time.

TEST_F(TracerTest, TracesOlderThan600SecondsAreFiledCancelledAtTheNextOpen) {
  TraceId stale = open("stale-1", "stale");
  tracer.push(span_of(stale, SpanId{2}, SpanId{1}, 0, 1));
  clock.advance(300s);
  open("ended-but-held", "held");
  tracer.hold("ended-but-held");
  tracer.end_root("ended-but-held", Outcome::Ok, Labels{.model = std::string("m")}, 12.0);
  const auto now_open = tracer.open_now();
  ASSERT_EQ(now_open.size(), 1u);  // the held trace's root has ended
  EXPECT_EQ(now_open[0], (std::pair<std::string, double>("stale", 300000.0)));

  clock.advance(300s);
  open("fresh-1", "fresh");
  EXPECT_TRUE(sink->all().empty()) << "exactly 600 s is not stale yet";
  clock.advance(1ms);
  open("fresh-2", "fresh");
  auto got = sink->all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].trace_id, "stale-1");
  EXPECT_EQ(got[0].outcome, Outcome::Cancelled);
  EXPECT_EQ(got[0].kept, KeepReason::error);
  EXPECT_EQ(got[0].dur_ms, 600001.0);
  EXPECT_EQ(got[0].labels, "{}");
  EXPECT_NE(got[0].line.find(R"("name":"child")"), std::string::npos);

  // A trace whose root ended is filed by the sweep with how its root ended.
  clock.advance(300s);
  open("fresh-3", "fresh");
  got = sink->all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].trace_id, "ended-but-held");
  EXPECT_EQ(got[1].outcome, Outcome::Ok);
  EXPECT_EQ(got[1].dur_ms, 12.0);
  EXPECT_EQ(got[1].labels, R"({"model":"m"})");
  // Once filed, the id may be opened again.
  open("stale-1", "stale");
}

TEST_F(TracerTest, HoldsKeepATraceOpenUntilTheLastRelease) {
  open("held-1", "held");
  tracer.release("held-1");  // more releases than holds: stays at 0
  tracer.hold("held-1");
  tracer.hold("held-1");
  tracer.end_root("held-1", Outcome::Ok, Labels{}, 5.0);
  tracer.release("held-1");
  EXPECT_EQ(tracer.line("held-1"), nullptr);
  tracer.release("held-1");
  EXPECT_NE(tracer.line("held-1"), nullptr);
  tracer.release("held-1");  // not open any more: ignored
  tracer.hold("unknown");

  // A release before the root ends does not file it.
  open("held-2", "held");
  tracer.hold("held-2");
  tracer.release("held-2");
  EXPECT_TRUE(tracer.lock().inner.open.contains("held-2"));
  tracer.end_root("held-2", Outcome::Ok, Labels{}, 5.0);
  EXPECT_NE(tracer.line("held-2"), nullptr);
}

TEST_F(TracerTest, UnattributedTimeIsTheRootNotCoveredByItsDirectChildren) {
  struct Child {
    double from, to;
    std::uint64_t parent = 1;
  };
  struct Case {
    std::vector<Child> children;
    double unattributed;
  } cases[] = {
      {{}, 100.0},
      {{{0, 40}, {30, 70}}, 30.0},
      {{{80, 150}}, 80.0},
      {{{-20, 10}}, 90.0},
      {{{0, 50}, {50, 100}}, 0.0},
      {{{10, 20}, {15, 18}, {60, 61}}, 89.0},
      {{{0, 10}, {10, 90, 2}}, 90.0},  // a grandchild counts for nothing
      {{{200, 300}, {40, 40}}, 100.0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string trace_id = fmt::format("u-{}", n);
    TraceId t = open(trace_id, fmt::format("unattributed-{}", n++));
    const double start = round_ms(unix_ms(clock.steady_now()));
    std::uint64_t next = 2;
    for (const Child& ch : c.children) {
      tracer.push(span_of(t, SpanId{next++}, SpanId{ch.parent}, start + ch.from, ch.to - ch.from));
    }
    tracer.end_root(trace_id, Outcome::Ok, Labels{}, 100.0);
    auto line = orvex_json::read(*tracer.line(trace_id));
    EXPECT_EQ(line->find("unattributedMs")->to_f64(), c.unattributed) << trace_id;
  }
}

// ---------------------------------------------------------------------------------------------
// Lines and reads.

TEST_F(TracerTest, GoldenLineAndRow) {
  TraceId t = open("turn-golden", "turn", SpanId{0x1a});
  const double start = round_ms(unix_ms(clock.steady_now()));
  tracer.push(Span{t, SpanId{0x1b}, SpanId{0x1a}, "model", SpanKind::Wait, start + 10.0, 50.5, Outcome::Ok,
                   Labels{.model = std::string("m-1")}});
  tracer.link("turn-golden", "task-3", LinkWhy::TaskOf);
  tracer.end_root("turn-golden", Outcome::Error, Labels{.lane = Lane::Fast, .error = std::string("rate_limited")},
                  100.0);

  auto number = [](double d) {
    std::string s;
    orvex_json::write_double(s, d);
    return s;
  };
  const std::string s = number(start);
  const std::string expected =
      R"({"traceId":"turn-golden","name":"turn","kind":"turn","startMs":)" + s +
      R"(,"durMs":100.0,"outcome":"error","labels":{"lane":"fast","error":"rate_limited"},"spans":[)"
      R"({"traceId":"turn-golden","spanId":"s-1a","parent":null,"name":"turn","kind":"wall","startMs":)" + s +
      R"(,"durMs":100.0,"outcome":"error","labels":{"lane":"fast","error":"rate_limited"}},)"
      R"({"traceId":"turn-golden","spanId":"s-1b","parent":"s-1a","name":"model","kind":"wait","startMs":)" +
      number(start + 10.0) +
      R"(,"durMs":50.5,"outcome":"ok","labels":{"model":"m-1"}}],"links":[{"traceId":"task-3","why":"taskOf"}],)"
      R"("unattributedMs":49.5,"kept":"error"})";
  ASSERT_NE(tracer.line("turn-golden"), nullptr);
  EXPECT_EQ(*tracer.line("turn-golden"), expected);
  ASSERT_EQ(sink->all().size(), 1u);
  EXPECT_EQ(sink->all()[0].line, expected);

  const auto rows = tracer.rows(nullptr, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(orvex_json::to_json(rows[0]),
            R"({"traceId":"turn-golden","name":"turn","kind":"turn","startMs":)" + s +
                R"(,"durMs":100.0,"outcome":"error","slowest":{"name":"model","durMs":50.5},)"
                R"("labels":{"lane":"fast","error":"rate_limited"}})");
  const std::string bare = file("bare", 3.0);
  EXPECT_NE(orvex_json::to_json(tracer.rows(nullptr, 1)[0]).find(R"("slowest":null)"), std::string::npos);
  (void)bare;
}

TEST_F(TracerTest, SlowestIsTheLongestChildAndTheLaterOfEquals) {
  TraceId t = open("slowest-1", "slowest");
  tracer.push(span_of(t, SpanId{2}, SpanId{1}, 0, 7, "a"));
  tracer.push(span_of(t, SpanId{3}, SpanId{2}, 0, 9, "b"));
  tracer.push(span_of(t, SpanId{4}, SpanId{1}, 0, 9, "c"));
  tracer.push(span_of(t, SpanId{5}, SpanId{1}, 0, 2, "d"));
  tracer.end_root("slowest-1", Outcome::Ok, Labels{}, 10.0);
  const auto rows = tracer.rows(nullptr, 1);
  ASSERT_TRUE(rows[0].slowest);
  EXPECT_EQ(*rows[0].slowest, (Slowest{"c", 9.0}));
}

TEST_F(TracerTest, ReadsWalkFromTheNewest) {
  const std::string a = file("reads-a", 1.0, Outcome::Error);
  file("reads-b", 1.0, Outcome::Error);
  open(a, "reads-a");
  tracer.end_root(a, Outcome::Timeout, Labels{}, 2.0);  // the same id filed again
  file("reads-b", 1.0, Outcome::Error);

  const auto b_rows = tracer.rows([](const TraceRow& r) { return r.name == "reads-b"; }, 10);
  ASSERT_EQ(b_rows.size(), 2u);
  EXPECT_EQ(tracer.rows(nullptr, 2).size(), 2u);
  EXPECT_EQ(tracer.rows(nullptr, 0).size(), 0u);
  EXPECT_EQ(tracer.rows(nullptr, 99).size(), 4u);
  auto newest_a = orvex_json::read(*tracer.line(a));
  EXPECT_EQ(newest_a->find("outcome")->as_string(), "timeout");
  EXPECT_EQ(tracer.line("missing"), nullptr);

  for (int i = 0; i < 40; ++i) {
    open(fmt::format("now-{}", i), fmt::format("now-{}", i));
    clock.advance(1ms);
  }
  const auto listed = tracer.open_now();
  ASSERT_EQ(listed.size(), 32u);
  EXPECT_EQ(listed[0], (std::pair<std::string, double>("now-0", 40.0)));
  EXPECT_EQ(listed[31], (std::pair<std::string, double>("now-31", 9.0)));
}

// A sink may call the recorder: it runs outside the recorder's locks, after the ring took the row.
struct Reentrant final : TraceSink {
  explicit Reentrant(Tracer& t) : tracer(t) {}
  void kept(const Trace& trace, std::shared_ptr<const std::string>) override {
    rows_seen = tracer.rows([&](const TraceRow& r) { return r.trace_id == *trace.trace_id; }, 1).size();
    reopened = tracer.open(trace.trace_id, SpanId{1}, trace.kind, "again", std::chrono::steady_clock::now());
  }
  Tracer& tracer;
  std::size_t rows_seen = 0;
  bool reopened = false;
};

TEST_F(TracerTest, TheSinkRunsOutsideTheLocks) {
  auto reentrant = std::make_shared<Reentrant>(tracer);
  tracer.set_sink(reentrant);
  file("sink", 1.0);
  EXPECT_EQ(reentrant->rows_seen, 1u);
  EXPECT_TRUE(reentrant->reopened);
}

TEST_F(TracerTest, ConcurrentPushesAllArrive) {
  TraceId t = open("busy-1", "busy");
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) {
        tracer.push(span_of(t, SpanId{static_cast<std::uint64_t>(1000 + i * kEach + k)}, SpanId{1}, 0, 1));
        if (k % 20 == 0) tracer.push(span_of(id("nowhere"), SpanId{1}, SpanId{1}, 0, 1));
        if (k % 50 == 0) tracer.link("busy-1", fmt::format("turn-{}", i), LinkWhy::TurnOf);
      }
    });
  }
  for (auto& th : threads) th.join();
  tracer.end_root("busy-1", Outcome::Ok, Labels{}, 1.0);
  auto line = orvex_json::read(*tracer.line("busy-1"));
  EXPECT_EQ(line->find("spans")->as_array().size(), static_cast<std::size_t>(kThreads * kEach + 1));
  EXPECT_EQ(line->find("links")->as_array().size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(tracer.lock().inner.lost_spans, static_cast<std::uint64_t>(kThreads * kEach / 20));
}

}  // namespace
}  // namespace orvex_telemetry::trace::recorder
