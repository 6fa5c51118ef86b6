// The job-result ledger on a real task database: what start, settle and the permission waits
// leave in `job_results`, how rows read back (leniently), the listings, reaping and pruning.
#include "libs/execution/rurodi-ledger/job_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-ledger/tests/ledger_fixture.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/json.h"

namespace rurodi_ledger::job_store {
namespace {

using namespace std::chrono_literals;
using jobs::JobOutcome;
using jobs::JobRecord;
using jobs::JobState;
using jobs::PermissionWait;
using orvex_testing::json;

class Jobs : public testing::LedgerTest {
 protected:
  Jobs() : jobs_(*store_) {}

  JobRecord start(std::string id, std::string run = "run-1", std::string owner = "chat",
                  std::optional<std::string> workspace = std::nullopt, std::string preview = "print(1)") {
    auto started = jobs_.start_job_record({std::move(id), std::move(run), std::move(workspace), std::move(owner),
                                           std::move(preview)});
    if (!started) throw std::runtime_error(started.error().to_string());
    return *started;
  }

  JobRecord finish(std::string_view id, JobOutcome outcome) {
    auto settled = jobs_.finish_job_record(id, outcome);
    if (!settled) throw std::runtime_error(settled.error().to_string());
    return *settled;
  }

  JobRecord read(std::string_view id) {
    auto found = jobs_.job_record(id);
    if (!found) throw std::runtime_error(found.error().to_string());
    if (!*found) throw std::runtime_error("no record " + std::string(id));
    return **found;
  }

  std::vector<std::string> ids(const rurodi_db::Result<std::vector<JobRecord>>& listed) {
    EXPECT_TRUE(listed.has_value()) << listed.error().to_string();
    std::vector<std::string> out;
    for (const JobRecord& r : listed.value_or(std::vector<JobRecord>{})) out.push_back(r.id);
    return out;
  }

  JobStore jobs_;
};

TEST_F(Jobs, AStartedRecordReadsBackInTheJsonForm) {
  const JobRecord started = start("job-1", "run-1", "chat", "ws-1");
  EXPECT_EQ(orvex_json::to_json(started),
            R"j({"id":"job-1","runId":"run-1","workspaceId":"ws-1","owner":"chat","state":"running",)j"
            R"j("sourcePreview":"print(1)","logs":[],"calls":[],"permissionWaits":[],"cancelled":false,)j"
            R"j("startedAt":"2025-01-01T00:00:00+00:00"})j");
  EXPECT_EQ(read("job-1"), started);
  EXPECT_EQ(query("SELECT state, result_json IS NULL, logs_json, calls_json, waits_json, cancelled, finished_at, "
                  "expires_at FROM job_results;"),
            "running|1|[]|[]|[]|0||\n");

  clock_.advance(90s);
  JobOutcome outcome;
  outcome.result = json(R"({"z":1,"a":[2.50,"x"]})");
  outcome.error = jobs::JobError{"E1", "went \"wrong\""};
  outcome.logs = {"one", "two"};
  outcome.calls = {json(R"({"cmd":"fs.read"})"), json("7")};
  outcome.cancelled = true;
  outcome.expires_at = "2025-01-15T00:01:30+00:00";
  const JobRecord settled = finish("job-1", outcome);
  EXPECT_EQ(orvex_json::to_json(settled),
            R"j({"id":"job-1","runId":"run-1","workspaceId":"ws-1","owner":"chat","state":"done",)j"
            R"j("sourcePreview":"print(1)","result":{"z":1,"a":[2.50,"x"]},)j"
            R"j("error":{"code":"E1","message":"went \"wrong\""},"logs":["one","two"],)j"
            R"j("calls":[{"cmd":"fs.read"},7],"permissionWaits":[],"cancelled":true,)j"
            R"j("startedAt":"2025-01-01T00:00:00+00:00","finishedAt":"2025-01-01T00:01:30+00:00",)j"
            R"j("expiresAt":"2025-01-15T00:01:30+00:00"})j");
  EXPECT_EQ(query("SELECT result_json, logs_json, calls_json, cancelled FROM job_results;"),
            R"({"z":1,"a":[2.50,"x"]}|["one","two"]|[{"cmd":"fs.read"},7]|1)"
            "\n");
}

TEST_F(Jobs, ASettledValueIsStoredWhole) {
  start("big");
  JobOutcome outcome;
  outcome.result = std::string(1 << 20, 'x');  // a megabyte of text: never cut to a prefix
  outcome.logs.assign(2000, "line");
  EXPECT_EQ(finish("big", outcome).result, outcome.result);
  EXPECT_EQ(read("big").logs.size(), 2000U);
}

TEST_F(Jobs, StartingARunningJobAgainChangesNothing) {
  for (const bool awaiting : {false, true}) {
    const std::string id = awaiting ? "awaiting" : "running";
    const JobRecord first = start(id, "run-a", "chat", std::nullopt, "first");
    if (awaiting) {
      ASSERT_TRUE(jobs_.record_job_permission_wait(id, "fs.write", "/tmp/x").has_value());
    }
    const JobRecord before = read(id);
    clock_.advance(5s);
    const JobRecord again = start(id, "run-b", "someone-else", "ws-2", "second");
    EXPECT_EQ(again, before) << id;
    EXPECT_EQ(again.started_at, first.started_at);
    EXPECT_EQ(again.state, awaiting ? JobState::AwaitingPermission : JobState::Running);
  }
}

TEST_F(Jobs, StartingASettledJobAgainBeginsAFreshRecord) {
  for (const JobState state : {JobState::Done, JobState::Failed, JobState::Cancelled, JobState::TimedOut}) {
    const std::string id{jobs::job_state_word(state)};
    start(id, "run-a", "chat", "ws-1", "old source");
    ASSERT_TRUE(jobs_.record_job_permission_wait(id, "net", "example.org").has_value());
    JobOutcome outcome{state, json("1"), jobs::JobError{"E", "bad"}, {"log"}, {json("{}")}, true,
                       "2025-02-01T00:00:00+00:00"};
    finish(id, outcome);
    clock_.advance(1s);
    const JobRecord fresh = start(id, "run-b", "chat-2", std::nullopt, "new source");
    const JobRecord expected{id, "run-b", std::nullopt, "chat-2", JobState::Running, "new source",
                             std::nullopt, std::nullopt, {}, {}, {}, false, rurodi_db::now(),
                             std::nullopt, std::nullopt};
    EXPECT_EQ(fresh, expected) << id;
    EXPECT_EQ(read(id), expected) << id;
  }
}

TEST_F(Jobs, AStartNeedsAnIdAndAnOwner) {
  struct Case {
    std::string id, owner, message;
  };
  for (const Case& c : {Case{"", "chat", "a job record needs an id"},
                        Case{" \t\u00a0", "chat", "a job record needs an id"},
                        Case{"job", "", "a job record needs an owner"},
                        Case{"job", "\u2003\n", "a job record needs an owner"}}) {
    auto started = jobs_.start_job_record({c.id, "run", std::nullopt, c.owner, ""});
    ASSERT_FALSE(started.has_value()) << c.message;
    EXPECT_EQ(started.error().to_string(), c.message);
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM job_results;"), "0\n");
}

TEST_F(Jobs, OnlyTheFirstTerminalSettleStampsFinishedAt) {
  struct Settle {
    std::optional<JobState> state;
    std::optional<std::string> expires_at;
  };
  struct Case {
    std::string what;
    std::vector<Settle> settles;  // a second apart, the first one second after the start
    JobState state;
    std::optional<std::chrono::seconds> finished_after;  // after the case's start
    std::optional<std::string> expires_at;
  };
  const std::string expiry = "2025-01-15T00:00:00+00:00";
  const Case cases[] = {
      {"no state settles as done", {{std::nullopt, std::nullopt}}, JobState::Done, 1s, std::nullopt},
      {"a running settle leaves finishedAt unset", {{JobState::Running, std::nullopt}}, JobState::Running,
       std::nullopt, std::nullopt},
      {"a finaliser after a cancellation keeps the cancelled moment",
       {{JobState::Cancelled, std::nullopt}, {JobState::Failed, std::nullopt}},
       JobState::Failed,
       1s,
       std::nullopt},
      {"a running settle before the terminal one stamps nothing",
       {{JobState::Running, std::nullopt}, {JobState::TimedOut, std::nullopt}},
       JobState::TimedOut,
       2s,
       std::nullopt},
      {"a settle without an expiry keeps the earlier one",
       {{JobState::Done, expiry}, {JobState::Failed, std::nullopt}},
       JobState::Failed,
       1s,
       expiry},
      {"a later expiry replaces the earlier one",
       {{JobState::Done, expiry}, {JobState::Done, "2025-03-01T00:00:00+00:00"}},
       JobState::Done,
       1s,
       "2025-03-01T00:00:00+00:00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "job-" + std::to_string(++n);
    const orvex_clock::WallTime base = clock_.now();
    start(id);
    JobRecord last;
    for (const Settle& s : c.settles) {
      clock_.advance(1s);
      JobOutcome outcome;
      outcome.state = s.state;
      outcome.expires_at = s.expires_at;
      last = finish(id, outcome);
    }
    EXPECT_EQ(last.state, c.state) << c.what;
    EXPECT_EQ(last.finished_at, c.finished_after ? std::optional(stamp_at(base, *c.finished_after)) : std::nullopt)
        << c.what;
    EXPECT_EQ(last.expires_at, c.expires_at) << c.what;
    EXPECT_EQ(read(id), last) << c.what;
  }
}

TEST_F(Jobs, SettlingAnUnknownJobFailsAndWritesNothing) {
  auto settled = jobs_.finish_job_record("ghost", JobOutcome{});
  ASSERT_FALSE(settled.has_value());
  EXPECT_EQ(settled.error().to_string(), "no job ghost was registered, so there is nothing to settle");
  EXPECT_EQ(query("SELECT COUNT(*) FROM job_results;"), "0\n");
}

TEST_F(Jobs, PermissionWaitsAreRecordedAndResolvedLatestFirst) {
  using Step = std::function<void(JobStore&, const std::string&)>;
  const Step wait = [](JobStore& s, const std::string& id) {
    ASSERT_TRUE(s.record_job_permission_wait(id, "fs.write", id).has_value());
  };
  const Step resolve = [](JobStore& s, const std::string& id) {
    ASSERT_TRUE(s.resolve_job_permission_wait(id).has_value());
  };
  const Step settle = [](JobStore& s, const std::string& id) {
    ASSERT_TRUE(s.finish_job_record(id, JobOutcome{}).has_value());
  };
  struct Case {
    std::string id;
    std::vector<Step> steps;  // a second apart
    JobState state;
    std::vector<std::optional<std::chrono::seconds>> resolved;  // each wait's resolvedAt after the case's start
  };
  const Case cases[] = {
      {"one-wait", {wait}, JobState::AwaitingPermission, {std::nullopt}},
      {"resolved", {wait, resolve}, JobState::Running, {2s}},
      {"two-waits-one-resolve", {wait, wait, resolve}, JobState::Running, {std::nullopt, 3s}},
      {"resolve-twice", {wait, wait, resolve, resolve}, JobState::Running, {4s, 3s}},
      {"resolve-nothing-open", {resolve}, JobState::Running, {}},
      {"wait-after-done", {settle, wait}, JobState::Done, {std::nullopt}},
      {"resolve-after-done", {wait, settle, resolve}, JobState::Done, {3s}},
  };
  for (const Case& c : cases) {
    const orvex_clock::WallTime base = clock_.now();
    start(c.id);
    for (const Step& step : c.steps) {
      clock_.advance(1s);
      step(jobs_, c.id);
    }
    const JobRecord record = read(c.id);
    EXPECT_EQ(record.state, c.state) << c.id;
    std::vector<std::optional<std::string>> resolved;
    for (const PermissionWait& w : record.permission_waits) {
      EXPECT_EQ(w.capability, "fs.write");
      EXPECT_EQ(w.subject, c.id);
      resolved.push_back(w.resolved_at);
    }
    std::vector<std::optional<std::string>> expected;
    for (const auto& after : c.resolved) {
      expected.push_back(after ? std::optional(stamp_at(base, *after)) : std::nullopt);
    }
    EXPECT_EQ(resolved, expected) << c.id;
  }
  EXPECT_EQ(query("SELECT waits_json FROM job_results WHERE id='one-wait';"),
            R"([{"capability":"fs.write","subject":"one-wait","waitedAt":"2025-01-01T00:00:01+00:00"}])"
            "\n");
}

TEST_F(Jobs, AWaitListThatDoesNotDecodeIsReplacedByTheNewWait) {
  start("job");
  query("UPDATE job_results SET waits_json='{not json' WHERE id='job';");
  EXPECT_TRUE(read("job").permission_waits.empty());
  ASSERT_TRUE(jobs_.record_job_permission_wait("job", "net", "host").has_value());
  EXPECT_EQ(read("job").permission_waits,
            (std::vector<PermissionWait>{{"net", "host", stamp(), std::nullopt}}));
}

TEST_F(Jobs, WaitsOnAnUnknownJobSucceedAndWriteNothing) {
  EXPECT_TRUE(jobs_.record_job_permission_wait("ghost", "net", "x").has_value());
  EXPECT_TRUE(jobs_.resolve_job_permission_wait("ghost").has_value());
  EXPECT_EQ(query("SELECT COUNT(*) FROM job_results;"), "0\n");
}

TEST_F(Jobs, ConcurrentWaitsOnOneJobAreAllKept) {
  start("job");
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      JobStore own(*store_);
      for (int i = 0; i < kEach; ++i) {
        auto done = own.record_job_permission_wait("job", "cap", std::to_string(t) + "/" + std::to_string(i));
        if (!done) failures[t] = done.error().to_string();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  std::set<std::string> subjects;
  for (const PermissionWait& w : read("job").permission_waits) subjects.insert(w.subject);
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(Jobs, PermissionWaitMillisecondsAddUpResolvedWaits) {
  struct Case {
    std::string what;
    std::vector<PermissionWait> waits;
    std::uint64_t ms;
  };
  auto w = [](std::string at, std::optional<std::string> resolved) {
    return PermissionWait{"c", "s", std::move(at), std::move(resolved)};
  };
  const Case cases[] = {
      {"1.5 s and 0.25 s, and one unresolved",
       {w("2025-01-01T00:00:00+00:00", "2025-01-01T00:00:01.500+00:00"),
        w("2025-01-01T00:00:02+00:00", "2025-01-01T00:00:02.250+00:00"), w("2025-01-01T00:00:03+00:00", {})},
       1750},
      {"fractions of a millisecond are dropped",
       {w("2025-01-01T00:00:00.000900+00:00", "2025-01-01T00:00:00.002899+00:00")},
       1},
      {"other offsets", {w("2025-01-01T05:00:00+05:00", "2025-01-01T00:00:03Z")}, 3000},
      {"a negative span counts nothing", {w("2025-01-01T00:00:05Z", "2025-01-01T00:00:01Z")}, 0},
      {"unreadable stamps count nothing", {w("yesterday", "2025-01-01T00:00:01Z"), w("2025-01-01T00:00:00Z", "")}, 0},
      {"the widest span", {w("0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z")}, 315569519999999},
  };
  for (const Case& c : cases) {
    JobRecord record;
    record.permission_waits = c.waits;
    EXPECT_EQ(record.permission_wait_ms(), c.ms) << c.what;
  }
}

TEST_F(Jobs, AJobIsFoundByItsIdOrAsTheLatestJobOfARun) {
  start("a", "run-1");
  clock_.advance(1s);
  start("b", "run-1");
  clock_.advance(1s);
  start("c", "run-2");
  EXPECT_EQ(read("a").id, "a");
  EXPECT_EQ(read("run-1").id, "b");
  EXPECT_EQ(read("run-2").id, "c");
  auto none = jobs_.job_record("run-3");
  ASSERT_TRUE(none.has_value()) << none.error().to_string();
  EXPECT_FALSE(none->has_value());
}

TEST_F(Jobs, ListsAreNewestFirstAndFilterByOwnerAndWorkspace) {
  start("old-a", "r", "A");
  clock_.advance(1s);
  start("ws1-a", "r", "A", "ws-1");
  start("ws2-a", "r", "A", "ws-2");  // the same start as ws1-a: the later insertion lists first
  start("b", "r", "B");
  clock_.advance(1s);
  start("new-a", "r", "A");

  struct Case {
    std::string owner;
    std::optional<std::string_view> workspace;
    std::size_t limit;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"A", std::nullopt, 10, {"new-a", "old-a"}},
      {"A", "ws-1", 10, {"new-a", "ws1-a", "old-a"}},
      {"A", "ws-2", 2, {"new-a", "ws2-a"}},
      {"B", "ws-1", 10, {"b"}},
      {"C", std::nullopt, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(jobs_.list_job_records_owned_by(c.owner, c.workspace, c.limit)), c.ids)
        << c.owner << " " << c.workspace.value_or("(none)");
  }
  EXPECT_EQ(ids(jobs_.list_job_records(3)), (std::vector<std::string>{"new-a", "b", "ws2-a"}));
  EXPECT_EQ(ids(jobs_.list_job_records(std::numeric_limits<std::size_t>::max())).size(), 5U);
  EXPECT_TRUE(ids(jobs_.list_job_records(0)).empty());
}

TEST_F(Jobs, PruneDeletesOnlyRecordsWhoseExpiryHasPassed) {
  for (const char* id : {"no-expiry", "past", "now", "future"}) start(id);
  auto expire = [&](std::string_view id, std::string at) {
    JobOutcome outcome;
    outcome.expires_at = std::move(at);
    finish(id, outcome);
  };
  expire("past", stamp(59s));
  expire("now", stamp(60s));
  expire("future", stamp(61s));
  clock_.advance(60s);
  auto pruned = jobs_.prune_job_records();
  ASSERT_TRUE(pruned.has_value()) << pruned.error().to_string();
  EXPECT_EQ(*pruned, 1U);
  EXPECT_EQ(query("SELECT id FROM job_results ORDER BY id;"), "future\nno-expiry\nnow\n");
}

TEST_F(Jobs, ReapingFailsEveryJobAnEarlierProcessLeftRunning) {
  start("running");
  start("awaiting");
  ASSERT_TRUE(jobs_.record_job_permission_wait("awaiting", "net", "x").has_value());
  start("coded");
  start("done");
  finish("done", JobOutcome{});
  start("stamped");
  query("UPDATE job_results SET error_code='E_OWN', error_message='own words' WHERE id='coded';"
        "UPDATE job_results SET finished_at='2024-12-31T00:00:00+00:00', expires_at='2025-06-01T00:00:00+00:00' "
        "WHERE id='stamped';");
  clock_.advance(10s);

  // A later process: the store is opened again on the same file.
  store_.reset();
  const JobStore reopened(open());
  auto reaped = reopened.reap_orphaned_job_records("2025-01-15T00:00:00+00:00");
  ASSERT_TRUE(reaped.has_value()) << reaped.error().to_string();
  EXPECT_EQ(*reaped, 4U);
  EXPECT_EQ(query("SELECT id, state, error_code, error_message, finished_at, expires_at FROM job_results "
                  "ORDER BY id;"),
            "awaiting|failed|interrupted|the workbench restarted before this job finished|"
            "2025-01-01T00:00:10+00:00|2025-01-15T00:00:00+00:00\n"
            "coded|failed|E_OWN|own words|2025-01-01T00:00:10+00:00|2025-01-15T00:00:00+00:00\n"
            "done|done|||2025-01-01T00:00:00+00:00|\n"
            "running|failed|interrupted|the workbench restarted before this job finished|"
            "2025-01-01T00:00:10+00:00|2025-01-15T00:00:00+00:00\n"
            "stamped|failed|interrupted|the workbench restarted before this job finished|"
            "2024-12-31T00:00:00+00:00|2025-06-01T00:00:00+00:00\n");
  auto again = reopened.reap_orphaned_job_records("2025-01-15T00:00:00+00:00");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0U);
}

TEST_F(Jobs, RowsThatDoNotReadCleanlyDegradeInsteadOfFailing) {
  struct Case {
    std::string set;  // the assignments of an UPDATE
    std::function<void(const JobRecord&)> check;
  };
  const Case cases[] = {
      {"state='paused'", [](const JobRecord& r) { EXPECT_EQ(r.state, JobState::Failed); }},
      {"result_json='{oops'", [](const JobRecord& r) { EXPECT_EQ(r.result, std::nullopt); }},
      {"result_json='null'", [](const JobRecord& r) { EXPECT_EQ(r.result, orvex_json::Value()); }},
      {"error_code='E'", [](const JobRecord& r) { EXPECT_EQ(r.error, std::nullopt); }},
      {"error_message='m'", [](const JobRecord& r) { EXPECT_EQ(r.error, std::nullopt); }},
      {"error_code='E', error_message='m'",
       [](const JobRecord& r) { EXPECT_EQ(r.error, (jobs::JobError{"E", "m"})); }},
      {"logs_json='[\"a\",1]'", [](const JobRecord& r) { EXPECT_TRUE(r.logs.empty()); }},
      {"logs_json='{\"a\":\"b\"}'", [](const JobRecord& r) { EXPECT_TRUE(r.logs.empty()); }},
      {"calls_json='{\"a\":1}'", [](const JobRecord& r) { EXPECT_TRUE(r.calls.empty()); }},
      {"calls_json=x'00ff'", [](const JobRecord& r) { EXPECT_TRUE(r.calls.empty()); }},
      {"waits_json='[{\"capability\":1}]'", [](const JobRecord& r) { EXPECT_TRUE(r.permission_waits.empty()); }},
      {"cancelled=7", [](const JobRecord& r) { EXPECT_TRUE(r.cancelled); }},
      {"cancelled=0", [](const JobRecord& r) { EXPECT_FALSE(r.cancelled); }},
  };
  start("job");
  for (const Case& c : cases) {
    query("PRAGMA ignore_check_constraints=ON; UPDATE job_results SET state='running', result_json=NULL, "
          "error_code=NULL, error_message=NULL, logs_json='[]', calls_json='[]', waits_json='[]', cancelled=0; "
          "UPDATE job_results SET " + c.set + ";");
    SCOPED_TRACE(c.set);
    c.check(read("job"));
    EXPECT_EQ(ids(jobs_.list_job_records(10)), std::vector<std::string>{"job"});
  }
}

TEST_F(Jobs, AnExpiryIsStampedFromNowWithinTheStampsTheStoreCanWrite) {
  clock_.advance(250ms);
  using std::chrono::seconds;
  const seconds to_last_stamp{253402300799 - 1735689600};  // 9999-12-31T23:59:59 less the start
  struct Case {
    seconds keep;
    std::string answer;  // the stamp, or the error's text
    bool ok;
  };
  const Case cases[] = {
      {seconds{0}, "2025-01-01T00:00:00.250+00:00", true},
      {std::chrono::days{14}, "2025-01-15T00:00:00.250+00:00", true},
      {to_last_stamp, "9999-12-31T23:59:59.250+00:00", true},
      {seconds{-1}, "an expiry -1 seconds from now is negative", false},
      {to_last_stamp + seconds{1},
       "an expiry 251666611200 seconds from now lies past the last time stamp the store can write (the end of the "
       "year 9999)",
       false},
      {seconds::max(),
       "an expiry 9223372036854775807 seconds from now lies past the last time stamp the store can write (the end "
       "of the year 9999)",
       false},
      {seconds::min(), "an expiry -9223372036854775808 seconds from now is negative", false},
  };
  for (const Case& c : cases) {
    auto expiry = jobs::expiry_after(c.keep);
    ASSERT_EQ(expiry.has_value(), c.ok) << c.answer;
    EXPECT_EQ(c.ok ? *expiry : expiry.error().to_string(), c.answer);
  }
}

}  // namespace
}  // namespace rurodi_ledger::job_store
