// Script runs end to end: real TypeScript through the transpiler, a real V8 isolate on the
// engine's blocking pool, and the script's `wm` calls through a real core's dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/reply_wake.h"
#include "desktop/codemode/tests/temp_core.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/consent/task_policy.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"

namespace orvex_codemode_host::codemode {
namespace {

namespace events = orvex_desktop_model::events;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_policy::PolicySlot;
using orvex_policy::TaskPolicy;
using orvex_testing::eventually;
using orvex_wm_types::caller::Caller;

constexpr std::uint64_t kLongTime = 60000;

// An outcome as the tests read it: "ok " and the value's JSON, or "<code>: <message>".
std::string text_of(const RunOutcome& outcome) {
  if (outcome) return "ok " + orvex_json::to_string(*outcome);
  return outcome.error().code + ": " + outcome.error().message;
}

// Runs over a real core with the process's engine, whose blocking pool the isolates take.
class Runs : public ::testing::Test {
 protected:
  // Eight blocking threads that never grow by default, so that runs past the eighth wait for one.
  explicit Runs(std::size_t blocking_threads = 8, std::size_t max_blocking_threads = 8)
      : engine_(4, blocking_threads, max_blocking_threads) {
    orvex_testing::captured_log();
    orvex_engine::Engine::install(engine_);
    temp_.emplace();
    core_ = temp_->core;
    bus_.emplace(core_->bus().subscribe());
  }
  ~Runs() override {
    bus_.reset();
    core_.reset();
    temp_.reset();
    engine_.shutdown();
  }

  RunRequest request(std::string code, std::optional<std::string> job_id = std::nullopt,
                     std::uint64_t time_limit_ms = kLongTime) const {
    return RunRequest{.wait_budget_ms = std::nullopt,
                      .code = std::move(code),
                      .job_id = std::move(job_id),
                      .caller = Caller::System{},
                      .host = core_,
                      .time_limit_ms = time_limit_ms};
  }

  RunOutcome run(RunRequest request) { return orvex_engine::block_on(engine_, table_->run(std::move(request))); }
  orvex_engine::JoinHandle<RunOutcome> start(RunRequest request) {
    return orvex_engine::spawn(engine_, table_->run(std::move(request)));
  }
  RunOutcome run_scoped(TaskPolicy policy, RunRequest request) {
    return orvex_engine::block_on(engine_,
                                  table_->run_scoped(std::move(policy), PolicySlot::create(), std::move(request)));
  }

  // The job's row now; null when the table does not hold it.
  orvex_json::Value row(std::string_view job_id) { return table_->check_status(job_id).value_or(orvex_json::Value()); }
  std::string status(std::string_view job_id) {
    const orvex_json::Value now = row(job_id);
    const orvex_json::Value* word = now.find("status");
    return word != nullptr ? word->as_string() : "(none)";
  }
  bool has_isolate(std::string_view job_id) {
    bool held = false;
    table_->with_job(job_id, [&](Job& job) { held = job.isolate != nullptr; });
    return held;
  }

  // The "code.done" event of the job, once it is published.
  std::optional<events::CodeDone> done_event(std::string_view job_id) {
    std::optional<events::CodeDone> found;
    eventually([&] {
      while (auto event = bus_->try_recv()) {
        const auto* done = std::get_if<events::CodeDone>(&event->event);
        if (done != nullptr && done->run_id == job_id) found = *done;
        const auto* started = std::get_if<events::CodeStarted>(&event->event);
        if (started != nullptr) started_.push_back(started->run_id);
      }
      return found.has_value();
    });
    return found;
  }

  orvex_engine::Engine engine_;
  std::optional<testing::TempCore> temp_;  // made once the engine is installed
  std::shared_ptr<orvex_desktop::api::Core> core_;
  std::shared_ptr<CodeMode> table_ = CodeMode::create();
  std::optional<orvex_host::events::EventBus::Receiver> bus_;
  std::vector<std::string> started_;  // the runs "code.started" announced, as `done_event` saw them
};

TEST_F(Runs, AScriptAnswersItsValueAndItsConsoleLines) {
  struct Case {
    const char* name;
    const char* code;
    const char* answer;  // the whole answer under the job id "v"
  } cases[] = {
      {"a value", "return 1 + 1", R"({"runId":"v","result":2,"logs":[]})"},
      {"TypeScript", "const n: number = 3;\ninterface P { x: number }\nreturn { x: n * 2 } as P;",
       R"({"runId":"v","result":{"x":6},"logs":[]})"},
      {"nothing returned", "const a = 1;", R"({"runId":"v","result":null,"logs":[]})"},
      {"a command", "return await wm.system.ping();", R"({"runId":"v","result":{"pong":true},"logs":[]})"},
      {"the raw call", "return await wm.call('system.ping');", R"({"runId":"v","result":{"pong":true},"logs":[]})"},
      {"console lines", "console.log('a', 1, { b: [2] }); console.warn('w'); console.error('e'); return 'done';",
       R"({"runId":"v","result":"done","logs":["a 1 {\"b\":[2]}","w","e"]})"},
      {"top-level await and sleeps", "await wm.sleep(5); await wm.sleep(-5); return 'slept';",
       R"({"runId":"v","result":"slept","logs":[]})"},
      {"a number logged as text", "globalThis.__ops.op_wm_log('stdout', 42); return 0;",
       R"({"runId":"v","result":0,"logs":["42"]})"},
      {"the last report wins", "__ops.op_wm_result('1'); __ops.op_wm_result('[2]'); await new Promise(() => {});",
       R"({"runId":"v","result":[2],"logs":[]})"},
      {"a report that is not JSON", "__ops.op_wm_result('{oops'); await new Promise(() => {});",
       R"({"runId":"v","result":null,"logs":[]})"},
      {"a sleep of a fraction",
       "try { await __ops.op_wm_sleep(1.5); } catch (e) { return e.constructor.name + ': ' + e.message; }",
       R"({"runId":"v","result":"TypeError: expected i32","logs":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(run(request(c.code, "v"))), std::string("ok ") + c.answer);
    EXPECT_EQ(status("v"), "done");
    table_ = CodeMode::create();  // the settled job keeps its id for 20 s
  }

  // Without an id the run makes one: "run-" and a UUID.
  const RunOutcome named = run(request("return 0"));
  ASSERT_TRUE(named.has_value());
  const std::string id(named->find("runId")->as_string());
  EXPECT_TRUE(id.starts_with("run-")) << id;
  EXPECT_EQ(id.size(), 4u + 36u);
}

TEST_F(Runs, HelpPrintsTheSurfaceIntoTheLog) {
  const RunOutcome topic = run(request("help('viewer');", "topic"));
  ASSERT_TRUE(topic.has_value()) << text_of(topic);
  EXPECT_EQ(orvex_json::to_string(*topic->find("logs")),
            R"(["wm.viewer:","  wm.viewer.show(id, content)      render content in a viewer window"])");

  const RunOutcome all = run(request("help();", "all"));
  ASSERT_TRUE(all.has_value()) << text_of(all);
  const auto& lines = all->find("logs")->as_array();
  ASSERT_EQ(lines.size(), 200u);  // the heading, 21 topics of 154 lines, and the extras
  EXPECT_EQ(lines.front().as_string(), "Orvex console — drive the `wm` global (everything is async, use await).");
  EXPECT_NE(std::find(lines.begin(), lines.end(), orvex_json::Value("wm.system:")), lines.end());
  EXPECT_EQ(lines.back().as_string(),
            "Extras: wm.sleep(ms) · wm.call(cmd, args) raw dispatch · § toggles this console.");
}

TEST_F(Runs, ThrownErrorsAndRejectionsBecomeScriptErrors) {
  struct Case {
    const char* name;
    const char* code;
    const char* message_start;  // of the "script_error"
    const char* message_part;   // a stack frame in the script, when the error has a stack
  } cases[] = {
      {"a thrown error", "const f = () => { throw new Error('boom'); };\nf();",
       "Error: boom\n    at f (<wm:script>:", nullptr},
      {"a rejected promise", "await Promise.reject(new TypeError('bad'));", "TypeError: bad\n    at ",
       "<wm:script>:2:"},
      {"a thrown text", "throw 'plain';", "plain", nullptr},
      {"a failed command", "await wm.call('no.such');", "Error: unknown_command: ", "    at "},
      {"an error after a value", "__ops.op_wm_result('1'); __ops.op_wm_error('late'); await new Promise(() => {});",
       "late", nullptr},
      {"a promise that never settles", "await new Promise(() => {});", "script did not settle (dangling promise?)",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome outcome = run(request(c.code));
    ASSERT_FALSE(outcome.has_value()) << text_of(outcome);
    EXPECT_EQ(outcome.error().code, "script_error");
    EXPECT_TRUE(outcome.error().message.starts_with(c.message_start)) << outcome.error().message;
    if (c.message_part != nullptr) {
      EXPECT_NE(outcome.error().message.find(c.message_part), std::string::npos) << outcome.error().message;
    }
  }
}

TEST_F(Runs, CodeThatDoesNotCompileFailsInTheTranspilersOrTheRuntimesWords) {
  const RunOutcome unparsed = run(request("return (1 +;", "unparsed"));
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_EQ(unparsed.error().code, "transpile_error");
  EXPECT_TRUE(unparsed.error().message.starts_with("TypeScript parse error: ")) << unparsed.error().message;
  EXPECT_NE(unparsed.error().message.find(" at file:///orvex-desktop/script.ts:1:"), std::string::npos);
  // Announced, but never registered.
  EXPECT_EQ(orvex_json::to_string(table_->jobs_list()), R"({"jobs":[]})");

  // What V8 refuses though it transpiled fails where the script is compiled.
  const RunOutcome unrunnable = run(request("return /(/.source;", "unrunnable"));
  ASSERT_FALSE(unrunnable.has_value());
  EXPECT_EQ(unrunnable.error().code, "script_error");
  EXPECT_TRUE(unrunnable.error().message.starts_with("Uncaught SyntaxError: ")) << unrunnable.error().message;
  EXPECT_NE(unrunnable.error().message.find("\n    at <wm:script>:"), std::string::npos) << unrunnable.error().message;
  EXPECT_EQ(status("unrunnable"), "failed");

  done_event("unrunnable");
  EXPECT_EQ(started_, (std::vector<std::string>{"unparsed", "unrunnable"}));
}

// A script stopped for its memory, its time or by cancellation ends with that error, while a
// script beside it on another thread of the pool still answers.
TEST_F(Runs, TerminatedScriptsEndWithTheirCauseAndLeaveTheOthersRunning) {
  struct Case {
    const char* name;
    const char* code;
    std::uint64_t time_limit_ms;
    bool cancel;
    const char* answer;
    const char* status;
  } cases[] = {
      {"out of memory", "const keep = []; for (;;) keep.push(new Array(100000).fill(1.5));", kLongTime, false,
       "out_of_memory: the script ran out of memory (64 MB) and was stopped — return less, or read it in pages",
       "failed"},
      {"out of time", "for (;;) {}", 300, false, "timeout: code run exceeded its time limit", "timed_out"},
      {"out of time while waiting", "await wm.sleep(600000);", 300, false, "timeout: code run exceeded its time limit",
       "timed_out"},
      {"cancelled", "for (;;) {}", kLongTime, true, "cancelled: code run was terminated", "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stopped = start(request(c.code, "stopped", c.time_limit_ms));
    ASSERT_TRUE(eventually([&] { return has_isolate("stopped"); }));
    EXPECT_EQ(text_of(run(request("return 1 + 1", "beside"))), R"(ok {"runId":"beside","result":2,"logs":[]})");
    if (c.cancel) {
      EXPECT_EQ(text_of(table_->cancel("stopped")), R"(ok {"cancelled":true})");
    }
    EXPECT_EQ(text_of(stopped.get()), c.answer);
    EXPECT_EQ(status("stopped"), c.status);
    table_ = CodeMode::create();
  }
}

TEST_F(Runs, ACommandTheRunsPolicyRefusesReachesTheScriptWordForWord) {
  const TaskPolicy chat = TaskPolicy::chat((temp_->dir.path() / "workspace").string(), {});
  const auto judged = chat.allows_call("system.shutdown", orvex_json::Value(orvex_json::Object{}));
  ASSERT_FALSE(judged.has_value());
  const RunOutcome outcome = run_scoped(chat, request(R"(
    try {
      await wm.call("system.shutdown");
      return "ran";
    } catch (e) {
      return { message: e.message, code: e.code ?? null };
    })",
                                                      "refused"));
  ASSERT_TRUE(outcome.has_value()) << text_of(outcome);
  orvex_json::Object expected;
  expected.set("message", orvex_json::Value("forbidden: not allowed by this run's policy — " + judged.error().reason +
                                            " (command system.shutdown)"));
  expected.set("code", orvex_json::Value());
  EXPECT_EQ(orvex_json::to_string(*outcome->find("result")), orvex_json::to_string(orvex_json::Value(expected)));
}

// With a wait budget of 0 the caller gets the hand-over object at once; the job sleeps on, shows
// that it waits, is woken by a reply for its task, and is settled in the background.
TEST_F(Runs, AJobHandedOverAtOnceIsSettledLater) {
  RunRequest asked =
      request("console.log('waiting');\nawait wm.sleep(600000);\nconsole.log('woken');\nreturn 7;", "later");
  asked.wait_budget_ms = 0;
  const TaskPolicy policy = TaskPolicy::root().with_origin(
      provenance::Origin::host(provenance::Surface::Chat).hop(provenance::HopKind::Task, "t-later"));
  const RunOutcome handed = run_scoped(policy, std::move(asked));
  ASSERT_TRUE(handed.has_value()) << text_of(handed);
  const std::string answer = orvex_json::to_string(*handed);
  EXPECT_TRUE(answer == R"({"jobId":"later","status":"running","partial":{"logs":[]}})" ||
              answer == R"({"jobId":"later","status":"running","partial":{"logs":["waiting"]}})" ||
              answer == R"({"jobId":"later","status":"waiting_timer","partial":{"logs":["waiting"]}})")
      << answer;

  ASSERT_TRUE(eventually([&] { return status("later") == "waiting_timer"; }));
  const orvex_json::Value waiting_row = row("later");
  const orvex_json::Value* waiting = waiting_row.find("waiting");
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->find("kind")->as_string(), "timer");
  orvex_testing::captured_log().take();
  reply_wake::wake_task("t-later");

  const std::optional<events::CodeDone> done = done_event("later");
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->ok);
  EXPECT_EQ(orvex_json::to_string(done->result.value_or(orvex_json::Value())), "7");
  EXPECT_EQ(status("later"), "done");
  EXPECT_EQ(orvex_json::to_string(*row("later").find("logs")), R"(["waiting","woken"])");
  const auto lines = orvex_testing::captured_log().take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const orvex_testing::CapturedLine& line) {
    return line.target == "orvex_codemode_host::codemode::reply_wake" &&
           line.text == "code: task t-later: a reply it waits for cut its sleep short";
  }));
}

TEST_F(Runs, OfTwoRunsWithOneIdExactlyOneRegisters) {
  auto first = start(request("for (;;) {}", "same"));
  auto second = start(request("for (;;) {}", "same"));
  ASSERT_TRUE(eventually([&] { return has_isolate("same"); }));
  table_->cancel("same");
  std::vector<std::string> answers = {text_of(first.get()), text_of(second.get())};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers,
            (std::vector<std::string>{"cancelled: code run was terminated", "conflict: run same already active"}));
}

// A pool that starts with eight blocking threads and may grow to 64.
class GrowingRuns : public Runs {
 protected:
  GrowingRuns() : Runs(8, 64) {}
};

TEST_F(GrowingRuns, ManyScriptsRunSideBySide) {
  constexpr int kRuns = 24;  // three times the blocking threads the pool starts with: it adds threads for them
  std::vector<orvex_engine::JoinHandle<RunOutcome>> running;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    RunRequest asked =
        request("await wm.sleep(1);\nconsole.log('run " + n + "');\nreturn " + n + " * " + n + ";", "many-" + n);
    asked.max_runs = asked.max_runs_per_caller = kRuns;  // all of them admitted
    running.push_back(start(std::move(asked)));
  }
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(text_of(running[i].get()), R"(ok {"runId":"many-)" + n + R"(","result":)" + std::to_string(i * i) +
                                             R"(,"logs":["run )" + n + R"("]})");
  }
}

// What a script may hold beside its heap is bounded as well: ArrayBuffers, typed arrays and
// WebAssembly memory of 1 GiB, at once or piece by piece, are refused, while buffers within the
// bound (and buffers let go of and made again) work.
TEST_F(Runs, BuffersPastTheBoundAreRefused) {
  struct Case {
    const char* name;
    const char* code;
    const char* answer;  // as `text_of` writes it, under the job id "b"
  } cases[] = {
      {"an ArrayBuffer of 1 GiB", "try { new ArrayBuffer(1 << 30); return 'held'; } catch (e) { return String(e); }",
       R"(ok {"runId":"b","result":"RangeError: Array buffer allocation failed","logs":[]})"},
      {"ArrayBuffers adding up to 1 GiB",
       "const keep = [];\n"
       "try { for (let i = 0; i < 1024; i++) keep.push(new ArrayBuffer(1 << 20)); return 'held'; }\n"
       "catch (e) { return (keep.length <= 64 ? 'refused: ' : 'late: ') + String(e); }",
       R"(ok {"runId":"b","result":"refused: RangeError: Array buffer allocation failed","logs":[]})"},
      {"a typed array of 1 GiB", "try { new Float64Array(1 << 27); return 'held'; } catch (e) { return String(e); }",
       R"(ok {"runId":"b","result":"RangeError: Array buffer allocation failed","logs":[]})"},
      {"a SharedArrayBuffer of 1 GiB",
       "try { new SharedArrayBuffer(1 << 30); return 'held'; } catch (e) { return String(e); }",
       R"(ok {"runId":"b","result":"RangeError: Array buffer allocation failed","logs":[]})"},
      {"a WebAssembly memory grown to 1 GiB",
       "const m = new WebAssembly.Memory({ initial: 1 });\n"
       "try { m.grow(16383); return 'grew'; } catch (e) { return e.constructor.name + ' ' + m.buffer.byteLength; }",
       R"(ok {"runId":"b","result":"RangeError 65536","logs":[]})"},
      {"a WebAssembly memory made at 1 GiB",
       "try { new WebAssembly.Memory({ initial: 16384 }); return 'held'; } catch (e) { return e.constructor.name; }",
       R"(ok {"runId":"b","result":"RangeError","logs":[]})"},
      {"WebAssembly memories adding up to 1 GiB",
       "const keep = [];\nfor (let i = 0; i < 16; i++) keep.push(new WebAssembly.Memory({ initial: 1024 }));\n"
       "return keep.length;",
       "out_of_memory: the script ran out of memory (64 MB) and was stopped — return less, or read it in pages"},
      {"buffers within the bound",
       "let n = 0;\nfor (let i = 0; i < 64; i++) n += new Uint8Array(16 << 20).fill(1).length;\n"
       "const m = new WebAssembly.Memory({ initial: 256 });\nm.grow(256);\n"
       "return n / (1 << 20) + ' ' + m.buffer.byteLength / (1 << 20);",
       R"(ok {"runId":"b","result":"1024 32","logs":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(run(request(c.code, "b"))), c.answer);
    table_ = CodeMode::create();
  }
}

// A console flood keeps its first MiB: the answer, the job's row, the events and the stored job
// record hold ten lines of 100 KiB and one line telling what was dropped, not 500 MB.
TEST_F(Runs, AConsoleFloodKeepsItsFirstMegabyte) {
  const std::string kept_line(102400, 'x');
  const std::string note =
      "… 4990 more lines (487.3 MB) were dropped: a run's console keeps at most 5000 lines and 1.0 MB";
  const RunOutcome outcome =
      run(request("for (let i = 0; i < 5000; i++) console.log('x'.repeat(102400));\nreturn 'logged';", "flood"));
  ASSERT_TRUE(outcome.has_value()) << text_of(outcome);
  EXPECT_LT(orvex_json::to_string(*outcome).size(), std::size_t{1100} << 10);
  std::vector<std::string> expected(10, kept_line);
  expected.push_back(note);
  const auto lines_of = [](const orvex_json::Value& logs) {
    std::vector<std::string> out;
    for (const orvex_json::Value& line : logs.as_array()) out.emplace_back(line.as_string());
    return out;
  };
  EXPECT_EQ(lines_of(*outcome->find("logs")), expected);
  EXPECT_EQ(lines_of(*row("flood").find("logs")), expected);

  // Only the lines kept were published.
  std::size_t published = 0;
  bool done = false;
  ASSERT_TRUE(eventually([&] {
    while (auto event = bus_->try_recv()) {
      const auto* line = std::get_if<events::CodeLog>(&event->event);
      if (line != nullptr && line->run_id == "flood") ++published;
      const auto* settled = std::get_if<events::CodeDone>(&event->event);
      if (settled != nullptr && settled->run_id == "flood") done = true;
    }
    return done;
  }));
  EXPECT_EQ(published, 10u);

  // The stored record, once the job-record writer got to it.
  orvex_json::Value record;
  ASSERT_TRUE(eventually([&] {
    auto got = orvex_engine::block_on(
        engine_, orvex_desktop::api::Core::dispatch_as(core_, Caller::Console{}, "jobs.get",
                                                      orvex_json::Value(orvex_json::Object{{"id", "flood"}})));
    if (!got || got->find("state") == nullptr || got->find("state")->as_string() != "done") return false;
    record = std::move(*got);
    return true;
  }));
  EXPECT_EQ(lines_of(*record.find("logs")), expected);
  EXPECT_LT(orvex_json::to_string(record).size(), std::size_t{1100} << 10);
}

// A run holds its place among the running ones from its admission until it settled, whether its
// caller waits or it was handed over, and gives it back once on every path.
TEST_F(Runs, EveryRunGivesItsPlaceBackOnce) {
  struct Case {
    const char* name;
    const char* code;
    std::uint64_t time_limit_ms;
    bool cancel;
    const char* answer;  // "ok" or the error's code
  } cases[] = {
      {"a value", "return 1", kLongTime, false, "ok"},
      {"code that does not transpile", "return (1 +;", kLongTime, false, "transpile_error"},
      {"a thrown error", "throw new Error('x');", kLongTime, false, "script_error"},
      {"out of time", "for (;;) {}", 300, false, "timeout"},
      {"cancelled", "for (;;) {}", kLongTime, true, "cancelled"},
      {"out of memory", "const keep = []; for (;;) keep.push(new Array(100000).fill(1.5));", kLongTime, false,
       "out_of_memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = start(request(c.code, "placed", c.time_limit_ms));
    if (c.cancel) {
      ASSERT_TRUE(eventually([&] { return has_isolate("placed"); }));
      EXPECT_EQ(table_->running(), 1u);
      EXPECT_TRUE(table_->cancel("placed"));
    }
    const RunOutcome outcome = placed.get();
    EXPECT_EQ(outcome ? std::string("ok") : outcome.error().code, c.answer);
    EXPECT_EQ(table_->running(), 0u);
    table_ = CodeMode::create();
  }

  // A run refused for its id gives back its own place only.
  auto first = start(request("for (;;) {}", "same"));
  ASSERT_TRUE(eventually([&] { return has_isolate("same"); }));
  EXPECT_EQ(text_of(run(request("return 1", "same"))), "conflict: run same already active");
  EXPECT_EQ(table_->running(), 1u);
  EXPECT_TRUE(table_->cancel("same"));
  (void)first.get();
  EXPECT_EQ(table_->running(), 0u);

  // A run handed over keeps its place until it settled.
  RunRequest later = request("await wm.sleep(600000);", "later");
  later.wait_budget_ms = 0;
  ASSERT_TRUE(run(std::move(later)).has_value());
  EXPECT_EQ(table_->running(), 1u);
  EXPECT_TRUE(table_->cancel("later"));
  EXPECT_TRUE(eventually([&] { return table_->running() == 0; }));
}

// Runs are capped, in all and per caller, from the settings: past either cap `code.run` answers
// "busy" at once, and the scripts that sleep hold no thread that file work needs. The pool can
// grow to six threads only: six sleeping scripts would hold every one of them.
class CappedRuns : public Runs {
 protected:
  CappedRuns() : Runs(2, 6) {}

  // A command's answer, once it came.
  struct Answer {
    std::mutex mu;
    std::optional<RunOutcome> outcome;
    std::optional<RunOutcome> take() {
      const std::lock_guard lock(mu);
      return std::exchange(outcome, std::nullopt);
    }
  };
  static orvex_engine::Task<void> answer_into(std::shared_ptr<orvex_desktop::api::Core> core, Caller caller,
                                              std::string command, orvex_json::Value args,
                                              std::shared_ptr<Answer> into) {
    RunOutcome got = co_await orvex_desktop::api::Core::dispatch_as(std::move(core), std::move(caller),
                                                                    std::move(command), std::move(args));
    const std::lock_guard lock(into->mu);
    into->outcome = std::move(got);
  }
  // The command's answer, or none when it does not come (the test fails then instead of hanging).
  std::optional<RunOutcome> ask(Caller caller, std::string command, orvex_json::Value args) {
    auto into = std::make_shared<Answer>();
    orvex_engine::spawn(engine_,
                        answer_into(core_, std::move(caller), std::move(command), std::move(args), into));
    std::optional<RunOutcome> got;
    eventually([&] { return (got = into->take()).has_value(); });
    return got;
  }
  std::optional<RunOutcome> code_run(Caller caller, std::string id, std::string source) {
    return ask(std::move(caller), "code.run",
               orvex_json::Value(orvex_json::Object{{"source", std::move(source)}, {"runId", std::move(id)}}));
  }
  std::string table_status(std::string_view job_id) {
    const auto found = core_->code_mode()->check_status(job_id);
    return found ? std::string(found->find("status")->as_string()) : "(none)";
  }

  // One `code.run` of a script that sleeps for each attempt, with the id "<prefix><n>", its answer
  // checked; the ids of all, and of the runs handed over (asleep once their status says so).
  struct Attempt {
    Caller caller;
    std::string answer;  // "running", or the refusal as `text_of` writes it
  };
  struct Attempted {
    std::vector<std::string> ids;
    std::vector<std::string> sleeping;
  };
  Attempted attempt_each(const std::vector<Attempt>& attempts, std::string_view prefix) {
    Attempted out;
    for (const Attempt& a : attempts) {
      const std::string id = std::string(prefix) + std::to_string(out.ids.size());
      SCOPED_TRACE(id + " of " + a.caller.address());
      out.ids.push_back(id);
      const std::optional<RunOutcome> answer = code_run(a.caller, id, "await wm.sleep(600000);\nreturn 1;");
      if (!answer) {
        ADD_FAILURE() << "code.run did not answer";
        continue;
      }
      if (*answer && (*answer)->find("jobId") != nullptr) {
        out.sleeping.push_back(id);
        EXPECT_EQ("running", a.answer);
      } else {
        EXPECT_EQ(text_of(*answer), a.answer);
      }
    }
    for (const std::string& id : out.sleeping) {
      EXPECT_TRUE(eventually([&] { return table_status(id) == "waiting_timer"; })) << id;
    }
    return out;
  }
};

TEST_F(CappedRuns, RunsPastTheCapsAreRefusedBusyWhileFileWorkGoesOn) {
  // The caps come from the settings; an inline wait of 0 hands every run over at once. (Should a
  // run hang on, its watchdog ends it.)
  auto code = orvex_json::from_text<orvex_settings::settings::CodeSettings>(
      R"({"inlineWaitMs": 0, "watchdogMs": 60000, "maxRuns": 3, "maxRunsPerCaller": 2})");
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(core_->settings_store().update([&](orvex_settings::settings::Settings& s) { s.code = *code; }));

  const std::string busy_all = "busy: too many scripts are running (3); try again when one finishes";
  const std::string busy_external = "busy: too many scripts of external are running (2); try again when one finishes";
  const auto [ids, sleeping] = attempt_each(
      {
          {Caller::External{}, "running"},     {Caller::External{}, "running"}, {Caller::External{}, busy_external},
          {Caller::Console{}, "running"},      {Caller::Console{}, busy_all},   {Caller::System{}, busy_all},
          {Caller::External{}, busy_external}, {Caller::Task{"t1"}, busy_all},
      },
      "capped-");
  EXPECT_EQ(sleeping, (std::vector<std::string>{"capped-0", "capped-1", "capped-3"}));

  // A file command runs on the blocking pool beside them, while they still sleep.
  const std::optional<RunOutcome> exists =
      ask(Caller::Console{}, "fs.exists", orvex_json::Value(orvex_json::Object{{"path", temp_->dir.path().string()}}));
  ASSERT_TRUE(exists.has_value());
  EXPECT_EQ(text_of(*exists), R"(ok {"exists":true})");
  for (const std::string& id : sleeping) EXPECT_EQ(table_status(id), "waiting_timer") << id;

  // Each run gives its place back once it settled, cancelled here: then a run is admitted again.
  for (const std::string& id : ids) (void)core_->code_mode()->cancel(id);
  std::string admitted;
  EXPECT_TRUE(eventually([&] {
    const std::optional<RunOutcome> answer = code_run(Caller::External{}, "capped-after", "return 2");
    admitted = answer ? text_of(*answer) : "(no answer)";
    return admitted.find("busy") == std::string::npos;
  })) << admitted;
  EXPECT_NE(admitted.find(R"({"jobId":"capped-after",)"), std::string::npos) << admitted;
}

// Caps set above what the pool runs beside its other work are lowered to it (five of the six
// threads here), with a log line: the sixth script is refused "busy" instead of taking the last
// thread, so a file command still runs while five scripts sleep.
TEST_F(CappedRuns, CapsPastThePoolAreLoweredToIt) {
  auto code = orvex_json::from_text<orvex_settings::settings::CodeSettings>(
      R"({"inlineWaitMs": 0, "watchdogMs": 60000, "maxRuns": 1000, "maxRunsPerCaller": 100})");
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(core_->settings_store().update([&](orvex_settings::settings::Settings& s) { s.code = *code; }));
  orvex_testing::captured_log().take();

  const std::string busy_all = "busy: too many scripts are running (5); try again when one finishes";
  const std::string busy_console = "busy: too many scripts of console are running (5); try again when one finishes";
  const auto [ids, sleeping] = attempt_each(
      {
          {Caller::Console{}, "running"}, {Caller::Console{}, "running"}, {Caller::Console{}, "running"},
          {Caller::Console{}, "running"}, {Caller::Console{}, "running"}, {Caller::Console{}, busy_console},
          {Caller::External{}, busy_all}, {Caller::Task{"t1"}, busy_all},
      },
      "room-");
  EXPECT_EQ(sleeping.size(), 5u);

  const std::optional<RunOutcome> exists =
      ask(Caller::Console{}, "fs.exists", orvex_json::Value(orvex_json::Object{{"path", temp_->dir.path().string()}}));
  ASSERT_TRUE(exists.has_value()) << "a file command found no blocking thread";
  EXPECT_EQ(text_of(*exists), R"(ok {"exists":true})");

  // One line for each cap lowered, however many runs it lowered.
  std::vector<std::string> lowered;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.text.find("is more than the blocking pool") != std::string::npos) lowered.push_back(line.text);
  }
  EXPECT_EQ(lowered, (std::vector<std::string>{
                         "codemode: a cap of 1000 scripts at once is more than the blocking pool runs beside its "
                         "other work (6 threads at most); at most 5 run at once",
                         "codemode: a cap of 100 scripts at once is more than the blocking pool runs beside its "
                         "other work (6 threads at most); at most 5 run at once"}));
  for (const std::string& id : ids) (void)core_->code_mode()->cancel(id);
}

}  // namespace
}  // namespace orvex_codemode_host::codemode
