#include "desktop/chat-lanes/budget_notes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace budget = orvex_chat_lanes::lanes::budget;

constexpr std::string_view kReport = "<task-report id=\"t4\" status=\"done\">\nfiled the invoice\n</task-report>";

struct NoteCase {
  std::string_view name;
  std::string_view report;
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
  std::string_view expected;
};

std::ostream& operator<<(std::ostream& os, const NoteCase& c) { return os << c.name; }

class ReportNoteTest : public testing::TestWithParam<NoteCase> {};

TEST_P(ReportNoteTest, NoteBeforeTheLastClosingTag) {
  const NoteCase& c = GetParam();
  EXPECT_EQ(budget::with_report_note(c.report, c.used, c.limit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ReportNoteTest,
    testing::Values(
        NoteCase{"five_left", kReport, 7, 12, kReport},
        NoteCase{"four_left", kReport, 8, 12,
                 "<task-report id=\"t4\" status=\"done\">\nfiled the invoice\nbudget: used 8 of 12 turns — close to the "
                 "limit; make the next task like this one smaller\n</task-report>"},
        NoteCase{"all_used", kReport, 12, 12,
                 "<task-report id=\"t4\" status=\"done\">\nfiled the invoice\nbudget: used all 12 turns — the task was "
                 "too broad; split what is left into smaller tasks, do not resend it whole\n</task-report>"},
        NoteCase{"over_the_limit", kReport, 13, 12,
                 "<task-report id=\"t4\" status=\"done\">\nfiled the invoice\nbudget: used all 12 turns — the task was "
                 "too broad; split what is left into smaller tasks, do not resend it whole\n</task-report>"},
        NoteCase{"two_closing_tags", "<task-report>quoted </task-report> here\n</task-report> after", 11, 12,
                 "<task-report>quoted </task-report> here\nbudget: used 11 of 12 turns — close to the limit; make the "
                 "next task like this one smaller\n</task-report> after"},
        NoteCase{"no_closing_tag", "<task-report>never closed", 12, 12, "<task-report>never closed"}),
    [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  std::string_view name;
  std::vector<std::string> texts{};
  std::string_view expected;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

class RefusedTasksTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTasksTest, QuotesTheTasksNotStarted) {
  const RefusedCase& c = GetParam();
  EXPECT_EQ(budget::refused_tasks("Ruza", 6, c.texts), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedTasksTest,
    testing::Values(
        RefusedCase{"one_trimmed",
                    {"  tidy the downloads folder \n"},
                    "[out of turns: this request used all 6 of Ruza's turns, so this task was not started: \"tidy the "
                    "downloads folder\". Ask again to carry on, or raise \"Ruza's turns per request\" in Settings ▸ "
                    "Voice ▸ Turn limits.]"},
        RefusedCase{"two",
                    {"book the room", " mail Ana"},
                    "[out of turns: this request used all 6 of Ruza's turns, so these tasks were not started: \"book "
                    "the room\", \"mail Ana\". Ask again to carry on, or raise \"Ruza's turns per request\" in "
                    "Settings ▸ Voice ▸ Turn limits.]"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
