#include "desktop/diagnostics/perf_reads.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/telemetry/trace_sink.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_diagnostics::perf_reads {
namespace {

using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }
std::string text(const Value& v) { return orvex_json::to_string(v); }

TEST(Recording, AKeptTracePublishesItsKindByName) {
  auto bus = std::make_shared<orvex_host::events::EventBus>();
  auto events = bus->subscribe();
  Recording recording(bus);
  struct Case {
    orvex_telemetry::trace::TraceKind::Value kind;
    const char* word;
  };
  const Case cases[] = {{orvex_telemetry::trace::TraceKind::CodeRun, "codeRun"},
                        {orvex_telemetry::trace::TraceKind::Turn, "turn"},
                        {orvex_telemetry::trace::TraceKind::Startup, "startup"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    orvex_telemetry::trace::recorder::Trace trace;
    trace.trace_id = std::make_shared<const std::string>("t-1");
    trace.kind = c.kind;
    trace.dur_ms = 12.5;
    recording.kept(trace, std::make_shared<const std::string>("{}"));
    auto got = events.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->to_json(),
              std::string(R"({"event":"perf.trace","traceId":"t-1","kind":")") + c.word + R"(","durMs":12.5})");
  }
}

TEST(PerfReads, SavedKeysOfTwelveBytesOrMoreAreMaskedAtAnyDepth) {
  orvex_testing::TempDir dir("orvex-perf-keys");
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_CREDENTIALS"};
  const auto file = dir.path() / "provider-credentials.json";
  orvex_testing::write_file(file, R"({"apiKeys": {"long": "qwertyuiopas", "short": "zxcvbnmlkjh"}})");
  ::setenv("VAVOVEZ_ER_CREDENTIALS", file.c_str(), 1);
  const std::vector<std::string> keys = saved_keys();
  ASSERT_EQ(keys.size(), 2u);
  const Value scrubbed_value =
      scrubbed(json(R"({"qwertyuiopas": ["at qwertyuiopas.", 3, {"k": "zxcvbnmlkjh"}, null, true]})"), keys);
  EXPECT_EQ(text(scrubbed_value),
            R"({"qwertyuiopas":["at [redacted key].",3,{"k":"zxcvbnmlkjh"},null,true]})");
  // Without the file, no keys.
  ::setenv("VAVOVEZ_ER_CREDENTIALS", (dir.path() / "missing.json").c_str(), 1);
  EXPECT_TRUE(saved_keys().empty());
}

TEST(PerfReads, TraceIdsAndSettingsAnswers) {
  struct Case {
    const char* args;
    const char* id;     // nullptr: none
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {"{}", nullptr, nullptr},
      {R"({"traceId": null})", nullptr, nullptr},
      {R"({"traceId": "abc"})", "abc", nullptr},
      {R"({"traceId": 5})", nullptr, "traceId must be a string"},
      {"null", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto id = trace_id(json(c.args));
    if (c.error != nullptr) {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().code, "invalid_args");
      EXPECT_EQ(id.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->has_value(), c.id != nullptr);
    if (c.id != nullptr) EXPECT_EQ(**id, c.id);
  }
  const auto exported = export_trace(Value());
  ASSERT_TRUE(exported.has_value());
  EXPECT_NE(exported->string_at("json")->find("\"trace\": null"), std::string::npos);
  EXPECT_NE(exported->string_at("json")->find("\"version\": \"0.1.0\""), std::string::npos);
}

}  // namespace
}  // namespace orvex_diagnostics::perf_reads
