// The caption event on a real bus and the audit records read back from a real audit log beside
// the test's own settings file.
#include "desktop/computer-use/computer/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "desktop/host/audit.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_computer_use::computer {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

Value json(std::string_view text) { return *orvex_json::read(text); }

TEST(Caption, PublishesTheSummaryAsACursorEvent) {
  auto host = orvex_testing::FakeHost::make();
  auto events = host->bus().subscribe();
  caption(*host, "Opens the \"Filters\" menu");
  auto got = events.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_json(), R"({"event":"input.cursor","action":"caption","label":"Opens the \"Filters\" menu"})");
  EXPECT_FALSE(events.try_recv());
}

// The audit log beside a settings file of the test's own.
struct AuditLog {
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  orvex_testing::TempDir temp{"orvex-computer-audit"};
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_SETTINGS"};
  fs::path log = temp.path() / "audit.jsonl";

  AuditLog() { ::setenv("VAVOVEZ_ER_SETTINGS", (temp.path() / "settings.json").c_str(), 1); }

  // Oldest first.
  std::vector<orvex_host::audit::Record> records() const {
    std::vector<orvex_host::audit::Record> out = orvex_host::audit::list_at(log, "computer", 500);
    std::ranges::reverse(out);
    return out;
  }
};

TEST(Record, OneComputerRecordPerAction) {
  AuditLog a;
  record(*a.host, "task:t1", "computer.appType", std::string("w1"), "Types the city",
         json(R"({"typed":4,"result":"success"})"));

  const std::vector<orvex_host::audit::Record> records = a.records();
  ASSERT_EQ(records.size(), 1U);
  orvex_host::audit::Record expected;
  expected.at = records[0].at;
  expected.kind = "computer";
  expected.action = "appType";
  expected.recorder = "task:t1";
  expected.subject = "w1";
  expected.outcome = "success";
  expected.note = "Types the city";
  EXPECT_FALSE(expected.at.empty());
  EXPECT_EQ(records[0], expected);
}

TEST(Record, OutcomeAndActionRules) {
  struct Case {
    std::string_view action;
    Result<Value> result;
    std::string_view recorded_action;
    std::string_view outcome;
  };
  const std::vector<Case> cases{
      {"computer.key", std::unexpected(ApiError("takeover_needs_approval", "takeover needs approval: ...")), "key",
       "takeover_needs_approval"},
      {"computer.appClick", json(R"({"result":"ineffective","next":"..."})"), "appClick", "ineffective"},
      {"computer.appClick", json(R"({"result":""})"), "appClick", ""},
      {"computer.appClick", json(R"({"result":5})"), "appClick", "success"},
      {"computer.appClick", json(R"({"ok":true})"), "appClick", "success"},
      {"computer.appClick", json("null"), "appClick", "success"},
      {"computer.appClick", json(R"("ineffective")"), "appClick", "success"},
      {"computer.computer.leftClick", json("{}"), "leftClick", "success"},
      {"app.batch.click", json(R"({"result":"success","index":0})"), "app.batch.click", "success"},
  };
  AuditLog a;
  for (const Case& c : cases) record(*a.host, "task:t1", c.action, std::nullopt, "Clicks Save", c.result);

  const std::vector<orvex_host::audit::Record> records = a.records();
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].action);
    EXPECT_EQ(records[i].action, cases[i].recorded_action);
    EXPECT_EQ(records[i].outcome, std::string(cases[i].outcome));
    EXPECT_EQ(records[i].subject, std::nullopt);
    EXPECT_EQ(records[i].note, "Clicks Save");
  }
}

TEST(Record, OnlyATextWindowIdIsTheSubject) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases{
      {R"({"windowId":"w7"})", "w7"},
      {R"({"windowId":""})", ""},
      {R"({"windowId":7})", std::nullopt},
      {R"({"windowId":null})", std::nullopt},
      {R"({"window_id":"w7"})", std::nullopt},
      {"{}", std::nullopt},
      {R"(["w7"])", std::nullopt},
  };
  AuditLog a;
  for (const auto& [given, subject] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(window_of_record(json(given)), subject);
    record(*a.host, "task:t1", "computer.appClick", window_of_record(json(given)), "Clicks Save", json("{}"));
  }
  // A numeric window writes no subject at all, not an empty one.
  const std::string text = orvex_testing::read_file(a.log);
  const std::vector<orvex_host::audit::Record> records = a.records();
  ASSERT_EQ(records.size(), cases.size());
  EXPECT_EQ(records[2].subject, std::nullopt);
  EXPECT_EQ(std::ranges::count(text, '\n'), static_cast<std::ptrdiff_t>(cases.size()));
  EXPECT_EQ(text.find("\"subject\"", text.find("\"subject\":\"\"") + 1), std::string::npos);
}

TEST(Record, AFailedAppendIsIgnored) {
  AuditLog a;
  // The log's folder is a file: no append can succeed.
  orvex_testing::write_file(a.temp.path() / "blocked", "");
  ::setenv("VAVOVEZ_ER_SETTINGS", (a.temp.path() / "blocked" / "settings.json").c_str(), 1);
  record(*a.host, "task:t1", "computer.appClick", std::string("w1"), "Clicks Save", json("{}"));
  EXPECT_FALSE(fs::exists(a.temp.path() / "blocked" / "audit.jsonl"));
}

}  // namespace
}  // namespace orvex_computer_use::computer
