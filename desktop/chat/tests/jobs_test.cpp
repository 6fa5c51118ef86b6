#include "desktop/chat/jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/tests/task_store_fixture.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/json.h"
#include "libs/testing/text.h"

namespace orvex_chat::jobs {
namespace {

using orvex_testing::repeated;

using orvex_chat::testing::compact;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

// A call record with seven identifiers, as code mode writes one.
Value call_record(std::size_t i) {
  return json(R"({"command":"cmd)" + std::to_string(i) + R"(","ok":true,"identifiers":[1,2,3,4,5,6,7],"ms":2})");
}

std::vector<Value> call_records(std::size_t n) {
  std::vector<Value> calls;
  for (std::size_t i = 0; i < n; ++i) calls.push_back(call_record(i));
  return calls;
}

// The notice's listing of the first 20 of n call records, five identifiers each.
std::string listed(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n && i < 20; ++i) {
    if (i > 0) out += ",";
    out += R"({"command":"cmd)" + std::to_string(i) + R"(","ok":true,"identifiers":[1,2,3,4,5]})";
  }
  return out + "]";
}

std::string with_operations(std::size_t n) {
  std::string out;
  if (n > 0) out += R"(,"operations":)" + listed(n);
  if (n > 20) out += R"(,"operationsOmitted":)" + std::to_string(n - 20);
  return out;
}

class JobsTest : public orvex_chat::testing::TaskStoreTest {
 protected:
  Value record(std::string_view id) {
    auto got = get(*core_, Caller::Console{}, Object{{"id", std::string(id)}});
    EXPECT_TRUE(got.has_value()) << id;
    return got ? *got : Value();
  }

  // Six records of several owners and workspaces, started a second apart (c1 oldest).
  void plant_owners() {
    plant(
        "INSERT INTO job_results(id, run_id, workspace_id, owner, state, started_at) VALUES "
        "('c1','c1',NULL,'console','done','2026-12-19T09:00:01+00:00'),"
        "('n1','n1',NULL,'notes','done','2026-12-19T09:00:02+00:00'),"
        "('n2','n2','w1','notes','running','2026-12-19T09:00:03+00:00'),"
        "('n3','n3','w2','notes','done','2026-12-19T09:00:04+00:00'),"
        "('o1','o1',NULL,'other','done','2026-12-19T09:00:05+00:00'),"
        "('t1','t1',NULL,'task:t1','done','2026-12-19T09:00:06+00:00');");
  }
};

TEST_F(JobsTest, SettleStoresStateResultAndError) {
  struct Case {
    const char* name;
    Outcome outcome;
    bool cancelled;
    const char* state;
    const char* result;  // compact JSON, or "" for none
    const char* error;
  };
  const Case cases[] = {
      {"result member", json(R"({"result":42,"logs":1})"), false, "done", "42", ""},
      {"no result member", json(R"({"value":1})"), false, "done", R"({"value":1})", ""},
      {"plain value", json("[1,2]"), false, "done", "[1,2]", ""},
      {"null result", json(R"({"result":null})"), false, "done", "null", ""},
      {"timeout", JobError{"timeout", "too slow"}, false, "timed_out", "", R"({"code":"timeout","message":"too slow"})"},
      {"other error", JobError{"timeouts", "x"}, false, "failed", "", R"({"code":"timeouts","message":"x"})"},
      {"cancelled error", JobError{"timeout", "too slow"}, true, "cancelled", "",
       R"({"code":"timeout","message":"too slow"})"},
      {"cancelled value", json(R"({"result":"half"})"), true, "cancelled", R"("half")", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "job-" + std::to_string(n++);
    started(*core_, id, Caller::Console{}, "wm.x()");
    settled(*core_, id, c.outcome, {"line"}, json(R"([{"command":"fs.read","ok":true}])"), c.cancelled);
    const Value got = record(id);
    ASSERT_TRUE(got.is_object()) << c.name;
    EXPECT_EQ(got.find("state")->as_string(), c.state) << c.name;
    const Value* result = got.find("result");
    EXPECT_EQ(result != nullptr ? compact(*result) : "", c.result) << c.name;
    const Value* error = got.find("error");
    EXPECT_EQ(error != nullptr ? compact(*error) : "", c.error) << c.name;
    EXPECT_EQ(compact(*got.find("cancelled")), c.cancelled ? "true" : "false") << c.name;
    EXPECT_EQ(compact(*got.find("logs")), R"(["line"])") << c.name;
    EXPECT_EQ(got.find("expiresAt")->as_string(), "2027-01-02T10:00:00.250+00:00") << c.name;
  }
}

// A run that produced far more than a record should keep is stored bounded: its result's JSON,
// its error message, its console lines and its call records each take about 1 MiB at most, cut
// on a character boundary, with what was left out said where the field has room for it.
TEST_F(JobsTest, SettleStoresLargeFieldsBounded) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // A text whose "é" (two bytes) starts `before` bytes ahead of the MiB.
  const auto across = [&](std::size_t before) {
    return std::string(kMiB - before, 'a') + "é" + std::string(kMiB, 'b');
  };
  // The result's JSON text starts with its quote: there the "é" lies across the MiB, and the cut
  // leaves it out whole.
  const std::string text = across(2);
  const std::vector<std::string> logs(20, std::string(102400, 'l'));
  std::vector<Value> calls = call_records(20000);

  started(*core_, "big", Caller::Console{}, "x");
  settled(*core_, "big", Value(Object{{"result", text}}), logs, Value(Array(calls.begin(), calls.end())), false);
  const Value done = record("big");
  EXPECT_EQ(compact(*done.find("result")),
            compact(Value(Object{{"truncated", true},
                                 {"bytes", text.size() + 2},
                                 {"head", "\"" + std::string(kMiB - 2, 'a')}})));
  std::vector<std::string> kept(10, std::string(102400, 'l'));
  kept.push_back("… 10 more lines (1000.0 KB) were not stored: a job record keeps 1.0 MB of console output");
  std::vector<std::string> stored_logs;
  for (const Value& line : done.find("logs")->as_array()) stored_logs.emplace_back(line.as_string());
  EXPECT_EQ(stored_logs, kept);
  // As many of the first call records as fit in 1 MiB of JSON, brackets and commas counted.
  std::size_t fit = 0;
  for (std::size_t bytes = 2; fit < calls.size(); ++fit) {
    bytes += compact(calls[fit]).size() + (fit > 0 ? 1 : 0);
    if (bytes > kMiB) break;
  }
  ASSERT_LT(fit, calls.size());
  const Array& stored_calls = done.find("calls")->as_array();
  ASSERT_EQ(stored_calls.size(), fit);
  EXPECT_EQ(compact(stored_calls.back()), compact(calls[fit - 1]));

  started(*core_, "big-error", Caller::Console{}, "x");
  settled(*core_, "big-error", JobError{"script_error", across(1)}, {}, Array{}, false);
  EXPECT_EQ(compact(*record("big-error").find("error")),
            compact(Value(Object{{"code", "script_error"}, {"message", std::string(kMiB - 1, 'a') + "…"}})));

  // What fits is stored whole.
  started(*core_, "small", Caller::Console{}, "x");
  settled(*core_, "small", Value(Object{{"result", std::string(kMiB - 2, 'a')}}), kept, Array{}, false);
  const Value small = record("small");
  EXPECT_EQ(small.find("result")->as_string(), std::string(kMiB - 2, 'a'));
  EXPECT_EQ(small.find("logs")->as_array().size(), kept.size());
}

TEST_F(JobsTest, ExpiryIsFourteenDaysOnWithTheShortestExactFraction) {
  using namespace std::chrono;
  struct Case {
    nanoseconds past_second;
    const char* expected;
  };
  const Case cases[] = {
      {nanoseconds(0), "2027-01-02T10:00:00+00:00"},
      {milliseconds(250), "2027-01-02T10:00:00.250+00:00"},
      {microseconds(1), "2027-01-02T10:00:00.000001+00:00"},
      {nanoseconds(1), "2027-01-02T10:00:00.000000001+00:00"},
      {nanoseconds(123456780), "2027-01-02T10:00:00.123456780+00:00"},
  };
  for (const Case& c : cases) {
    orvex_clock::ManualClock clock(sys_days{year{2026} / 12 / 19} + hours(10) + c.past_second);
    auto core = orvex_testing::FakeChatCore::make(clock, home_.path());
    EXPECT_EQ(expiry_stamp(*core), c.expected);
  }
}

TEST_F(JobsTest, RecordFollowsTheRunThroughWaitsAndSettles) {
  set_workspace("w1");
  started(*core_, "j1", Caller::Package{"notes"}, "wm.fs.read()");
  parked(*core_, "j1", "fs", "/tmp");
  EXPECT_EQ(compact(*record("j1").find("state")), R"("awaiting_permission")");
  EXPECT_EQ(compact(*record("j1").find("settled")), "false");
  clock_.advance(std::chrono::milliseconds(1500));
  resumed(*core_, "j1");
  EXPECT_EQ(compact(*record("j1").find("state")), R"("running")");
  // Starting a live run again changes nothing.
  started(*core_, "j1", Caller::Console{}, "other");
  settled(*core_, "j1", json(R"({"result":{"n":1}})"), {"a"},
          json(R"([{"command":"fs.read","ok":true,"identifiers":["x"],"ms":3}])"), false);
  EXPECT_EQ(
      compact(record("j1")),
      R"j({"id":"j1","runId":"j1","workspaceId":"w1","owner":"notes","state":"done","sourcePreview":"wm.fs.read()",)j"
      R"("result":{"n":1},"logs":["a"],"calls":[{"command":"fs.read","ok":true,"identifiers":["x"],"ms":3}],)"
      R"("permissionWaits":[{"capability":"fs","subject":"/tmp","waitedAt":"2026-12-19T10:00:00.250+00:00",)"
      R"("resolvedAt":"2026-12-19T10:00:01.750+00:00"}],"cancelled":false,)"
      R"("startedAt":"2026-12-19T10:00:00.250+00:00","finishedAt":"2026-12-19T10:00:01.750+00:00",)"
      R"("expiresAt":"2027-01-02T10:00:01.750+00:00","settled":true,"permissionWaitMs":1500,)"
      R"("operations":[{"command":"fs.read","ok":true,"identifiers":["x"]}]})");

  // A late settle (a cancellation after the end) keeps the first finish time.
  clock_.advance(std::chrono::seconds(5));
  parked(*core_, "j1", "fs", "/etc");
  settled(*core_, "j1", JobError{"cancelled", "stopped"}, {}, Array{}, true);
  const Value late = record("j1");
  EXPECT_EQ(compact(*late.find("state")), R"("cancelled")");
  EXPECT_EQ(compact(*late.find("finishedAt")), R"("2026-12-19T10:00:01.750+00:00")");
}

TEST_F(JobsTest, HooksDropStoreErrorsWithOneWarning) {
  auto& log = orvex_testing::captured_log();
  // A store that cannot be opened: a folder where the database goes.
  orvex_testing::TempDir broken_home;
  std::filesystem::create_directory(broken_home.path() / "tasks.sqlite");
  auto broken = orvex_testing::FakeChatCore::make(clock_, broken_home.path());

  struct Case {
    const char* name;
    std::function<void()> hook;
    const char* says;
  };
  const Case cases[] = {
      {"start, no store", [&] { started(*broken, "j1", Caller::Console{}, ""); }, "task store: "},
      {"park, no store", [&] { parked(*broken, "j1", "fs", "/"); }, "task store: "},
      {"resume, no store", [&] { resumed(*broken, "j1"); }, "task store: "},
      {"settle, no store", [&] { settled(*broken, "j1", Value(1), {}, Array{}, false); }, "task store: "},
      {"settle, no record", [&] { settled(*core_, "ghost", Value(1), {}, Array{}, false); },
       "no job ghost was registered, so there is nothing to settle"},
      {"start, no owner", [&] { started(*core_, "j2", Caller::Package{""}, ""); }, "a job record needs an owner"},
  };
  for (const Case& c : cases) {
    log.take();
    c.hook();
    std::vector<orvex_testing::CapturedLine> lines;
    for (auto& line : log.take()) {
      if (line.target == "orvex_chat::jobs") lines.push_back(std::move(line));
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, orvex_log::Level::warn) << c.name;
    EXPECT_NE(lines[0].text.find(c.says), std::string::npos) << c.name << ": " << lines[0].text;
  }
  // Parking or resuming a run without a record is no error.
  log.take();
  parked(*core_, "ghost", "fs", "/");
  resumed(*core_, "ghost");
  for (const auto& line : log.take()) EXPECT_NE(line.target, "orvex_chat::jobs") << line.text;
}

TEST(JobNoticeTest, NoticeIsBoundedWhateverTheRunProduced) {
  const std::string r = R"(wm.jobs.result(\"j1\"))";
  const std::string e198 = repeated("é", 198);
  struct Case {
    const char* name;
    Outcome outcome;
    std::size_t calls;
    std::uint64_t turn;
    std::string text;
    bool truncated;
  };
  const Case cases[] = {
      {"small result", json(R"({"result":42})"), 0, 3, "42", false},
      {"small result, calls are not listed in the text", json(R"({"result":[1]})"), 2, 3, "[1]", false},
      {"no result member", json(R"({"value":1})"), 0, 0, "null", false},
      {"not an object", json("7"), 0, 0, "null", false},
      {"200 characters", Value(Object{{"result", e198}}), 0, 1, "\"" + e198 + "\"", false},
      {"201 characters", Value(Object{{"result", e198 + "é"}}), 2, 1,
       R"({"truncated":true,"retrieve":")" + r + R"(","shape":{"type":"string","chars":199},"operations":)" +
           listed(2) + R"(,"note":"(preview — the whole result is durable: )" + r + ")\"}",
       true},
      {"200 characters nested", json(R"({"result":{"k":[")" + repeated("x", 190) + R"("]}})"), 0, 1,
       R"({"k":[")" + repeated("x", 190) + R"("]})", false},
      {"201 characters nested", json(R"({"result":{"k":[")" + repeated("x", 191) + R"("]}})"), 0, 1, "summary",
       true},
      {"200 characters with escapes", Value(Object{{"result", repeated("\"", 99)}}), 0, 1,
       "\"" + repeated("\\\"", 99) + "\"", false},
      {"202 characters with escapes", Value(Object{{"result", repeated("\"", 100)}}), 0, 1, "summary", true},
      {"short error", JobError{"script_error", "boom"}, 0, 0, R"({"error":{"code":"script_error","message":"boom"}})",
       false},
      {"error with calls", JobError{"script_error", "boom"}, 3, 2,
       R"({"error":{"code":"script_error","message":"boom"},"operations":)" + listed(3) + "}", false},
      {"200-character message", JobError{"x", repeated("é", 200)}, 0, 0,
       R"({"error":{"code":"x","message":")" + repeated("é", 200) + R"("}})", false},
      {"201-character message", JobError{"x", repeated("é", 201)}, 0, 0,
       R"({"error":{"code":"x","message":")" + repeated("é", 199) + R"(…"},"truncated":true,"retrieve":")" + r +
           R"(","note":"(preview — the whole error is durable: )" + r + ")\"}",
       true},
      {"20 calls", JobError{"x", "m"}, 20, 0,
       R"({"error":{"code":"x","message":"m"},"operations":)" + listed(20) + "}", false},
      {"21 calls", JobError{"x", "m"}, 21, 0,
       R"({"error":{"code":"x","message":"m"},"operations":)" + listed(21) +
           R"(,"operationsOmitted":1,"truncated":true,"retrieve":")" + r +
           R"(","note":"(preview — the whole error is durable: )" + r + ")\"}",
       true},
  };
  for (const Case& c : cases) {
    const Notice got = notification("j1", c.turn, c.outcome, call_records(c.calls));
    const bool ok = std::holds_alternative<Value>(c.outcome);
    if (c.text == "summary") {
      EXPECT_TRUE(got.text.starts_with(R"({"truncated":true,"retrieve":)")) << c.name << ": " << got.text;
    } else {
      EXPECT_EQ(got.text, c.text) << c.name;
    }
    EXPECT_EQ(got.ok, ok) << c.name;
    const std::string turn = c.turn > 0 ? std::to_string(c.turn) : "null";
    EXPECT_EQ(compact(got.metadata), R"({"runId":"j1","jobId":"j1","ok":)" + std::string(ok ? "true" : "false") +
                                         R"(,"turn":)" + turn + R"(,"truncated":)" +
                                         (c.truncated ? "true" : "false") + R"(,"retrieve":")" + r +
                                         R"(","retention":"14 days")" + with_operations(c.calls) + "}")
        << c.name;
  }
}

TEST(JobNoticeTest, RetrieveCallQuotesTheId) {
  const Notice got = notification("a\"b\\c\n", 0, json(R"({"result":1})"), {});
  EXPECT_EQ(compact(*got.metadata.find("retrieve")), R"j("wm.jobs.result(\"a\\\"b\\\\c\\n\")")j");
  EXPECT_EQ(retrieval_hint("a\"b"),
            "the full result is durable: read it with wm.jobs.result(\"a\\\"b\") at any time, before or after the "
            "wake, as often as you like.");
}

TEST_F(JobsTest, NoticeReadsTheStoredCallRecords) {
  started(*core_, "j1", Caller::System{}, "");
  Array calls;
  for (Value& call : call_records(21)) calls.push_back(std::move(call));
  settled(*core_, "j1", JobError{"x", "m"}, {}, Value(calls), false);
  EXPECT_EQ(operations_for(*core_, "j1").size(), 21u);
  EXPECT_TRUE(operations_for(*core_, "ghost").empty());
  const Notice got = notice(*core_, "j1", 4, JobError{"x", "m"});
  EXPECT_EQ(compact(*got.metadata.find("operationsOmitted")), "1");
  EXPECT_EQ(compact(*got.metadata.find("turn")), "4");
  EXPECT_EQ(got.metadata.find("operations")->as_array().size(), 20u);
}

TEST_F(JobsTest, CallersSeeTheirOwnRecordsOfTheActiveWorkspace) {
  plant_owners();
  const std::vector<std::string> all = {"c1", "n1", "n2", "n3", "o1", "t1"};
  struct Case {
    const char* name;
    Caller caller;
    std::optional<std::string> workspace;
    std::vector<std::string> recent;  // what it sees, newest first
  };
  const Case cases[] = {
      {"console", Caller::Console{}, std::nullopt, {"t1", "o1", "n3", "n2", "n1", "c1"}},
      {"system", Caller::System{}, "w1", {"t1", "o1", "n3", "n2", "n1", "c1"}},
      {"command port", Caller::External{}, std::nullopt, {"t1", "o1", "n3", "n2", "n1", "c1"}},
      {"package, no workspace", Caller::Package{"notes"}, std::nullopt, {"n1"}},
      {"package in w1", Caller::Package{"notes"}, "w1", {"n2", "n1"}},
      {"package in w3", Caller::Package{"notes"}, "w3", {"n1"}},
      {"other package", Caller::Package{"other"}, "w1", {"o1"}},
      {"agent of a package", Caller::agent("notes", "helper"), std::nullopt, {}},
      {"task", Caller::Task{"t1"}, std::nullopt, {"t1"}},
  };
  for (const Case& c : cases) {
    set_workspace(c.workspace);
    const std::set<std::string> sees(c.recent.begin(), c.recent.end());
    for (const std::string& id : all) {
      auto got = get(*core_, c.caller, Object{{"id", id}});
      auto res = result(*core_, c.caller, Object{{"id", id}});
      ASSERT_TRUE(got.has_value() && res.has_value()) << c.name;
      EXPECT_EQ(!got->is_null(), sees.contains(id)) << c.name << " get " << id;
      EXPECT_EQ(!res->is_null(), sees.contains(id)) << c.name << " result " << id;
    }
    auto listed_jobs = recent(*core_, c.caller);
    ASSERT_TRUE(listed_jobs.has_value()) << c.name;
    std::vector<std::string> ids;
    for (const Value& job : listed_jobs->find("jobs")->as_array()) ids.push_back(job.find("id")->as_string());
    EXPECT_EQ(ids, c.recent) << c.name;
  }
}

TEST_F(JobsTest, RecentListsTheFiftyNewest) {
  plant(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 54) "
      "INSERT INTO job_results(id, run_id, owner, state, started_at) "
      "SELECT 'j' || i, 'j' || i, 'notes', 'done', '2026-12-19T09:' || printf('%02d', i) || ':00+00:00' FROM n;");
  for (const Caller& caller : {Caller(Caller::Console{}), Caller(Caller::Package{"notes"})}) {
    auto got = recent(*core_, caller);
    ASSERT_TRUE(got.has_value());
    const Array& jobs = got->find("jobs")->as_array();
    ASSERT_EQ(jobs.size(), 50u);
    EXPECT_EQ(jobs.front().find("id")->as_string(), "j54");
    EXPECT_EQ(jobs.back().find("id")->as_string(), "j5");
    EXPECT_EQ(compact(*jobs.front().find("settled")), "true");
  }
}

TEST_F(JobsTest, StatusPrefersTheLiveRowAndHidesOthersRuns) {
  plant(
      "INSERT INTO job_results(id, run_id, owner, state, started_at, finished_at) VALUES "
      "('live1','live1','notes','running','2026-12-19T09:00:00+00:00',NULL),"
      "('stored1','stored1','notes','done','2026-12-19T09:00:00+00:00','2026-12-19T09:00:01+00:00');");
  core_->set_live_job_status([](const std::string& id) -> core::JobStatus {
    if (id == "live1" || id == "live2") return Value(Object{{"id", id}, {"live", true}});
    return std::unexpected(ApiError("not_found", "no job " + id + " (finished and pruned, or never started)"));
  });
  struct Case {
    const char* name;
    Caller caller;
    const char* id;
    const char* answer;  // compact JSON of the live row, "record" for the stored value, or the error
  };
  const Case cases[] = {
      {"console, live", Caller::Console{}, "live1", R"({"id":"live1","live":true})"},
      {"owner, live", Caller::Package{"notes"}, "live1", R"({"id":"live1","live":true})"},
      {"other package, live", Caller::Package{"other"}, "live1",
       "not_found: no job live1 (finished and pruned, or never started)"},
      {"other package, live without record", Caller::Package{"other"}, "live2", R"({"id":"live2","live":true})"},
      {"console, stored", Caller::Console{}, "stored1", "record"},
      {"owner, stored", Caller::Package{"notes"}, "stored1", "record"},
      {"task, stored", Caller::Task{"t"}, "stored1", "not_found: no job stored1 (finished and pruned, or never started)"},
      {"console, unknown", Caller::Console{}, "ghost", "not_found: no job ghost (finished and pruned, or never started)"},
      {"package, unknown", Caller::Package{"notes"}, "ghost",
       "not_found: no job ghost (finished and pruned, or never started)"},
  };
  for (const Case& c : cases) {
    auto got = status(*core_, c.caller, c.id);
    const std::string answer = got ? (got->find("settled") != nullptr ? "record" : compact(*got))
                                   : got.error().code + ": " + got.error().message;
    EXPECT_EQ(answer, c.answer) << c.name;
  }
}

TEST_F(JobsTest, ResultOfARunInProgress) {
  started(*core_, "r1", Caller::Console{}, "wm.x()");
  auto got = result(*core_, Caller::Console{}, Object{{"id", "r1"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(compact(*got),
            R"({"id":"r1","runId":"r1","state":"running","settled":false,"ok":false,)"
            R"("startedAt":"2026-12-19T10:00:00.250+00:00","operations":[]})");
  settled(*core_, "r1", JobError{"script_error", "boom"}, {}, json(R"([{"command":"a","ok":false}])"), false);
  got = result(*core_, Caller::Console{}, Object{{"id", "r1"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(compact(*got),
            R"({"id":"r1","runId":"r1","state":"failed","settled":true,"ok":false,)"
            R"("startedAt":"2026-12-19T10:00:00.250+00:00","operations":[{"command":"a","ok":false}],)"
            R"("error":{"code":"script_error","message":"boom"},"finishedAt":"2026-12-19T10:00:00.250+00:00",)"
            R"("expiresAt":"2027-01-02T10:00:00.250+00:00"})");
}

TEST_F(JobsTest, CommandsRefuseArgumentsThatDoNotDecode) {
  for (const char* args : {"null", "{}", R"({"id":5})", "[]"}) {
    for (auto command : {&get, &result}) {
      auto got = command(*core_, Caller::Console{}, json(args));
      ASSERT_FALSE(got.has_value()) << args;
      EXPECT_EQ(got.error().code, "invalid_args") << args;
    }
  }
}

TEST_F(JobsTest, CommandsAnswerAStoreThatCannotBeOpened) {
  orvex_testing::TempDir broken_home;
  std::filesystem::create_directory(broken_home.path() / "tasks.sqlite");
  auto broken = orvex_testing::FakeChatCore::make(clock_, broken_home.path());
  const std::vector<Answer> answers = {get(*broken, Caller::Console{}, Object{{"id", "j"}}),
                                       result(*broken, Caller::Console{}, Object{{"id", "j"}}),
                                       status(*broken, Caller::Package{"p"}, "j"), recent(*broken, Caller::Console{})};
  for (const Answer& answer : answers) {
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "internal");
    EXPECT_TRUE(answer.error().message.starts_with("task store: ")) << answer.error().message;
  }
  EXPECT_TRUE(operations_for(*broken, "j").empty());
}

class ReapTest : public JobsTest {
 protected:
  struct Printed {
    std::string out;
    std::string err;
  };
  Printed reap(core::ChatCore& core) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    reap_and_prune(core);
    Printed printed;
    printed.err = ::testing::internal::GetCapturedStderr();
    printed.out = ::testing::internal::GetCapturedStdout();
    return printed;
  }
};

TEST_F(ReapTest, StartUpSettlesLeftoversAndDeletesExpiredRecords) {
  plant(
      "INSERT INTO job_results(id, run_id, owner, state, started_at, error_code, error_message, expires_at) VALUES "
      "('run','run','console','running','2026-12-19T09:00:00+00:00',NULL,NULL,NULL),"
      "('wait','wait','console','awaiting_permission','2026-12-19T09:00:01+00:00',NULL,NULL,NULL),"
      "('set','set','console','running','2026-12-19T09:00:02+00:00','script_error','boom',NULL),"
      "('old','old','console','done','2026-12-01T09:00:00+00:00',NULL,NULL,'2026-12-19T10:00:00.249+00:00'),"
      "('keep','keep','console','done','2026-12-18T09:00:00+00:00',NULL,NULL,'2026-12-19T10:00:00.250+00:00');");
  Printed first = reap(*core_);
  EXPECT_EQ(first.out,
            "[orvex-desktop] jobs: 3 interrupted job(s) settled\n"
            "[orvex-desktop] jobs: evicted 1 expired result(s)\n");
  EXPECT_EQ(first.err, "");
  const Value run = record("run");
  EXPECT_EQ(compact(*run.find("state")), R"("failed")");
  EXPECT_EQ(compact(*run.find("error")),
            R"({"code":"interrupted","message":"the workbench restarted before this job finished"})");
  EXPECT_EQ(compact(*run.find("finishedAt")), R"("2026-12-19T10:00:00.250+00:00")");
  EXPECT_EQ(compact(*run.find("expiresAt")), R"("2027-01-02T10:00:00.250+00:00")");
  EXPECT_EQ(compact(*record("wait").find("state")), R"("failed")");
  EXPECT_EQ(compact(*record("set").find("error")), R"({"code":"script_error","message":"boom"})");
  EXPECT_TRUE(record("old").is_null());
  EXPECT_FALSE(record("keep").is_null());

  Printed second = reap(*core_);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");

  clock_.advance(std::chrono::days(15));
  Printed later = reap(*core_);
  EXPECT_EQ(later.out, "[orvex-desktop] jobs: evicted 4 expired result(s)\n");
  EXPECT_EQ(later.err, "");
}

TEST_F(ReapTest, StoreFailuresArePrintedAndAMissingStoreIsSilent) {
  plant("DROP TABLE job_results;");
  Printed failed = reap(*core_);
  EXPECT_EQ(failed.out, "");
  const std::string reaper = "[orvex-desktop] job reaper: ";
  const std::string retention = "[orvex-desktop] job retention: ";
  ASSERT_TRUE(failed.err.starts_with(reaper)) << failed.err;
  const std::size_t second_line = failed.err.find('\n') + 1;
  EXPECT_EQ(failed.err.substr(second_line, retention.size()), retention) << failed.err;
  EXPECT_NE(failed.err.find("no such table"), std::string::npos) << failed.err;
  EXPECT_TRUE(failed.err.ends_with("\n"));

  orvex_testing::TempDir broken_home;
  std::filesystem::create_directory(broken_home.path() / "tasks.sqlite");
  auto broken = orvex_testing::FakeChatCore::make(clock_, broken_home.path());
  Printed silent = reap(*broken);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
}

}  // namespace
}  // namespace orvex_chat::jobs
