// The op errors of package isolates, the decoding of annotation values they hand the store, and the
// containment of a crashing op body.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>

#include "desktop/app-host/contain.h"
#include "desktop/app-host/env.h"
#include "desktop/crash-reports/boundary.h"
#include "desktop/crash-reports/report.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"

namespace orvex_app_host {
namespace {

using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;

TEST(OpErrors, TheCodeIsFramedIntoTheMessage) {
  const OpError denied = env::denied("no");
  EXPECT_EQ(denied.kind, OpError::Kind::error);
  EXPECT_EQ(denied.message, std::string("\x01") + "denied" + "\x01" + "no");
  EXPECT_EQ(env::coded(ApiError("tool_missing", "jq is not installed")).message,
            std::string("\x01tool_missing\x01jq is not installed"));
}

// An answer of exactly the bound passes whole; one byte more is refused before it is built.
TEST(OpErrors, AnswersStopAtEightMebibytes) {
  // A JSON string's text is its content and two quotes.
  const orvex_json::Value fits(std::string(env::kAnswerBound - 2, 'a'));
  const auto whole = env::answer("op_app_store_get", fits);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), env::kAnswerBound);

  const orvex_json::Value over(std::string(env::kAnswerBound - 1, 'a'));
  const auto refused = env::answer("op_app_store_get", over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("\x01too_large\x01")) << refused.error().message.substr(0, 40);
  EXPECT_NE(refused.error().message.find("op_app_store_get"), std::string::npos);
}

// The annotation values a package hands the store, decoded from the JSON text the package sent.
TEST(OpErrors, AnnotationStatusesAndLegacyIdsDecodeOnlyTheirForms) {
  using Status = env::Status;
  struct StatusCase {
    const char* json;
    std::expected<Status, std::string> decoded;
  };
  const StatusCase statuses[] = {
      {R"("open")", Status::open},
      {R"("resolved")", Status::resolved},
      {R"("closed")", std::unexpected("unknown variant `closed`, expected `open` or `resolved`")},
      {R"("Open")", std::unexpected("unknown variant `Open`, expected `open` or `resolved`")},
      {"true", std::unexpected("invalid type: expected `open` or `resolved`")},
  };
  for (const StatusCase& c : statuses) {
    SCOPED_TRACE(c.json);
    const auto value = orvex_json::read(c.json);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(env::status_from_json(*value), c.decoded);
  }

  using LegacyId = env::LegacyId;
  const std::string kNoVariant = "data did not match any variant of untagged enum LegacyId";
  struct IdCase {
    const char* json;
    std::expected<LegacyId, std::string> decoded;
  };
  const IdCase ids[] = {
      {"42", LegacyId(std::uint64_t{42})},
      {R"("42")", LegacyId(std::string("42"))},
      {"0", LegacyId(std::uint64_t{0})},
      {"18446744073709551615", LegacyId(std::uint64_t{18446744073709551615u})},
      {R"("")", LegacyId(std::string())},
      {"true", std::unexpected(kNoVariant)},
      {"null", std::unexpected(kNoVariant)},
      {"-1", std::unexpected(kNoVariant)},
      {"1.5", std::unexpected(kNoVariant)},
      {"42.0", std::unexpected(kNoVariant)},
      {"4e1", std::unexpected(kNoVariant)},
      {"18446744073709551616", std::unexpected(kNoVariant)},
      {"[42]", std::unexpected(kNoVariant)},
  };
  for (const IdCase& c : ids) {
    SCOPED_TRACE(c.json);
    const auto value = orvex_json::read(c.json);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(env::legacy_id_from_json(*value), c.decoded);
  }
}

class Containment : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = &orvex_testing::captured_log();
    (void)log_->take();
    previous_ = orvex_crash_reports::boundary::set_hook([this](const orvex_crash_reports::boundary::PanicInfo&) {
      // As the installed reporter does: the report it wrote is noted for the boundary.
      if (!report_) return;
      orvex_crash_reports::report::CrashSummary written;
      written.id = *report_;
      orvex_crash_reports::boundary::note_written(std::move(written));
    });
  }
  void TearDown() override {
    if (previous_) {
      orvex_crash_reports::boundary::set_hook(*previous_);
    } else {
      orvex_crash_reports::boundary::take_hook();
    }
  }

  orvex_testing::CapturedLog* log_ = nullptr;
  std::shared_ptr<const orvex_crash_reports::boundary::PanicHook> previous_;
  std::optional<std::string> report_;
};

TEST_F(Containment, OnlyAThrowBecomesTheInternalError) {
  const std::string kFramedStart = "\x01internal\x01the package op op_app_emit crashed and was contained: ";
  struct Case {
    const char* name;
    std::optional<std::string> report;
    bool throws;
    std::optional<OpError> own_error;
    std::string message;  // of the error the script gets; empty for a value
  };
  const Case cases[] = {
      {"a value", std::nullopt, false, std::nullopt, ""},
      {"its own error", std::nullopt, false, env::denied("no"), "\x01" "denied\x01no"},
      {"a throw without a report", std::nullopt, true, std::nullopt, kFramedStart + "index out of range"},
      {"a throw with a report", "3f1c", true, std::nullopt, kFramedStart + "index out of range (crash report 3f1c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report_ = c.report;
    const auto answered = contain::value("op_app_emit", [&]() -> std::expected<std::string, OpError> {
      if (c.throws) throw std::out_of_range("index out of range");
      if (c.own_error) return std::unexpected(*c.own_error);
      return std::string("42");
    });
    const auto lines = log_->take();
    if (c.message.empty()) {
      ASSERT_TRUE(answered.has_value());
      EXPECT_EQ(*answered, "42");
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().kind, OpError::Kind::error);
    EXPECT_EQ(answered.error().message, c.message);
    if (c.throws) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, orvex_log::Level::error);
      EXPECT_EQ(lines[0].target, "orvex_app_host::contain");
      EXPECT_EQ(lines[0].text, "app-host: " + c.message.substr(std::string("\x01internal\x01").size()));
    } else {
      EXPECT_TRUE(lines.empty());  // an op's own error is not the boundary's to log
    }
  }
  // The op goes on being served after a crash.
  report_.reset();
  const auto next = contain::value("op_app_emit", [] { return std::expected<int, OpError>(7); });
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 7);
}

TEST_F(Containment, AThrowOfSomethingElseThanAnExceptionIsContainedToo) {
  const auto answered = contain::value("op_app_fx", []() -> std::expected<int, OpError> { throw 42; });
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().message,
            "\x01internal\x01the package op op_app_fx crashed and was contained: panicked with a payload that is "
            "not a string");
  (void)log_->take();
}

}  // namespace
}  // namespace orvex_app_host
