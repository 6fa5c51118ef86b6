// The runtime among threads: termination from outside, ops that outlive their runtime or their
// engine, the heap limit, and runtimes side by side.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"
#include "libs/platform/v8/tests/test_ops.h"
#include "libs/testing/eventually.h"

namespace orvex_v8 {
namespace {

using orvex_testing::eventually;
using ::testing::ElementsAre;
using testing::Gates;
using testing::Recorded;

using Outcome = std::expected<void, std::string>;

// An outcome as the test reads it: "ok", or the error text.
std::string text_of(const Outcome& outcome) { return outcome ? "ok" : outcome.error(); }

// Wherever the script loops (its own body, the composing of its error's text, a promise job of
// the event loop), a termination from another thread stops it, and the runtime stays stopped.
TEST(RuntimeThreads, TerminationFromAnotherThreadStopsALoopingScriptForGood) {
  struct Place {
    const char* source;
    bool in_the_loop;  // whether the loop runs in the event loop rather than in the script
  };
  const Place places[] = {
      {"__ops.record('looping'); for (;;) {}", false},
      {"Error.prepareStackTrace = () => { __ops.record('looping'); for (;;) {} }; throw new Error('x');", false},
      {"Promise.resolve().then(() => { __ops.record('looping'); for (;;) {} });", true},
  };
  orvex_engine::Engine engine(1);
  for (const Place& place : places) {
    auto recorded = std::make_shared<Recorded>();
    std::shared_ptr<IsolateHandle> handle;
    Outcome executed, looped, script_after, loop_after;
    std::thread owner([&] {
      auto runtime = testing::test_runtime(engine, recorded);
      handle = runtime->handle();
      executed = runtime->execute_script("<test>", place.source);
      if (executed) looped = runtime->run_event_loop();
      script_after = runtime->execute_script("<test>", "__ops.record('after');");
      loop_after = runtime->run_event_loop();
    });
    ASSERT_TRUE(eventually([&] { return recorded->size() == 1; })) << place.source;
    EXPECT_TRUE(handle->terminate());
    owner.join();
    EXPECT_EQ(text_of(place.in_the_loop ? looped : executed), kTerminated) << place.source;
    EXPECT_EQ(text_of(script_after), kTerminated);
    EXPECT_EQ(text_of(loop_after), kTerminated);
    EXPECT_THAT(recorded->lines(), ElementsAre("looping"));
    // Gone with its runtime: a later termination does nothing.
    EXPECT_FALSE(handle->alive());
    EXPECT_FALSE(handle->terminate());
  }
}

// Whether thread `tid` of this process is asleep (blocked in a wait).
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.compare(end_of_name, 3, ") S") == 0;
}

// A runtime with the test extension on a thread of its own, as its owner would run it: it runs
// `source`, then (unless that failed) its event loop, and goes when the loop ends.
class OwnedRuntime {
 public:
  OwnedRuntime(orvex_engine::Engine& engine, std::string source)
      : thread_([this, &engine, source = std::move(source)] {
          auto runtime = testing::test_runtime(engine, recorded, gates);
          handle = runtime->handle();
          executed = runtime->execute_script("<test>", source);
          looping = ::gettid();
          if (executed) looped = runtime->run_event_loop();
        }) {}
  ~OwnedRuntime() {
    if (thread_.joinable()) thread_.join();
  }
  void join() { thread_.join(); }

  const std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  const std::shared_ptr<Gates> gates = std::make_shared<Gates>();
  std::shared_ptr<IsolateHandle> handle;  // set before `looping`
  std::atomic<pid_t> looping{0};          // the thread's id, once the script has run
  Outcome executed, looped;

 private:
  std::thread thread_;  // last: started once everything it touches exists
};

// The loop sleeps while the op waits at its gate; the termination wakes it. The runtime then goes
// with the op still in flight, and the op's late completion is dropped.
TEST(RuntimeThreads, TerminationWakesALoopWaitingForAnOpWhoseLateEndIsDropped) {
  orvex_engine::Engine engine(2);
  OwnedRuntime owned(engine, "__ops.wait('never').then((v) => __ops.record(v));");
  ASSERT_TRUE(eventually([&] { return owned.looping != 0 && asleep(owned.looping); }));
  EXPECT_TRUE(owned.handle->terminate());
  owned.join();
  EXPECT_TRUE(owned.executed.has_value());
  EXPECT_EQ(text_of(owned.looped), kTerminated);

  owned.gates->open("never", "too late");
  ASSERT_TRUE(eventually([&] { return owned.gates->ended == 1; }));
  EXPECT_TRUE(owned.recorded->lines().empty());
}

// From another thread the handle tells a loop that waits for its ops, or gets through its turns,
// from one whose script keeps the thread: only the last is stuck since a mark taken before.
TEST(RuntimeThreads, TheHandleTellsALoopThatWaitsFromOneStuckInItsScript) {
  orvex_engine::Engine engine(2);
  OwnedRuntime owned(engine,
                     "globalThis.kept = new ArrayBuffer(1024 * 1024);"
                     "__ops.wait('a').then((v) => {"
                     "  __ops.record(v);"
                     "  __ops.wait('b').then((w) => { __ops.record(w); for (;;) {} });"
                     "});");
  ASSERT_TRUE(eventually([&] { return owned.looping != 0 && asleep(owned.looping); }));
  const std::uint64_t waiting = owned.handle->turns();
  EXPECT_EQ(owned.handle->mark(), waiting) << "a waiting loop has no turn under way";
  EXPECT_FALSE(owned.handle->stuck_since(waiting));
  EXPECT_GE(owned.handle->buffer_bytes(), std::size_t{1024 * 1024});

  // A turn that ends in another wait got on.
  owned.gates->open("a", "first");
  ASSERT_TRUE(eventually([&] { return owned.gates->waiting == 2 && asleep(owned.looping); }));
  EXPECT_FALSE(owned.handle->stuck_since(waiting));
  const std::uint64_t before = owned.handle->turns();
  EXPECT_GT(before, waiting);

  // A turn that never ends is stuck, and stays so until it is stopped.
  owned.gates->open("b", "second");
  ASSERT_TRUE(eventually([&] { return owned.recorded->size() == 2; }));
  EXPECT_TRUE(eventually([&] { return owned.handle->stuck_since(before); }));
  // A request sent now is measured past the turn under way, which may end without taking it: the
  // loop is stuck since that mark too, and would not be once it finished another turn.
  const std::uint64_t busy = owned.handle->mark();
  EXPECT_EQ(busy, owned.handle->turns() + 1);
  EXPECT_TRUE(owned.handle->stuck_since(busy));
  EXPECT_TRUE(owned.handle->terminate());
  owned.join();
  EXPECT_EQ(text_of(owned.looped), kTerminated);
  // Gone, it is stuck no more.
  EXPECT_FALSE(owned.handle->stuck_since(before));
}

TEST(RuntimeThreads, CompletionsArriveInTheOrderTheirTasksEnd) {
  orvex_engine::Engine engine(2);
  OwnedRuntime owned(engine,
                     "for (const key of ['a', 'b', 'c'])"
                     "  __ops.wait(key).then((v) => __ops.record(key + '=' + v));");
  ASSERT_TRUE(eventually([&] { return owned.gates->waiting == 3; }));
  owned.gates->open("c", "3");
  ASSERT_TRUE(eventually([&] { return owned.recorded->size() == 1; }));
  owned.gates->open("a", "1");
  ASSERT_TRUE(eventually([&] { return owned.recorded->size() == 2; }));
  owned.gates->open("b", "2");
  owned.join();
  EXPECT_TRUE(owned.looped.has_value()) << owned.looped.error();
  EXPECT_THAT(owned.recorded->lines(), ElementsAre("c=3", "a=1", "b=2"));
}

// A cancellable op's task freed where it waits (by whoever holds its life, as an isolate's calls
// do) rejects its promise as one the engine dropped, and the loop goes on.
TEST(RuntimeThreads, ACancellableOpFreedWhileItWaitsRejectsItsPromise) {
  orvex_engine::Engine engine(1);
  OwnedRuntime owned(engine,
                     "__ops.wait_cancellable('held').catch((e) => __ops.record(e.message))"
                     "  .then(() => __ops.echo('after')).then((v) => __ops.record(v));");
  ASSERT_TRUE(eventually([&] { return owned.gates->life() != nullptr; }));
  EXPECT_EQ(owned.gates->ended, 0);
  orvex_engine::detail::cancel_task(*owned.gates->life());
  EXPECT_EQ(owned.gates->ended, 1);
  owned.join();
  EXPECT_TRUE(owned.looped.has_value()) << owned.looped.error();
  EXPECT_THAT(owned.recorded->lines(), ElementsAre("the engine stopped before op wait_cancellable ended", "after"));
}

TEST(RuntimeThreads, AnEngineThatStopsRejectsTheOpsItHeld) {
  orvex_engine::Engine engine(1);
  OwnedRuntime owned(engine,
                     "__ops.wait('held').catch((e) => __ops.record(e.message))"
                     "  .then(() => __ops.echo('after')).catch((e) => __ops.record(e.message));");
  ASSERT_TRUE(eventually([&] { return owned.gates->waiting == 1; }));
  engine.shutdown();
  owned.join();
  EXPECT_TRUE(owned.looped.has_value()) << owned.looped.error();
  EXPECT_THAT(owned.recorded->lines(),
              ElementsAre("the engine stopped before op wait ended", "the engine stopped before op echo ended"));
}

TEST(RuntimeThreads, ANearHeapLimitCallbackThatTerminatesKeepsTheProcessAlive) {
  RuntimeOptions options;
  options.max_heap_bytes = 16 << 20;
  auto runtime = Runtime::create(options);
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  std::atomic<int> calls{0};
  (*runtime)->add_near_heap_limit_callback(
      [&calls, handle = (*runtime)->handle()](std::size_t current, std::size_t initial) -> std::size_t {
        if (calls++ == 0) handle->terminate();
        return current < 8 * initial ? current * 2 : current;
      });
  (*runtime)->set_oom_handler([](const char* location, bool) {
    std::fprintf(stderr, "the heap guard let V8 run out of memory at %s\n", location);
    std::abort();
  });
  EXPECT_EQ(text_of((*runtime)->execute_script("<test>",
                                               "const keep = []; for (;;) keep.push(new Array(100000).fill(1.5));")),
            kTerminated);
  EXPECT_GE(calls, 1);
  runtime->reset();

  auto next = Runtime::create(RuntimeOptions{.max_heap_bytes = 16 << 20, .extensions = {}});
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(
      (*next)->execute_script("<test>", "const keep = new Array(1000).fill('fine'); keep.join('')").has_value());
}

TEST(RuntimeThreads, RuntimesRunSideBySideOnTheirOwnThreads) {
  orvex_engine::Engine engine(2);
  constexpr int kRuntimes = 4;
  std::vector<std::shared_ptr<Recorded>> recorded;
  std::vector<Outcome> looped(kRuntimes);
  std::vector<std::thread> owners;
  // Every record is made before the first thread starts: a thread reads its own by index while the
  // vector must not move.
  for (int i = 0; i < kRuntimes; ++i) recorded.push_back(std::make_shared<Recorded>());
  for (int i = 0; i < kRuntimes; ++i) {
    owners.emplace_back([&, i] {
      auto runtime = testing::test_runtime(engine, recorded[i]);
      const std::string me = std::to_string(i);
      looped[i] = runtime->execute_script("<test>",
                                          "(async () => { let t = 0;"
                                          "  for (let k = 0; k < 200; k++) t += Number(await __ops.echo(k + '" +
                                              me +
                                              "'));"
                                              "  __ops.record('" +
                                              me + ":' + t); })();");
      if (looped[i]) looped[i] = runtime->run_event_loop();
    });
  }
  for (std::thread& owner : owners) owner.join();
  for (int i = 0; i < kRuntimes; ++i) {
    EXPECT_TRUE(looped[i].has_value()) << looped[i].error();
    // Each echo answers k followed by the runtime's digit, i.e. 10k + i.
    EXPECT_THAT(recorded[i]->lines(), ElementsAre(std::to_string(i) + ":" + std::to_string(10 * 19900 + 200 * i)));
  }
}

}  // namespace
}  // namespace orvex_v8
