// What is refused at the edge of a package isolate: requests over 8 MiB of JSON, and AI answers
// over the same bound.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "desktop/app-host/inbound.h"
#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"

namespace orvex_app_host {
namespace {

using orvex_apps::running::AppRequest;
using orvex_apps::running::Pending;
using orvex_apps::running::Reply;
using orvex_json::Object;
using orvex_json::Value;

// A request whose JSON text is exactly `size` bytes: its payload a string padded to fit.
AppRequest request_of(std::string kind, std::optional<std::string> name, std::size_t size) {
  AppRequest request{std::nullopt, "notes-4", std::move(kind), std::move(name), Value(std::string()), std::nullopt};
  const std::size_t bare = orvex_json::to_string(request.to_json()).size();
  request.payload = Value(std::string(size - bare, 'a'));
  return request;
}

class Admission : public ::testing::Test {
 protected:
  void SetUp() override { (void)log_.take(); }

  // The slot of the request's id, entered as `RunningApp::send` does; `answer` waits for it.
  orvex_engine::OneShotReceiver<Reply> wait_for(const std::string& id) {
    auto [slot, reply] = orvex_engine::one_shot<Reply>();
    pending_.insert(id, std::move(slot));
    return std::move(reply);
  }
  // What the waiter was sent; `closed` when its slot was dropped unanswered.
  std::expected<Reply, orvex_engine::OneShotEnd> answer(orvex_engine::OneShotReceiver<Reply> reply) {
    return orvex_engine::block_on(
        engine_, [](orvex_engine::OneShotReceiver<Reply> wait, const orvex_clock::Clock& clock)
                     -> orvex_engine::Task<std::expected<Reply, orvex_engine::OneShotEnd>> {
          const std::optional<orvex_clock::SteadyTime> deadline =
              orvex_clock::deadline_after(clock, std::chrono::seconds(20));
          co_return co_await wait.wait(clock, deadline);
        }(std::move(reply), clock_));
  }

  orvex_testing::CapturedLog& log_ = orvex_testing::captured_log();
  orvex_clock::SystemClock clock_;
  orvex_engine::Engine engine_{1};
  Pending pending_;
};

TEST_F(Admission, ExactlyTheLimitIsDeliveredAndOneByteMoreIsRefusedToItsWaiter) {
  const std::string kRest =
      " was 8.0 MB of JSON, more than the 8.0 MB a package can be handed in one request, so it was not delivered and "
      "did not run. Send less: pass a blob handle, an asset id or a file path rather than the bytes, or split the "
      "work into smaller calls.";
  struct Case {
    const char* kind;
    std::optional<std::string> name;
    std::size_t size;
    std::string refusal;  // the message after the code; empty when delivered
  };
  const Case cases[] = {
      {"command", "import", inbound::kLimit, ""},
      {"command", "import", inbound::kLimit + 1, "the command import" + kRest},
      {"message", std::nullopt, inbound::kLimit + 1, "a message request" + kRest},
      // a request that is no command is named by its kind even when it carries a name
      {"input", "draft", inbound::kLimit + 1, "a input request" + kRest},
      {"open", std::nullopt, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " of " + std::to_string(c.size) + " bytes");
    const AppRequest request = request_of(c.kind, c.name, c.size);
    auto reply = wait_for(request.id);
    const std::optional<std::string> text = inbound::admit(request, pending_, inbound::kLimit);
    const auto lines = log_.take();
    if (c.refusal.empty()) {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->size(), c.size);
      EXPECT_EQ(orvex_json::read(*text).value(), request.to_json());
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(pending_.size(), 1u) << "a delivered request keeps its waiter";
      EXPECT_TRUE(pending_.remove(request.id));
      continue;
    }
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(pending_.size(), 0u);
    const auto got = answer(std::move(reply));
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error(), "\x01too_large\x01" + c.refusal);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
    EXPECT_EQ(lines[0].target, "orvex_app_host::inbound");
    EXPECT_EQ(lines[0].text, c.refusal);
  }
}

TEST_F(Admission, AnOversizedNotificationIsDroppedWithNobodyToTell) {
  auto other = wait_for("notes-9");
  const AppRequest request = request_of("publicMode", std::nullopt, inbound::kLimit + 10);
  EXPECT_FALSE(inbound::admit(request, pending_, inbound::kLimit).has_value());
  EXPECT_EQ(log_.take().size(), 1u);
  EXPECT_EQ(pending_.size(), 1u) << "another request's waiter is left alone";
}

TEST(AiResult, AnAnswerOverTheLimitBecomesATooLargeErrorValue) {
  const Value fits(std::string(inbound::kLimit - 2, 'x'));  // a string's JSON is its text and two quotes
  EXPECT_EQ(inbound::ai_result(fits).size(), inbound::kLimit);
  const Value small(Object{{"text", Value("hi")}});
  EXPECT_EQ(inbound::ai_result(small), R"({"text":"hi"})");

  const Value over(Object{{"image", Value(std::string(inbound::kLimit, 'x'))}});
  const auto answered = orvex_json::read(inbound::ai_result(over));
  ASSERT_TRUE(answered.has_value());
  const Value expected(Object{
      {"error",
       Value(Object{{"code", Value("too_large")},
                    {"message",
                     Value("app.ai.result answered with 8.0 MB of JSON, more than the 8.0 MB a package can be handed "
                           "in one answer. The job's result is kept; its media are blob handles, which "
                           "app.blobs.read reads in pages with { offset, length }.")}})}});
  EXPECT_EQ(*answered, expected);
}

}  // namespace
}  // namespace orvex_app_host
