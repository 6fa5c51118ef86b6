// The memory's span sink: a span that closes inside a request trace is filed under the trace's
// current span with its fields; outside every trace it is the one log line it always was.
#include "desktop/memory-engine/span_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/testing/captured_log.h"

namespace orvex_memory_engine::span_sink {
namespace {

namespace trace = orvex_telemetry::trace;
using orvex_span::Field;

orvex_span::Closed closed_span(const std::vector<Field>& fields) {
  return orvex_span::Closed{"llm.call", orvex_log::Level::info, "memory_llm::traced", fields,
                            std::chrono::milliseconds(40)};
}

TEST(MemorySpanSink, ASpanInsideATraceIsFiledUnderIt) {
  auto& log = orvex_testing::captured_log();
  log.take();
  const std::vector<Field> fields = {{"otel.name", std::string("llm observer")},
                                     {"llm.streamed", true},
                                     {"memory.id", std::nullopt},
                                     {"error.type", std::string("rate_limited")}};
  TraceSink sink;
  trace::Root root = trace::begin(trace::TraceKind::Turn, "turn", "t-memory-span", {});
  ASSERT_TRUE(root.ctx());
  const trace::SpanId parent = *root.ctx()->span;
  trace::scope(root.ctx(), [&] { sink.closed(closed_span(fields)); });

  std::vector<trace::Span> spans;
  {
    auto locked = trace::recorder::tracer().lock();
    auto open = locked.inner.open.find("t-memory-span");
    ASSERT_NE(open, locked.inner.open.end());
    spans = open->second.spans;
  }
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name.view(), "llm.call");
  EXPECT_EQ(spans[0].parent, parent);
  EXPECT_NEAR(spans[0].dur_ms, 40.0, 1.0);
  EXPECT_EQ(spans[0].labels.detail, "otel.name=\"llm observer\" llm.streamed=true error.type=rate_limited");
  EXPECT_EQ(spans[0].labels.error, "rate_limited");
  EXPECT_TRUE(log.take().empty());
}

TEST(MemorySpanSink, ASpanOutsideEveryTraceIsLogged) {
  auto& log = orvex_testing::captured_log();
  log.take();
  const std::vector<Field> fields = {{"otel.name", std::string("llm observer")}, {"llm.streamed", false}};
  TraceSink sink;
  sink.closed(closed_span(fields));
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].target, "memory_llm::traced");
  EXPECT_EQ(lines[0].text, "llm.call otel.name=\"llm observer\" llm.streamed=false duration=40ms");
}

}  // namespace
}  // namespace orvex_memory_engine::span_sink
