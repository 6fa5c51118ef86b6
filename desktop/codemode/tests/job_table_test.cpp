#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <v8.h>

#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/hooks.h"
#include "desktop/codemode/reply_wake.h"
#include "desktop/codemode/tests/recording_hooks.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/v8/isolate_handle.h"
#include "libs/platform/v8/platform.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace orvex_codemode_host::codemode {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

// A table on a clock that moves only when told, over a fake host whose bus the test can read.
class JobTable : public ::testing::Test {
 protected:
  RunCtx start(const std::string& id, std::string_view source = "return 1") {
    RunCtx ctx = RunCtx::for_script(std::nullopt, id, Caller::System{}, host_, 7);
    Job job;
    job.source_preview = preview_of(source);
    job.started = clock_->steady_now();
    job.logs = ctx.logs;
    job.result = ctx.result;
    EXPECT_TRUE(table_->register_job(id, std::move(job)).has_value()) << id;
    return ctx;
  }

  RunOutcome settle(const RunCtx& ctx, std::optional<std::string> failure = std::nullopt, bool detached = false) {
    return finalize_job(*table_, *host_, ctx.job_id, ctx, calls_, failure, detached);
  }

  Value row(const std::string& id) {
    auto row = table_->check_status(id);
    EXPECT_TRUE(row.has_value()) << id;
    return row ? *row : Value();
  }

  std::vector<orvex_desktop_model::WmEvent> drain() {
    std::vector<orvex_desktop_model::WmEvent> out;
    while (auto event = events_.try_recv()) out.push_back(std::move(*event));
    return out;
  }

  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<CodeMode> table_ = CodeMode::create(clock_);
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_host::events::EventBus::Receiver events_ = host_->bus().subscribe();
  CallLog calls_;
};

TEST(Preview, FirstNonBlankLineTrimmedAndCutAtEightyCharacters) {
  const std::string eighty(80, 'x');
  const std::string wide(80, 'e');
  struct Case {
    std::string source;
    std::string preview;
  } cases[] = {
      {"  \n\t\n  const a = 1;  \nnext", "const a = 1;"},
      {"\r\n  first\r\nsecond", "first"},
      {eighty, eighty},
      {eighty + "y", eighty + "…"},
      // Characters, not bytes: 81 two-byte letters keep 80 of them.
      {"é" + std::string(80, 'e'), "é" + std::string(79, 'e') + "…"},
      {"   \n \r\n\t", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(preview_of(c.source), c.preview) << c.source;
}

TEST(ExecErrors, FailureTextsBecomeCommandErrors) {
  struct Case {
    std::string failure;
    std::string code;
    std::string message;
  } cases[] = {
      {"out_of_memory", "out_of_memory",
       "the script ran out of memory (64 MB) and was stopped — return less, or read it in pages"},
      {"timeout", "timeout", "code run exceeded its time limit"},
      {"execution terminated", "cancelled", "code run was terminated"},
      {"Uncaught Error: execution terminated by the host", "cancelled", "code run was terminated"},
      {"bootstrap failed: Uncaught SyntaxError", "script_error", "bootstrap failed: Uncaught SyntaxError"},
      {"timeout while waiting", "script_error", "timeout while waiting"},
      {"", "script_error", ""},
  };
  for (const Case& c : cases) {
    const ApiError error = classify_exec_error(c.failure);
    EXPECT_EQ(error.code, c.code) << c.failure;
    EXPECT_EQ(error.message, c.message) << c.failure;
  }
}

TEST_F(JobTable, OneIdRegistersOnceWhenRunsRace) {
  std::atomic<int> registered{0};
  std::vector<std::string> refusals(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    threads.emplace_back([&, i] {
      auto done = table_->register_job("run-same", Job{});
      if (done) {
        ++registered;
      } else {
        refusals[i] = done.error().code + ": " + done.error().message;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(registered.load(), 1);
  int conflicts = 0;
  for (const std::string& refusal : refusals) conflicts += refusal == "conflict: run run-same already active";
  EXPECT_EQ(conflicts, 7);
}

TEST_F(JobTable, SettledJobsStayListedForTwentyWholeSeconds) {
  const RunCtx running = start("run-long");
  const RunCtx quick = start("run-quick");
  quick.result->set(Value(1));
  settle(quick);

  clock_->advance(19s + 999ms);
  EXPECT_TRUE(table_->check_status("run-quick").has_value());
  clock_->advance(1ms);
  const auto gone = table_->check_status("run-quick");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), ApiError("not_found", "no job run-quick (finished and pruned, or never started)"));

  // Running jobs are never pruned.
  clock_->advance(1h);
  const Value listed = table_->jobs_list();
  ASSERT_EQ(listed.find("jobs")->as_array().size(), 1u);
  EXPECT_EQ(*listed.find("jobs")->as_array()[0].find("id"), Value("run-long"));

  // Cancelling a job that settled but is still listed marks it cancelled and restarts its period.
  const RunCtx late = start("run-late");
  settle(late, "timeout");
  clock_->advance(15s);
  ASSERT_TRUE(table_->cancel("run-late").has_value());
  EXPECT_EQ(*row("run-late").find("status"), Value("cancelled"));
  clock_->advance(19s);
  EXPECT_TRUE(table_->check_status("run-late").has_value());
  clock_->advance(1s);
  EXPECT_FALSE(table_->check_status("run-late").has_value());
}

TEST_F(JobTable, RowsShowWhatEachJobDoesNewestFirst) {
  const RunCtx asking = start("run-a", "\n  await wm.fs.read('/x')");
  clock_->advance(1s);
  const RunCtx sleeping = start("run-b");
  clock_->advance(1s);
  const RunCtx failing = start("run-c");
  clock_->advance(1s);
  const RunCtx slow = start("run-d");
  clock_->advance(500ms);

  asking.logs->append("one");
  asking.result->set(Value(orvex_json::Object{{"partial", Value(true)}}));
  table_->set_awaiting("run-a", "fs.read", "/x");
  job_status::set_waiting(*table_, "run-b", job_status::Agent{"ops"});
  failing.result->set(ScriptError{"boom"});
  settle(failing);
  settle(slow, "timeout");

  const std::string expected = R"j({"jobs": [
    {"id": "run-d", "status": "timed_out", "awaiting": null, "waiting": null, "error": null, "elapsedMs": 500,
     "sourcePreview": "return 1", "logs": [], "result": null, "finished": true},
    {"id": "run-c", "status": "failed", "awaiting": null, "waiting": null, "error": "boom", "elapsedMs": 1500,
     "sourcePreview": "return 1", "logs": [], "result": null, "finished": true},
    {"id": "run-b", "status": "waiting_agent", "awaiting": null, "waiting": {"kind": "agent", "agent": "ops"},
     "error": null, "elapsedMs": 2500, "sourcePreview": "return 1", "logs": [], "result": null, "finished": false},
    {"id": "run-a", "status": "awaiting_permission", "awaiting": {"capability": "fs.read", "subject": "/x"},
     "waiting": null, "error": null, "elapsedMs": 3500, "sourcePreview": "await wm.fs.read('/x')", "logs": ["one"],
     "result": {"partial": true}, "finished": false}]})j";
  // Compared as text: the keys keep their order.
  EXPECT_EQ(orvex_json::to_string(table_->jobs_list()), orvex_json::to_string(json(expected)));

  const Value context = table_->jobs_context();
  ASSERT_TRUE(context.is_array());
  EXPECT_EQ(context.as_array().size(), 2u);
  for (const Value& entry : context.as_array()) {
    const std::string id = entry.find("id")->as_string();
    EXPECT_TRUE(id == "run-a" || id == "run-b") << id;
    EXPECT_EQ(*entry.find("status"), Value(id == "run-a" ? "awaiting_permission" : "waiting_agent"));
  }
}

TEST_F(JobTable, StatusChangesKeepToTheirOrder) {
  start("run-s");
  // A sleep does not hide a question: awaiting permission stays.
  table_->set_awaiting("run-s", "net.fetch", "example.com");
  job_status::set_waiting(*table_, "run-s", job_status::Timer{42});
  EXPECT_EQ(table_->status_word("run-s"), "awaiting_permission");
  job_status::clear_waiting(*table_, "run-s");
  EXPECT_EQ(table_->status_word("run-s"), "awaiting_permission");
  table_->clear_awaiting("run-s");
  job_status::set_waiting(*table_, "run-s", job_status::Timer{42});
  EXPECT_EQ(*row("run-s").find("waiting"), json(R"({"kind": "timer", "untilMs": 42})"));
  job_status::clear_waiting(*table_, "run-s");
  EXPECT_EQ(table_->status_word("run-s"), "running");

  // After settling, nothing sets a status any more; unknown jobs are ignored.
  settle(start("run-t"), "timeout");
  table_->set_awaiting("run-t", "fs.read", "/x");
  job_status::set_waiting(*table_, "run-t", job_status::Timer{1});
  EXPECT_EQ(table_->status_word("run-t"), "timed_out");
  table_->set_awaiting("run-nobody", "fs.read", "/x");
  EXPECT_EQ(table_->status_word("run-nobody"), "running");
}

TEST_F(JobTable, ActiveFlagsShowAChatRunOnlyWhileItRuns) {
  using orvex_host::ports::CodeJobs;
  EXPECT_EQ(table_->jobs_active(), CodeJobs{});
  const RunCtx chat = start("chat-1");
  EXPECT_EQ(table_->jobs_active(), (CodeJobs{.active = true, .from_chat = true, .waiting = false}));
  table_->set_awaiting("chat-1", "fs.write", "/tmp/x");
  EXPECT_EQ(table_->jobs_active(), (CodeJobs{.active = true, .from_chat = false, .waiting = true}));
  table_->clear_awaiting("chat-1");
  chat.result->set(Value(true));
  settle(chat);
  EXPECT_EQ(table_->jobs_active(), CodeJobs{});
}

TEST_F(JobTable, ConsoleLinesKeepTheFirst5000EachCutAtACharacterBoundary) {
  struct Console final : hooks::AppConsole {
    void record(std::string_view key, std::string_view stream, std::string_view) override {
      if (key == "notes#1" && stream == "stdout") ++lines;
    }
    std::size_t lines = 0;
  };
  auto console = std::make_shared<Console>();
  const RunCtx ctx = run_ctx_for_app("notes", "notes#1", host_, console);
  std::size_t published = 0;
  for (int i = 0; i < 6000; ++i) {
    log_line(ctx, "stdout", std::to_string(i));
    for (auto& event : drain()) {
      const auto* line = std::get_if<orvex_desktop_model::events::CodeLog>(&event.event);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->run_id, "app:notes");
      EXPECT_EQ(line->data, std::to_string(i));
      ++published;
    }
  }
  const std::vector<std::string> kept = ctx.logs->lines();
  ASSERT_EQ(kept.size(), 5001u);
  EXPECT_EQ(kept[4999], "4999");
  EXPECT_EQ(kept.back(),
            "… 1000 more lines (3.9 KB) were dropped: a run's console keeps at most 5000 lines and 1.0 MB");
  EXPECT_EQ(console->lines, 6000u);
  EXPECT_EQ(published, 6000u);

  // A script's lines fill 1 MiB at most: ten of 100 KiB, then the rest (a short line too) is
  // dropped and not published.
  const RunCtx flood = RunCtx::for_script(std::nullopt, "run-flood", Caller::System{}, host_, 0);
  for (int i = 0; i < 12; ++i) log_line(flood, "stdout", std::string(102400, 'f'));
  log_line(flood, "stdout", "short");
  std::vector<std::string> expected(10, std::string(102400, 'f'));
  expected.push_back("… 3 more lines (200.0 KB) were dropped: a run's console keeps at most 5000 lines and 1.0 MB");
  EXPECT_EQ(flood.logs->lines(), expected);
  EXPECT_EQ(drain().size(), 10u);

  // A two-byte character across the 102400th byte is left out whole.
  const RunCtx script = RunCtx::for_script(std::nullopt, "run-long-line", Caller::System{}, host_, 0);
  log_line(script, "stderr", std::string(102399, 'a') + "é" + "tail");
  ASSERT_EQ(script.logs->lines().size(), 1u);
  EXPECT_EQ(script.logs->lines()[0], std::string(102399, 'a'));
  const auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<orvex_desktop_model::events::CodeLog>(events[0].event).data, std::string(102399, 'a'));
}

TEST_F(JobTable, SettlingBuildsTheOutcomeFromTheFailureOrTheReport) {
  struct Case {
    std::string name;
    std::optional<Report> report;
    std::optional<std::string> failure;
    std::string outcome;  // the outcome as JSON: the value, or {"code", "message"}
    std::string status;
    std::string error;    // the row's "error" as JSON
  } cases[] = {
      {"value", Report(json(R"({"n": 1})")), std::nullopt,
       R"({"runId": "run-value", "result": {"n": 1}, "logs": ["hello"]})", "done", "null"},
      {"error", Report(ScriptError{"Error: boom\n    at x"}), std::nullopt,
       R"({"code": "script_error", "message": "Error: boom\n    at x"})", "failed", R"("Error: boom\n    at x")"},
      {"dangling", std::nullopt, std::nullopt,
       R"j({"code": "script_error", "message": "script did not settle (dangling promise?)"})j", "failed",
       R"j("script did not settle (dangling promise?)")j"},
      {"timeout", Report(Value(1)), "timeout", R"({"code": "timeout", "message": "code run exceeded its time limit"})",
       "timed_out", "null"},
      {"memory", std::nullopt, "out_of_memory",
       R"({"code": "out_of_memory", "message": "the script ran out of memory (64 MB) and was stopped — )"
       R"(return less, or read it in pages"})",
       "failed", R"("the script ran out of memory (64 MB) and was stopped — return less, or read it in pages")"},
      {"crash", std::nullopt, "runtime init failed: no threads",
       R"({"code": "script_error", "message": "runtime init failed: no threads"})", "failed",
       R"("runtime init failed: no threads")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunCtx ctx = start("run-" + c.name);
    ctx.logs->append("hello");
    if (c.report) ctx.result->set(*c.report);
    drain();
    const RunOutcome outcome = settle(ctx, c.failure);
    const Value seen = outcome ? *outcome : Value(orvex_json::Object{{"code", Value(outcome.error().code)},
                                                                     {"message", Value(outcome.error().message)}});
    EXPECT_EQ(seen, json(c.outcome));
    const Value settled = row(ctx.job_id);
    EXPECT_EQ(*settled.find("status"), Value(c.status));
    EXPECT_EQ(*settled.find("error"), json(c.error));
    EXPECT_EQ(*settled.find("result"), Value());  // the slot is emptied

    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    const auto& done = std::get<orvex_desktop_model::events::CodeDone>(events[0].event);
    EXPECT_EQ(done.run_id, ctx.job_id);
    EXPECT_EQ(done.ok, outcome.has_value());
    if (outcome) {
      EXPECT_EQ(done.result, *outcome->find("result"));
    } else {
      ASSERT_TRUE(done.error.has_value());
      EXPECT_EQ(done.error->code, outcome.error().code);
    }
  }
}

TEST_F(JobTable, SettlingReportsToTheHooksAndADetachedRunAlsoAsANotice) {
  auto recording = std::make_shared<testing::RecordingHooks>();
  std::shared_ptr<hooks::CodeHooks> kept = recording;
  host_->put_state(kept);
  DispatchEntry listed;
  listed.command = "window.list";
  listed.ok = true;
  listed.ms = 3;
  listed.args_preview = "{}";
  calls_.record(listed);

  const RunCtx waited = start("run-waited");
  waited.result->set(Value("a"));
  settle(waited);
  const RunCtx detached = start("run-detached");
  detached.result->set(Value("b"));
  // The wake signal the run took for its sleeps goes with it.
  reply_wake::notify_of("task-of-run-detached", "run-detached");
  const std::size_t signals = reply_wake::registry().size();
  settle(detached, std::nullopt, true);
  EXPECT_EQ(reply_wake::registry().size(), signals - 1);
  const RunCtx cancelled = start("run-cancelled");
  ASSERT_TRUE(table_->cancel("run-cancelled").has_value());
  const RunOutcome stopped = settle(cancelled, "execution terminated");
  EXPECT_EQ(stopped.error(), ApiError("cancelled", "code run was terminated"));
  EXPECT_EQ(table_->status_word("run-cancelled"), "cancelled");

  const auto settled = recording->settled();
  ASSERT_EQ(settled.size(), 3u);
  EXPECT_EQ(settled[0].job_id, "run-waited");
  EXPECT_EQ(settled[0].calls,
            json(R"([{"seq": 0, "command": "window.list", "ok": true, "ms": 3, "args_preview": "{}"}])"));
  EXPECT_FALSE(settled[0].cancelled);
  EXPECT_TRUE(settled[2].cancelled);

  const auto notices = recording->detached();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].job_id, "run-detached");
  EXPECT_EQ(notices[0].person_turn, 7u);
  EXPECT_EQ(*notices[0].outcome, json(R"({"runId": "run-detached", "result": "b", "logs": []})"));
}

// The durable record gets a result of up to 64 KiB of compact JSON whole and the head of a longer
// one, marked as cut and with its whole length; the caller's answer and the done event keep the
// whole result either way.
TEST_F(JobTable, TheRecordKeepsTheResultWithinItsBoundAndTheAnswerWhole) {
  auto recording = std::make_shared<testing::RecordingHooks>();
  std::shared_ptr<hooks::CodeHooks> kept = recording;
  host_->put_state(kept);
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    const char* name;
    std::string text;     // the result, a string: its JSON is the text and two quotes
    std::size_t head;     // the bytes of JSON the record keeps; 0 when it keeps the result whole
  };
  std::string accents;
  for (std::size_t i = 0; i < kKeptResultBytes / 2; ++i) accents += e_acute;
  const Case cases[] = {
      {"just within", std::string(kKeptResultBytes - 2, 'a'), 0},
      {"one byte over", std::string(kKeptResultBytes - 1, 'a'), kKeptResultBytes},
      // 32,768 two-byte characters: the cut at 65,536 bytes would split the last one it reaches.
      {"over, cut on a character boundary", accents, kKeptResultBytes - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drain();
    const RunCtx ctx = start(c.name);
    ctx.result->set(Value(c.text));
    const RunOutcome answer = settle(ctx);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer->find("result"), Value(c.text));
    bool done = false;
    for (const auto& event : drain()) {
      if (const auto* code_done = std::get_if<orvex_desktop_model::events::CodeDone>(&event.event)) {
        EXPECT_EQ(code_done->result, Value(c.text));
        done = true;
      }
    }
    EXPECT_TRUE(done);

    const auto settled = recording->settled();
    ASSERT_FALSE(settled.empty());
    ASSERT_TRUE(settled.back().outcome.has_value());
    const Value& stored = *settled.back().outcome->find("result");
    const std::string json_text = "\"" + c.text + "\"";
    if (c.head == 0) {
      EXPECT_EQ(stored, Value(c.text));
      continue;
    }
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(*stored.find("truncated"), Value(true));
    EXPECT_EQ(stored.find("bytes")->to_u64(), std::optional<std::uint64_t>(json_text.size()));
    EXPECT_EQ(stored.find("head")->as_string(), json_text.substr(0, c.head));
    EXPECT_EQ(*settled.back().outcome->find("runId"), Value(c.name));
  }
}

// An endless script on a thread of its own, reachable through its handle once `attached`.
struct LoopingIsolate {
  std::shared_ptr<orvex_v8::IsolateHandle> handle = std::make_shared<orvex_v8::IsolateHandle>();
  std::atomic<bool> attached{false};
  bool terminated = false;
  std::thread thread{[this] {
    orvex_v8::initialize();
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator.get();
    v8::Isolate* isolate = v8::Isolate::New(params);
    {
      v8::Isolate::Scope isolate_scope(isolate);
      v8::HandleScope handles(isolate);
      v8::Local<v8::Context> context = v8::Context::New(isolate);
      v8::Context::Scope context_scope(context);
      v8::TryCatch caught(isolate);
      v8::Local<v8::Script> script =
          v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "for (;;) {}")).ToLocalChecked();
      handle->attach(isolate);
      attached = true;
      terminated = script->Run(context).IsEmpty() && caught.HasTerminated();
      handle->detach();
    }
    isolate->Dispose();
  }};

  void wait_attached() const {
    while (!attached) std::this_thread::yield();
  }
  // Waits for the script to end; whether it was terminated.
  bool join() {
    thread.join();
    return terminated;
  }
};

TEST_F(JobTable, CancelStopsTheScriptThroughTheHandleTheRunStored) {
  EXPECT_EQ(table_->cancel("run-none").error(), ApiError("not_found", "no active code run run-none"));

  // A job whose isolate never came up is still marked.
  start("run-early");
  EXPECT_EQ(table_->cancel("run-early"), json(R"({"cancelled": true})"));
  EXPECT_EQ(table_->status_word("run-early"), "cancelled");

  // A script in an endless loop on its own thread stops when its job is cancelled.
  start("run-loop");
  LoopingIsolate looping;
  looping.wait_attached();
  table_->store_isolate("run-loop", looping.handle);
  EXPECT_TRUE(table_->cancel("run-loop").has_value());
  EXPECT_TRUE(looping.join());
  EXPECT_EQ(table_->status_word("run-loop"), "cancelled");
  // The isolate is gone: cancelling again terminates nothing and still answers.
  EXPECT_FALSE(looping.handle->alive());
  EXPECT_TRUE(table_->cancel("run-loop").has_value());
}

// A cancel that lands while the isolate is being made (before the run keeps its handle) still
// stops the script: keeping the handle of a cancelled job terminates it.
TEST_F(JobTable, ACancelBeforeTheHandleIsKeptStillStopsTheScript) {
  start("run-raced");
  LoopingIsolate looping;
  looping.wait_attached();
  EXPECT_TRUE(table_->cancel("run-raced").has_value());
  table_->store_isolate("run-raced", looping.handle);
  EXPECT_TRUE(looping.join());
  EXPECT_EQ(table_->status_word("run-raced"), "cancelled");
}

TEST(WaitOf, ALongSleepWaitsForTheAgentTheLastCallAddressed) {
  using job_status::Agent;
  using job_status::LastCall;
  using job_status::Timer;
  using job_status::Wait;
  struct Case {
    std::optional<LastCall> last;
    Wait wait;
  } cases[] = {
      {LastCall{"agents.sendMessage", R"({"to": "  ops  ", "text": "hi"})"}, Agent{"ops"}},
      {LastCall{"agents.sendMessage", R"({"address": "claude", "to": "ops"})"}, Agent{"claude"}},
      {LastCall{"agents.sendMessage", R"({"address": "  ", "to": "ops"})"}, Agent{"ops"}},
      {LastCall{"inbox.reply", R"("codex")"}, Agent{"codex"}},
      {LastCall{"inbox.reply", R"(["grok", "x"])"}, Agent{"grok"}},
      {LastCall{"inbox.reply", R"([1, "x"])"}, Agent{"another agent"}},
      {LastCall{"agents.sendMessage", R"({"to": "ops", "text": "a long text cut sho)"}, Agent{"another agent"}},
      {LastCall{"window.list", R"({"to": "ops"})"}, Timer{1700000001000}},
      {std::nullopt, Timer{1700000001000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(job_status::wait_of(c.last, 1700000001000), c.wait) << (c.last ? c.last->args_preview : "none");
  }
}

}  // namespace
}  // namespace orvex_codemode_host::codemode
