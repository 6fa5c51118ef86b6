#include "desktop/telemetry/trace_entry.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "desktop/telemetry/tests/trace_test_support.h"

namespace orvex_telemetry::trace::entry {
namespace {

using testing::filed;
using testing::json;
using testing::named;
using testing::num;
using testing::str;

TEST(TraceEntry, CommandScopes) {
  struct Case {
    const char* command;
    const char* id_form;  // null: no scope
    const char* name;
    const char* kind;
    const char* labels;
  } cases[] = {
      {"window.open", "wb-[0-9a-f]{12}", "window.open", "workbench", R"({"lane":"workbench","command":"window.open"})"},
      {"workspace.switch", "wb-[0-9a-f]{12}", "workspace.switch", "workbench",
       R"({"lane":"workbench","command":"workspace.switch"})"},
      {"app.notes.list", "pkg-[0-9a-f]{12}", "app.call", "packageCall",
       R"({"lane":"package","package":"notes","command":"list"})"},
      {"app.notes.items.add", "pkg-[0-9a-f]{12}", "app.call", "packageCall",
       R"({"lane":"package","package":"notes","command":"items.add"})"},
      {"app.notes", nullptr, nullptr, nullptr, nullptr},
      {"apps.notes.list", nullptr, nullptr, nullptr, nullptr},
      {"ap.notes.list", nullptr, nullptr, nullptr, nullptr},
      {"window.close", nullptr, nullptr, nullptr, nullptr},
      {"chat.send", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string trace_id;
    {
      std::optional<Entered> e = command_entry(c.command);
      ASSERT_EQ(e.has_value(), c.id_form != nullptr) << c.command;
      if (!e) continue;
      EXPECT_TRUE(e->is_root());
      trace_id = *e->ctx()->trace;
      EXPECT_TRUE(std::regex_match(trace_id, std::regex(c.id_form))) << trace_id;
    }
    // Each name is new to the recorder at most ten times per process, so the line is kept.
    const auto line = filed(trace_id);
    EXPECT_EQ(str(line, "name"), c.name);
    EXPECT_EQ(str(line, "kind"), c.kind);
    EXPECT_EQ(json(line, "labels"), c.labels);
  }
}

TEST(TraceEntry, InsideATraceACommandIsAChildSpan) {
  Root turn = begin(TraceKind::Turn, "test.entry.turn", "turn-entry-1", Labels{});
  scope(turn.ctx(), [&] {
    std::optional<Entered> e = command_entry("window.open");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->is_root());
    EXPECT_EQ(*e->ctx()->trace, "turn-entry-1");
  });
  turn = Root();
  const auto rows = named(filed("turn-entry-1"), "window.open");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json(rows[0], "labels"), R"({"lane":"workbench","command":"window.open"})");
}

std::vector<recorder::TraceRow> startup_rows() {
  return recorder::tracer().rows([](const recorder::TraceRow& r) { return r.kind == TraceKind::Startup; }, 10);
}

// The start-up trace is filed once per process, so all of its cases live in this one test; run in one
// process with the perf recorder's start-up test, whichever comes second is skipped.
TEST(TraceEntry, StartupIsFiledOnceWithItsStagesEndToEnd) {
  if (!startup_rows().empty()) GTEST_SKIP() << "another test of this process filed its start-up trace";
  const std::vector<Stage> partial = {{"core", 10}, {"commandApi", 100}, {"firstFrame", 300}};
  startup(partial, 400);
  EXPECT_TRUE(startup_rows().empty());

  const std::vector<Stage> stages = {
      {"firstFrame", 300}, {"commandApi", 100}, {"core", 10}, {"sessionRestored", 500}, {"setup", 100}};
  const double before = now_ms();
  startup(stages, 600);
  const double after = now_ms();
  auto rows = startup_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(std::regex_match(rows[0].trace_id, std::regex("startup-[0-9a-f]{12}"))) << rows[0].trace_id;
  EXPECT_EQ(rows[0].name, "startup");
  EXPECT_EQ(rows[0].dur_ms, 500.0);
  EXPECT_GE(rows[0].start_ms, round_ms(before - 600.0) - 0.001);
  EXPECT_LE(rows[0].start_ms, round_ms(after - 600.0) + 0.001);

  const auto line = filed(rows[0].trace_id);
  EXPECT_EQ(json(line, "labels"), R"({"lane":"workbench"})");
  const double process_start = num(line, "startMs");
  struct Row {
    const char* name;
    double from, to;
  } expected[] = {{"core", 0, 10},
                  {"commandApi", 10, 100},
                  {"setup", 100, 100},
                  {"firstFrame", 100, 300},
                  {"sessionRestored", 300, 500}};
  const auto spans = testing::children(line);
  ASSERT_EQ(spans.size(), std::size(expected));
  const std::string root_span = str(line.find("spans")->as_array()[0], "spanId");
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(str(spans[i], "name"), expected[i].name);
    EXPECT_EQ(str(spans[i], "parent"), root_span);
    EXPECT_EQ(str(spans[i], "kind"), "wall");
    EXPECT_NEAR(num(spans[i], "startMs"), process_start + expected[i].from, 0.002) << expected[i].name;
    EXPECT_EQ(num(spans[i], "durMs"), expected[i].to - expected[i].from) << expected[i].name;
    EXPECT_EQ(json(spans[i], "labels"), "{}");
  }
  EXPECT_EQ(num(line, "unattributedMs"), 0.0);

  startup(stages, 900);
  EXPECT_EQ(startup_rows().size(), 1u);
}

}  // namespace
}  // namespace orvex_telemetry::trace::entry
