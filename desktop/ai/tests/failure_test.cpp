// Media provider failures as packages see them: the fixed text of each kind, the rate limit's
// wait, and the provider's message in the log alone.
#include "desktop/ai/failure.h"

#include <gtest/gtest.h>

#include "libs/testing/captured_log.h"

namespace orvex_ai {
namespace {

using error::AiErrorCode;
using media_generation::provider::Failure;
using task::Task;
using task::Tier;

TEST(FailureExtTest, EachKindBecomesItsFixedError) {
  orvex_testing::captured_log();
  struct Row {
    Failure failure;
    AiErrorCode code;
    std::optional<std::uint64_t> wait;
    std::string message;
  };
  const Row rows[] = {
      {Failure::from_status(401, {}, "bad key sk-secret"), AiErrorCode::provider_auth, {},
       "The provider for cheap image refused its credentials. Check its key in Settings \u25B8 AI."},
      {Failure::from_status(429, 7, "slow"), AiErrorCode::rate_limited, 7,
       "The provider for cheap image is rate limiting requests. Try again in 7 s."},
      {Failure::from_status(422, {}, "nsfw"), AiErrorCode::invalid_input, {},
       "The cheap image model refused this request: it may not take this size, image or mask, or its content "
       "filter stopped it."},
      {Failure::from_status(500, {}, "boom"), AiErrorCode::provider_error, {},
       "The provider for cheap image failed to answer. Try again; if it keeps failing, use Test in Settings \u25B8 "
       "AI."},
  };
  for (const Row& row : rows) {
    orvex_testing::take_warnings();
    const error::AiError made = FailureExt::into_error(row.failure, Task::Image, Tier::Cheap);
    EXPECT_EQ(made.code, row.code) << row.failure.message;
    EXPECT_EQ(made.retry_after, row.wait);
    EXPECT_EQ(made.message, row.message);
    EXPECT_EQ(made.message.find(row.failure.message), std::string::npos);
    const std::vector<std::string> warnings = orvex_testing::take_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("orvex_ai::providers: [orvex-ai] image cheap failed: HTTP ")) << warnings[0];
  }
}

}  // namespace
}  // namespace orvex_ai
