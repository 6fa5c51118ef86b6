#include "libs/platform/span/span.h"

#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/recorded_spans.h"

namespace orvex_span {
namespace {

using orvex_testing::recorded_spans;

TEST(Span, KeepsDeclaredFieldsInOrderAndClosesOnce) {
  auto& spans = recorded_spans();
  spans.take();
  {
    auto span = Span::open(orvex_log::Level::info, "orvex_span::test", "work", {"a", "b", "c", "d"});
    ASSERT_TRUE(span.enabled());
    span.record("c", std::uint64_t{3});
    span.record("a", "first");
    span.record("undeclared", true);
    span.record("a", "again");
    span.record_error("went wrong");  // neither status field is declared here
    span.close();
    span.record("b", 1);  // after closing: ignored
  }
  auto closed = spans.take();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].name, "work");
  EXPECT_EQ(closed[0].target, "orvex_span::test");
  EXPECT_EQ(closed[0].keys(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(closed[0].text("a"), "again");
  EXPECT_EQ(closed[0].text("b"), std::nullopt);
  EXPECT_EQ(closed[0].text("c"), "3");
}

TEST(Span, CurrentSpanHoldsAcrossSuspensionsOfItsTaskOnly) {
  auto& spans = recorded_spans();
  spans.take();
  orvex_engine::Engine engine(2);
  {
    auto span = Span::open(orvex_log::Level::info, "orvex_span::test", "outer", {"inside", "after", "other"});
    auto inner = []() -> orvex_engine::Task<int> {
      record_current("inside", "before");
      co_await orvex_engine::yield();
      co_await orvex_engine::blocking([] { record_current("after", std::int64_t{-2}); });
      co_return 7;
    };
    EXPECT_EQ(orvex_engine::block_on(engine, span.enter(inner())), 7);
    // Outside the entered task nothing is current.
    orvex_engine::block_on(engine, []() -> orvex_engine::Task<void> {
      record_current("other", "x");
      co_return;
    }());
  }
  auto closed = spans.take();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].text("inside"), "before");
  EXPECT_EQ(closed[0].text("after"), "-2");
  EXPECT_EQ(closed[0].text("other"), std::nullopt);
}

TEST(Span, DisabledWhenTheLoggerDoesNotTakeItsLevel) {
  auto& spans = recorded_spans();
  spans.take();
  orvex_log::set_max_level(orvex_log::Level::warn);
  {
    auto span = Span::open(orvex_log::Level::info, "orvex_span::test", "quiet", {"a"});
    EXPECT_FALSE(span.enabled());
    span.record("a", 1);
    record_current("a", 1);
  }
  orvex_log::set_max_level(orvex_log::Level::trace);
  EXPECT_TRUE(spans.take().empty());
}

TEST(Span, TheDefaultRecordNamesTheSetFieldsInOrder) {
  const Field fields[] = {{"otel.name", Value(std::string("llm observer"))},
                          {"otel.status_code", std::nullopt},
                          {"llm.tools", Value(std::uint64_t{2})},
                          {"llm.streamed", Value(false)}};
  const Closed span{"llm.call", orvex_log::Level::info, "memory_llm::traced", fields, std::chrono::milliseconds(250)};
  EXPECT_EQ(log_line(span), "llm.call otel.name=\"llm observer\" llm.tools=2 llm.streamed=false duration=250ms");
}

TEST(Span, ValueTexts) {
  EXPECT_EQ(value_text(Value(std::string("plain"))), "plain");
  EXPECT_EQ(value_text(Value(std::string("llm observer"))), "\"llm observer\"");
  EXPECT_EQ(value_text(Value(std::string(""))), "\"\"");
  EXPECT_EQ(value_text(Value(true)), "true");
  EXPECT_EQ(value_text(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
}

}  // namespace
}  // namespace orvex_span
