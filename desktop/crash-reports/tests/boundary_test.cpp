// The crash containment boundary with a real reporter behind the panic hook (writing into a temp
// folder), plain calls and tasks on a real engine.
#include "desktop/crash-reports/boundary.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/reporter.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/testing/files.h"

namespace orvex_crash_reports::boundary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvex_engine::Engine;
using orvex_engine::Task;

// A temp folder used as HOME.
class TempHome : public orvex_testing::TempDir {
 public:
  TempHome() : TempDir("orvex-boundary") {}
};

// A reporter whose home folder is `home` (it reads HOME once, when made).
Reporter reporter_at(const fs::path& home) {
  const char* old = std::getenv("HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", home.c_str(), 1);
  Reporter made("orvex-desktop", "Orvex", "1.4.2");
  if (old != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  return made;
}

struct Foreign {
  int code = 7;
};

// A value whose end is seen: passed to a task by value, the task arms its own copy, which lives in
// the task's frame and ends when the frame is freed.
struct FrameWitness {
  std::shared_ptr<std::atomic<bool>> freed = std::make_shared<std::atomic<bool>>(false);
  bool armed = false;
  ~FrameWitness() {
    if (armed) freed->store(true);
  }
};

Task<int> steps_then(int waits, bool panic, FrameWitness witness, std::atomic<int>* runs) {
  witness.armed = true;
  runs->fetch_add(1);
  for (int i = 0; i < waits; ++i) co_await orvex_engine::sleep_for(1ms);  // resumed by the engine's timer
  if (panic) throw std::runtime_error("index out of range");
  co_return 7;
}

// The panic hook of an installed reporter, with a local reporter: records, then counts.
class BoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_hook([this](const PanicInfo& info) {
      reporter_.on_panic(info);
      std::lock_guard lock(mu_);
      hooked_.push_back(info);
      freed_at_hook_.push_back(witness_.freed->load());
    });
    (void)take_written();
  }
  void TearDown() override {
    if (previous_) {
      set_hook(*previous_);
    } else {
      take_hook();
    }
  }

  fs::path folder() const { return reporter_.crash_folder(); }

  std::vector<fs::path> report_files() const {
    auto files = crash_repository::files(folder());
    return files ? *files : std::vector<fs::path>{};
  }

  // The one report in the folder, with a check that there is exactly one.
  report::CrashReport only_report() const {
    const auto files = report_files();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    auto read = crash_repository::read_file(files.front());
    EXPECT_TRUE(read.has_value());
    return read ? *read : report::CrashReport{};
  }

  std::size_t hook_calls() {
    std::lock_guard lock(mu_);
    return hooked_.size();
  }

  TempHome home_;
  Reporter reporter_ = reporter_at(home_.path());
  std::shared_ptr<const PanicHook> previous_;
  FrameWitness witness_;
  std::mutex mu_;
  std::vector<PanicInfo> hooked_;
  std::vector<bool> freed_at_hook_;
};

// ---- contained failures ----

struct ContainedCase {
  std::string name;
  std::string label;
  std::string message;
  // Runs the failing operation the way its caller would and answers the error it received.
  std::function<std::optional<Contained>(Engine&, const std::string& label)> run;
};

std::vector<ContainedCase> contained_cases() {
  return {
      {"std_exception", "the command chat.send", "index out of range",
       [](Engine&, const std::string& label) {
         auto r = contain(label, []() -> int { throw std::out_of_range("index out of range"); });
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"fixed_text", "the package op op_app_fx", "no fx for this surface",
       [](Engine&, const std::string& label) {
         auto r = contain(label, [] { throw "no fx for this surface"; });
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"owned_text", "code mode's op_wm_log", "line 3 of 2",
       [](Engine&, const std::string& label) {
         auto r = contain(label, [] { throw std::string("line ") + "3 of 2"; });
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"foreign_type", "the code-mode run", "panicked with a payload that is not a string",
       [](Engine&, const std::string& label) {
         auto r = contain(label, []() -> std::string { throw Foreign{}; });
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"not_an_exception", "the voice call's listening loop", "panicked with a payload that is not a string",
       [](Engine&, const std::string& label) {
         auto r = contain(label, [] { throw 42; });
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"task_on_engine", "the command chat.send", "index out of range",
       [](Engine& engine, const std::string& label) {
         return orvex_engine::block_on(engine, [](std::string label) -> Task<std::optional<Contained>> {
           std::atomic<int> runs{0};
           // The task is made before the co_await: GCC 12 destroys an aggregate temporary made inside
           // a co_await's full expression twice.
           Task<int> task = steps_then(3, true, FrameWitness{}, &runs);
           auto r = co_await ContainFuture(label, std::move(task));
           co_return r ? std::nullopt : std::optional(r.error());
         }(label));
       }},
      {"nested_boundary", "the package org.demo's isolate", "inner failure",
       [](Engine&, const std::string& label) {
         // The inner boundary settles; the outer one sees its answer as an ordinary value.
         auto outer = contain("the package op op_app_emit", [&] {
           return contain(label, [] { throw std::runtime_error("inner failure"); });
         });
         if (!outer) return std::optional<Contained>();  // the outer one must not see a panic
         return *outer ? std::nullopt : std::optional(outer->error());
       }},
  };
}

TEST_F(BoundaryTest, EachContainedFailureLeavesOneReportAndTheCallersSentence) {
  Engine engine(2);
  for (const ContainedCase& c : contained_cases()) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(folder(), ec);
    {
      std::lock_guard lock(mu_);
      hooked_.clear();
    }

    const std::optional<Contained> contained = c.run(engine, c.label);
    ASSERT_TRUE(contained.has_value());
    EXPECT_EQ(hook_calls(), 1u);

    const report::CrashReport report = only_report();
    EXPECT_EQ(report.crash_type, report::CrashKind::Panic);
    EXPECT_EQ(report.error.message, c.message);
    EXPECT_EQ(report.context.metadata, (std::map<std::string, std::string>{{"contained", c.label}}));
    ASSERT_TRUE(report.error.location.has_value());
    EXPECT_TRUE(std::regex_match(*report.error.location, std::regex(R"(.*boundary_test\.cpp:\d+:\d+)")))
        << *report.error.location;

    EXPECT_EQ(contained->what, c.label);
    EXPECT_EQ(contained->message, c.message);
    ASSERT_TRUE(contained->report.has_value());
    EXPECT_EQ(contained->report->id, report.id);
    EXPECT_EQ(contained->report->file_path, report_files().front().string());
    const std::string sentence = fmt::format("{} crashed and was contained: {} (crash report {})", c.label,
                                             c.message, report.id);
    EXPECT_EQ(contained->sentence(), sentence);
    EXPECT_EQ(fmt::format("{}", *contained), sentence);
    EXPECT_FALSE(take_written().has_value()) << "the boundary took the summary";
  }
}

TEST_F(BoundaryTest, WithoutAReportTheSentenceEndsWithTheMessage) {
  take_hook();  // no reporter: nothing writes a report
  auto r = contain("the command chat.send", [] { throw std::runtime_error("index out of range"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (Contained{"the command chat.send", "index out of range", std::nullopt}));
  EXPECT_EQ(r.error().sentence(), "the command chat.send crashed and was contained: index out of range");
  EXPECT_TRUE(report_files().empty());
}

TEST_F(BoundaryTest, AReportThatCannotBeAnnotatedIsStillNamed) {
  set_hook([this](const PanicInfo& info) {
    reporter_.on_panic(info);
    for (const fs::path& file : report_files()) fs::remove(file);  // gone before the boundary settles
  });
  auto r = contain("the command chat.send", [] { throw std::runtime_error("index out of range"); });
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().report.has_value());
  EXPECT_TRUE(r.error().sentence().ends_with(fmt::format(" (crash report {})", r.error().report->id)));
  EXPECT_TRUE(report_files().empty()) << "annotating does not bring a deleted report back";
}

TEST_F(BoundaryTest, TheOuterBoundaryTakesTheReportOfItsOwnPanic) {
  std::optional<Contained> inner;
  auto outer = contain("the command chat.send", [&]() -> int {
    auto r = contain("the package op op_app_fx", [] { throw std::runtime_error("inner"); });
    inner = r.error();
    throw std::runtime_error("outer");
  });
  ASSERT_FALSE(outer.has_value());
  ASSERT_TRUE(inner && inner->report && outer.error().report);
  EXPECT_NE(inner->report->id, outer.error().report->id);
  EXPECT_EQ(outer.error().message, "outer");
  EXPECT_EQ(report_files().size(), 2u);
  for (const auto& [contained, label] : {std::pair{*inner, "the package op op_app_fx"},
                                         std::pair{outer.error(), "the command chat.send"}}) {
    auto report = crash_repository::read_file(contained.report->file_path);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->context.metadata.at("contained"), label);
  }
}

// ---- the success path and the slot ----

TEST_F(BoundaryTest, ASuccessReturnsTheValueAndDropsAStaleSummary) {
  report::CrashSummary stale;
  stale.id = "left-by-a-panic-nobody-settled";
  stale.file_path = (folder() / "crash-stale.json").string();

  note_written(stale);
  auto value = contain("the command chat.send", [] { return std::string("answer"); });
  EXPECT_EQ(value, std::string("answer"));
  EXPECT_FALSE(take_written().has_value());

  note_written(stale);
  auto nothing = contain("code mode's op_wm_log", [] {});
  EXPECT_TRUE(nothing.has_value());
  EXPECT_FALSE(take_written().has_value());

  Engine engine(1);
  note_written(stale);
  const auto from_task = orvex_engine::block_on(engine, [](FrameWitness w) -> Task<std::optional<int>> {
    report::CrashSummary stale_here;
    stale_here.id = "stale on the engine thread";
    note_written(stale_here);
    std::atomic<int> runs{0};
    Task<int> task = steps_then(0, false, w, &runs);
    auto r = co_await ContainFuture("the command chat.send", std::move(task));
    if (take_written()) co_return std::nullopt;
    co_return r ? std::optional(*r) : std::nullopt;
  }(witness_));
  EXPECT_EQ(from_task, 7);
  EXPECT_EQ(hook_calls(), 0u);
  EXPECT_FALSE(fs::exists(folder())) << "no file was annotated or written";
}

TEST_F(BoundaryTest, ATaskIsFreedInTheStepItEndsInAndAwaitedAgainAnswersPolledAfterItFinished) {
  Engine engine(3);
  struct Outcome {
    std::expected<int, Contained> first;
    bool freed_when_answered = false;
    bool finished = false;
    std::expected<int, Contained> again;
    int runs = 0;
  };
  for (const bool panic : {false, true}) {
    SCOPED_TRACE(panic ? "panics after three waits" : "ready after three waits");
    FrameWitness witness;
    witness_.freed = witness.freed;
    const Outcome out = orvex_engine::block_on(engine, [](FrameWitness w, bool panic) -> Task<Outcome> {
      std::atomic<int> runs{0};
      auto shared_freed = w.freed;
      ContainFuture future("the command chat.send", steps_then(3, panic, std::move(w), &runs));
      Outcome o;
      o.first = co_await future;
      o.freed_when_answered = shared_freed->load();
      o.finished = future.finished();
      o.again = co_await future;
      o.runs = runs.load();
      co_return o;
    }(witness, panic));

    EXPECT_TRUE(out.freed_when_answered);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.runs, 1) << "awaiting again does not run the task again";
    if (panic) {
      ASSERT_FALSE(out.first.has_value());
      EXPECT_EQ(out.first.error().message, "index out of range");
      ASSERT_EQ(freed_at_hook_.size(), 1u);
      EXPECT_TRUE(freed_at_hook_[0]) << "the task is freed before the panic is settled";
    } else {
      EXPECT_EQ(out.first, 7);
    }
    ASSERT_FALSE(out.again.has_value());
    EXPECT_EQ(out.again.error(), (Contained{"the command chat.send", "polled after it finished", std::nullopt}));
  }
}

TEST_F(BoundaryTest, ConcurrentPanicsEachGetTheirOwnReport) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::vector<Contained>> caught(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string message = fmt::format("failure {} of thread {}", i, t);
          auto r = contain(fmt::format("the command t{}.{}", t, i), [&] { throw std::runtime_error(message); });
          if (!r) caught[t].push_back(r.error());
        }
      });
    }
  }
  EXPECT_EQ(hook_calls(), std::size_t{kThreads * kEach});
  EXPECT_EQ(report_files().size(), std::size_t{kThreads * kEach});
  std::set<std::string> ids;
  for (const auto& per_thread : caught) {
    ASSERT_EQ(per_thread.size(), std::size_t{kEach});
    for (const Contained& c : per_thread) {
      ASSERT_TRUE(c.report.has_value());
      ids.insert(c.report->id);
      auto report = crash_repository::read_file(c.report->file_path);
      ASSERT_TRUE(report.has_value());
      EXPECT_EQ(report->error.message, c.message) << "each boundary took the report of its own panic";
      EXPECT_EQ(report->context.metadata.at("contained"), c.what);
    }
  }
  EXPECT_EQ(ids.size(), std::size_t{kThreads * kEach});
}

TEST_F(BoundaryTest, AThreadCancellationPassesThrough) {
  std::atomic<bool> inside{false};
  std::thread worker([&] {
    (void)contain("the voice call's listening loop", [&] {
      inside = true;
      while (true) ::pause();  // a cancellation point
    });
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(::pthread_cancel(worker.native_handle()), 0);
  worker.join();  // reached only when the forced unwinding went through the boundary
  EXPECT_EQ(hook_calls(), 0u);
}

// ---- panic messages ----

TEST(PanicMessage, IsTheTextOfTextPayloadsAndAFixedSentenceOtherwise) {
  const std::string kNotText = "panicked with a payload that is not a string";
  const char* null_text = nullptr;
  const struct {
    std::string name;
    std::exception_ptr payload;
    std::string message;
  } cases[] = {
      {"std::exception", std::make_exception_ptr(std::logic_error("bad state")), "bad state"},
      {"fixed text", std::make_exception_ptr("index out of range"), "index out of range"},
      {"owned text", std::make_exception_ptr(std::string("owned")), "owned"},
      {"empty text", std::make_exception_ptr(std::string()), ""},
      {"null text", std::make_exception_ptr(null_text), kNotText},
      {"number", std::make_exception_ptr(42), kNotText},
      {"foreign type", std::make_exception_ptr(Foreign{}), kNotText},
      {"no payload", std::exception_ptr(), kNotText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panic_message(c.payload), c.message);
  }
  EXPECT_EQ(kNotText.size(), 44u);
}

}  // namespace
}  // namespace orvex_crash_reports::boundary
