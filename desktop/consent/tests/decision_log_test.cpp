#include "desktop/consent/decision_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/json/write.h"

namespace {

using namespace orvex_policy::permissions;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_desktop_permissions::provenance::OriginSummary;

constexpr std::uint64_t kStart = 1'766'000'000'123;  // a fixed moment, in milliseconds

orvex_clock::ManualClock clock_at(std::uint64_t ms) {
  return orvex_clock::ManualClock(orvex_clock::WallTime(std::chrono::milliseconds(ms)));
}

PermissionRequest bare_request(std::string id) {
  PermissionRequest r;
  r.id = std::move(id);
  r.requester = "notes";
  r.capability = "fs.write";
  r.subject = "/tmp/a";
  r.reason = "not copied";
  r.title = "not copied either";
  return r;
}

std::string json_of(const DecisionRecord& record) { return orvex_json::to_string(orvex_json::to_value(record)); }

TEST(DecisionRecordTest, ScopeIsKeptOnlyForAGrant) {
  const auto clock = clock_at(kStart);
  struct Case {
    Decision decision;
    const char* json;
  };
  const Case cases[] = {
      {Decision::Granted,
       R"({"id":"perm-1","capability":"fs.write","subject":"/tmp/a","requester":"notes","decision":"granted","scope":"session","via":"card","at":1766000000123})"},
      {Decision::Denied,
       R"({"id":"perm-1","capability":"fs.write","subject":"/tmp/a","requester":"notes","decision":"denied","via":"card","at":1766000000123})"},
      {Decision::Expired,
       R"({"id":"perm-1","capability":"fs.write","subject":"/tmp/a","requester":"notes","decision":"expired","via":"card","at":1766000000123})"},
  };
  for (const auto& c : cases) {
    const auto record =
        DecisionRecord::of(bare_request("perm-1"), c.decision, PermissionScope::Session, Via::Card, {}, {}, clock);
    EXPECT_EQ(json_of(record), c.json);
  }
}

TEST(DecisionRecordTest, EveryFieldIsCopiedAndWrittenInOrder) {
  auto request = bare_request("perm-7");
  request.job_id = "job-3";
  request.window_id = "w1";  // a window is no part of the record
  request.origin = OriginSummary{"Mail", "mail", false, "mail → task"};
  const auto clock = clock_at(kStart);

  const auto record = DecisionRecord::of(request, Decision::Granted, PermissionScope::Once, Via::Auto,
                                         "auto: sameProject", "ws-2", clock);
  EXPECT_EQ(json_of(record),
            R"({"id":"perm-7","jobId":"job-3","capability":"fs.write","subject":"/tmp/a","requester":"notes",)"
            R"("decision":"granted","scope":"once","via":"auto","workspaceId":"ws-2","note":"auto: sameProject",)"
            R"("origin":{"badge":"Mail","kind":"mail","trusted":false,"lineage":"mail → task"},"at":1766000000123})");
}

TEST(DecisionRecordTest, WordsAreExact) {
  const auto word_of = [](const auto& value) { return orvex_json::to_string(orvex_json::to_value(value)); };
  const std::pair<Via, const char*> vias[] = {{Via::Card, "card"},       {Via::Voice, "voice"}, {Via::Console, "console"},
                                              {Via::Timeout, "timeout"}, {Via::Auto, "auto"},   {Via::Access, "access"}};
  for (const auto& [via, word] : vias) EXPECT_EQ(word_of(via), std::string("\"") + word + "\"");
  const std::pair<Decision, const char*> decisions[] = {
      {Decision::Granted, "granted"}, {Decision::Denied, "denied"}, {Decision::Expired, "expired"}};
  for (const auto& [decision, word] : decisions) EXPECT_EQ(word_of(decision), std::string("\"") + word + "\"");
}

TEST(NowMsTest, WholeMillisecondsSinceTheEpochAndZeroBefore) {
  using namespace std::chrono;
  struct Case {
    orvex_clock::WallTime at;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {orvex_clock::WallTime{}, 0},
      {orvex_clock::WallTime(seconds(2) + nanoseconds(999'999)), 2000},  // below a millisecond: dropped
      {orvex_clock::WallTime(seconds(2) + nanoseconds(1'999'999)), 2001},
      {orvex_clock::WallTime(milliseconds(kStart)), kStart},
      {orvex_clock::WallTime(-milliseconds(1)), 0},  // before the epoch
      {orvex_clock::WallTime(-hours(24 * 365)), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(now_ms(orvex_clock::ManualClock(c.at)), c.ms) << c.at.time_since_epoch().count();
  }
}

TEST(NowMsTest, SystemClockReadsNow) {
  const auto before = now_ms(orvex_clock::SystemClock{});
  const auto reading = now_ms();
  EXPECT_GE(reading, before);
  EXPECT_GT(reading, kStart - 86'400'000ull * 365);
}

class DecisionLogTest : public ::testing::Test {
 protected:
  // Records decisions on "perm-1" .. "perm-<n>", in this order.
  void record_numbered(int from, int to) {
    for (int i = from; i <= to; ++i) {
      log_.record(DecisionRecord::of(bare_request("perm-" + std::to_string(i)), Decision::Denied, std::nullopt,
                                     Via::Console, std::nullopt, std::nullopt, clock_));
    }
  }
  static std::vector<std::string> ids(const std::vector<DecisionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
  }

  orvex_clock::ManualClock clock_ = clock_at(kStart);
  DecisionLog log_;
};

TEST_F(DecisionLogTest, EmptyLogHasNothingRecent) {
  EXPECT_TRUE(log_.recent(0).empty());
  EXPECT_TRUE(log_.recent(SIZE_MAX).empty());
}

TEST_F(DecisionLogTest, RecentIsNewestFirstUpToTheLimit) {
  record_numbered(1, 3);
  EXPECT_EQ(ids(log_.recent(SIZE_MAX)), (std::vector<std::string>{"perm-3", "perm-2", "perm-1"}));
  EXPECT_EQ(ids(log_.recent(2)), (std::vector<std::string>{"perm-3", "perm-2"}));
  EXPECT_TRUE(log_.recent(0).empty());
}

TEST_F(DecisionLogTest, KeepsOnlyTheNewest300) {
  record_numbered(1, 300);
  EXPECT_EQ(log_.recent(SIZE_MAX).size(), 300u);
  EXPECT_EQ(log_.recent(SIZE_MAX).back().id, "perm-1");

  record_numbered(301, 301);
  const auto all = log_.recent(SIZE_MAX);
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.front().id, "perm-301");
  EXPECT_EQ(all.back().id, "perm-2");  // the first is gone, the rest keep their order
  EXPECT_EQ(ids(log_.recent(1)), std::vector<std::string>{"perm-301"});

  record_numbered(302, 650);
  const auto later = log_.recent(SIZE_MAX);
  ASSERT_EQ(later.size(), 300u);
  EXPECT_EQ(later.front().id, "perm-650");
  EXPECT_EQ(later.back().id, "perm-351");
}

TEST_F(DecisionLogTest, RecordsFromManyThreadsAreAllKeptUpToTheBound) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] { record_numbered(t * kEach + 1, (t + 1) * kEach); });
  }
  for (auto& th : threads) th.join();
  const auto all = log_.recent(SIZE_MAX);
  ASSERT_EQ(all.size(), DecisionLog::kCapacity);
  std::vector<std::string> seen = ids(all);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());  // no record torn or doubled
}

}  // namespace
