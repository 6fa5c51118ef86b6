#include "desktop/chat-lanes/ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/json.h"
#include "desktop/chat-lanes/tests/golden.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

namespace ledger = orvex_chat_lanes::lanes::ledger;
namespace registry = orvex_chat_lanes::lanes::registry;
using orvex_json::Value;

Value parsed(std::string_view text) { return orvex_testing::json(text); }

using orvex_chat_lanes::testing::golden;

registry::Step step(std::string label, std::string source, std::optional<std::string> job,
                    std::optional<std::string_view> record) {
  registry::Step s;
  s.run = registry::StepRun{.label = std::move(label), .source = std::move(source), .run_id = std::move(job)};
  if (record) s.result = parsed(*record);
  return s;
}

TEST(LedgerRunNumber, ReadsTheDigitsAfterR) {
  const struct {
    std::string_view label;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"r12", 12},
      {"r12x", 12},
      {"  r3\n", 3},
      {"r0", 0},
      {"r18446744073709551615", 18446744073709551615ull},
      {"r18446744073709551616", std::nullopt},
      {"r", std::nullopt},
      {"rx", std::nullopt},
      {"r-1", std::nullopt},
      {"r+1", std::nullopt},
      {"R1", std::nullopt},
      {"x1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ledger::run_number(c.label), c.number) << c.label;
}

TEST(LedgerPlain, StringsObjectsAndTheRest) {
  const struct {
    std::string_view json;
    std::string_view plain;
  } cases[] = {
      {R"("tab 3")", "tab 3"},
      {R"({"id":"w1","url":"https://a.example/"})", "w1/https://a.example/"},
      {R"({"a":{"b":"x","c":2},"d":null})", "x/2/null"},
      {R"([1,"two"])", R"([1,"two"])"},
      {"true", "true"},
      {"null", "null"},
      {"2.5", "2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ledger::plain(parsed(c.json)), c.plain) << c.json;
}

TEST(LedgerEntry, OutcomeOfEveryKindOfRecord) {
  const std::string long_error(100, 'e');
  const std::string long_text(50, 's');
  const struct {
    std::optional<std::string> record;
    std::string outcome;
  } cases[] = {
      {std::nullopt, "no result"},
      {R"({"ok":false,"error":"no such window"})", "no such window"},
      {R"({"ok":false,"error":")" + long_error + R"("})", std::string(80, 'e') + "…"},
      {R"({"ok":false,"error":{"message":"x"}})", "failed"},
      {R"({"ok":"yes","result":1})", "failed"},
      {R"({"ok":true})", "null"},
      {R"({"ok":true,"result":null})", "null"},
      {R"({"ok":true,"result":")" + long_text + R"("})", "\"" + std::string(40, 's') + "…\""},
      {R"({"ok":true,"result":[1,2,3]})", "array[3]"},
      {R"({"ok":true,"result":{"a":1,"b":2,"c":3,"d":4}})", "object{a, b, c, d}"},
      {R"({"ok":true,"result":{"a":1,"b":2,"c":3,"d":4,"e":5}})", "object{a, b, c, d, …}"},
      {R"({"ok":true,"result":false})", "false"},
      {R"({"ok":true,"result":42})", "42"},
      // Identifying references stand in for the raw value: the first three.
      {R"({"ok":true,"result":[{"id":"w1","title":"A"},{"url":"https://b.example/"},{"id":"w3","url":"u3"},{"id":"w4"}]})",
       "w1, https://b.example/, w3/u3"},
  };
  for (const auto& c : cases) {
    const std::optional<Value> record = c.record ? std::optional<Value>(parsed(*c.record)) : std::nullopt;
    const ledger::Entry entry{.script = "return 1", .run = 1, .record = record ? &*record : nullptr};
    EXPECT_EQ(entry.outcome(), c.outcome) << c.record.value_or("(none)");
  }
}

TEST(LedgerEntry, FirstLineSkipsBlankLinesAndClips) {
  const struct {
    std::string script;
    std::string first;
  } cases[] = {
      {"\n  \r\n   const w = await wm.windows.list();\r\nreturn w;", "const w = await wm.windows.list();"},
      {"", ""},
      {" \n\t\n", ""},
      {std::string(90, 'x'), std::string(80, 'x') + "…"},
  };
  for (const auto& c : cases) {
    const ledger::Entry entry{.script = c.script, .run = 1};
    EXPECT_EQ(entry.first_line(), c.first);
  }
  const Value record = parsed(R"({"ok":true,"result":"done"})");
  const ledger::Entry entry{.script = "wm.apps.notes.add({})\n", .run = 2, .record = &record};
  EXPECT_EQ(entry.claim(), "ran `wm.apps.notes.add({})` → \"done\"");
}

TEST(LedgerEntry, LineTakesAtLeastThreeCharactersForTheNumber) {
  const Value ok = parsed(R"({"ok":true,"result":7})");
  const struct {
    std::uint64_t run;
    const Value* record;
    std::string line;
  } cases[] = {
      {7, &ok, "r7   ok    a() → 7"},
      {42, &ok, "r42  ok    a() → 7"},
      {1234, &ok, "r1234 ok    a() → 7"},
      {7, nullptr, "r7   error a() → no result"},
  };
  for (const auto& c : cases) {
    const ledger::Entry entry{.script = "a()", .run = c.run, .record = c.record};
    EXPECT_EQ(entry.line(), c.line);
  }
}

TEST(LedgerEntry, LineListsCallsAndTheJob) {
  const Value record = parsed(R"({"ok":true,"result":null,"calls":[
      {"command":"windows.list","ok":true,"identifiers":[{"id":"w1"},"w2","w3","w4"]},
      {"command":"windows.focus","ok":false},
      {"ok":true},
      {"command":"fs.read","ok":true,"identifiers":[]},
      {"command":"fs.write","ok":true}]})");
  std::vector<registry::Step> steps;
  steps.push_back(step("r3", "await wm.windows.list()", "job-3", std::nullopt));
  steps.back().result = record;
  const std::vector<ledger::Entry> entries = ledger::entries(steps);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].line(),
            "r3   ok    await wm.windows.list() → null [windows.list → w1, w2, w3; windows.focus failed; ?; 2 "
            "more]  wm.jobs.result(\"job-3\")");

  // The call list is clipped to 80 characters before its bracket closes.
  const Value many = parsed(R"({"ok":true,"result":1,"calls":[
      {"command":")" + std::string(100, 'c') + R"(","ok":true}]})");
  const ledger::Entry long_calls{.script = "x()", .calls = many.find("calls")->as_array(), .run = 1, .record = &many};
  EXPECT_EQ(long_calls.line(), "r1   ok    x() → 1 [" + std::string(80, 'c') + "…]");
}

TEST(LedgerEntries, OnlyStepsWithRunNumbers) {
  std::vector<registry::Step> steps;
  steps.push_back(step("r1", "a()", std::nullopt, R"({"ok":true,"result":1})"));
  steps.emplace_back();  // no run
  steps.push_back(step("rx", "b()", std::nullopt, R"({"ok":true,"result":2})"));
  steps.push_back(step("run", "c()", std::nullopt, std::nullopt));
  steps.push_back(step("r2", "d()", "job-2", std::nullopt));
  const std::vector<ledger::Entry> entries = ledger::entries(steps);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].run, 1u);
  EXPECT_EQ(entries[0].job, std::nullopt);
  EXPECT_EQ(entries[1].run, 2u);
  EXPECT_EQ(entries[1].job, std::optional<std::string_view>("job-2"));
  EXPECT_EQ(entries[1].record, nullptr);
}

// `n` runs: r2, r5, r8, … failed, and every fifth has no job.
std::vector<registry::Step> runs(std::uint64_t n) {
  std::vector<registry::Step> steps;
  for (std::uint64_t i = 1; i <= n; ++i) {
    const std::string record = i % 3 == 2 ? R"({"ok":false,"error":"timed out"})"
                                          : R"({"ok":true,"result":{"id":"w)" + std::to_string(i) + R"("}})";
    steps.push_back(step("r" + std::to_string(i), "await wm.windows.get(" + std::to_string(i) + ")",
                         i % 5 == 0 ? std::nullopt : std::optional<std::string>("job-" + std::to_string(i)), record));
  }
  return steps;
}

TEST(LedgerRender, SixtyRunsAreListedAndSixtyOneSummedUp) {
  const std::vector<registry::Step> sixty = runs(60);
  const std::vector<registry::Step> sixty_one = runs(61);
  EXPECT_EQ(ledger::render(ledger::entries(sixty)) + "\n", golden("ledger_60.txt"));
  EXPECT_EQ(ledger::render(ledger::entries(sixty_one)) + "\n", golden("ledger_61.txt"));
}

TEST(LedgerRender, BoundKeepsTheRunsUpToIt) {
  const std::vector<registry::Step> steps = runs(4);
  const std::vector<ledger::Entry> entries = ledger::entries(steps);
  EXPECT_EQ(ledger::render(entries, 0), "");
  EXPECT_EQ(ledger::render({}), "");
  EXPECT_EQ(ledger::render(entries, 2),
            "<ledger>\n"
            "r1   ok    await wm.windows.get(1) → w1  wm.jobs.result(\"job-1\")\n"
            "r2   error await wm.windows.get(2) → timed out  wm.jobs.result(\"job-2\")\n"
            "</ledger>");
}

}  // namespace
