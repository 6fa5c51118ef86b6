#include "desktop/chat-lanes/model_failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

namespace model_failure = orvex_chat_lanes::lanes::model_failure;
using model_failure::Kind;

constexpr std::string_view kRefused =
    "the provider refused the request: its safety filter flagged the content (not retried; the work did not complete "
    "and nothing was produced). Rephrase the request, try again later, or review it manually.";
constexpr std::string_view kRefusedMark =
    "[the provider refused the request: its safety filter flagged the content (not retried; the work did not complete "
    "and nothing was produced). Rephrase the request, try again later, or review it manually]";
constexpr std::string_view kSignInMark =
    "[not answered: the provider rejected the sign-in. Sign in again (or check the API key) in Settings → Provider, "
    "then try again.]";

struct Case {
  std::string_view name;
  std::string_view error;
  Kind kind;
  std::uint32_t attempts = 1;
  // The person-facing sentence for the kind and attempts; none: not checked by this row.
  std::optional<std::string_view> sentence{};
  std::optional<std::string_view> mark{};
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class ModelFailureTest : public testing::TestWithParam<Case> {};

TEST_P(ModelFailureTest, KindSentenceAndMark) {
  const Case& c = GetParam();
  const Kind kind = Kind::of(c.error);
  EXPECT_EQ(kind, c.kind);
  if (c.sentence) {
    EXPECT_EQ(model_failure::describe_as(kind, c.error, c.attempts), *c.sentence);
  }
  EXPECT_EQ(model_failure::mark(c.error), c.mark);
  // Only refusals have a refusal mark, and it is the mark a refusal is filed with.
  EXPECT_EQ(model_failure::refusal_mark(c.error).has_value(), c.kind == Kind::Refused);
  if (c.kind == Kind::Refused) {
    EXPECT_EQ(model_failure::refusal_mark(c.error), c.mark);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ModelFailureTest,
    testing::Values(
        // Codes: trailing punctuation is no part of a code, the code word is matched in any case, and
        // only the first word with a code counts.
        Case{"policy_code_with_full_stop", "API error (400): blocked code=content_policy_violation.", Kind::Refused, 3,
             "the provider refused the request: its safety filter flagged the content (content_policy_violation) (not "
             "retried; the work did not complete and nothing was produced). Rephrase the request, try again later, or "
             "review it manually.",
             "[the provider refused the request: its safety filter flagged the content (content_policy_violation) (not "
             "retried; the work did not complete and nothing was produced). Rephrase the request, try again later, or "
             "review it manually]"},
        Case{"capital_code_has_no_code_part", "API error (400): CODE=CYBER_POLICY", Kind::Refused, 1, kRefused,
             kRefusedMark},
        Case{"empty_code_skipped_comma_dropped", "denied code=. code=content_filter, by policy", Kind::Refused, 1,
             "the provider refused the request: its safety filter flagged the content (content_filter) (not retried; "
             "the work did not complete and nothing was produced). Rephrase the request, try again later, or review it "
             "manually.",
             "[the provider refused the request: its safety filter flagged the content (content_filter) (not retried; "
             "the work did not complete and nothing was produced). Rephrase the request, try again later, or review it "
             "manually]"},
        Case{"only_first_code_counts", "code=server_error then code=content_policy", Kind::Other},
        Case{"invalid_prompt_flagged_any_case", "code=invalid_prompt: this prompt was FLAGGED", Kind::Refused, 1,
             std::nullopt,
             "[the provider refused the request: its safety filter flagged the content (invalid_prompt) (not retried; "
             "the work did not complete and nothing was produced). Rephrase the request, try again later, or review it "
             "manually]"},
        Case{"other_code_flagged_not_refused", "code=rate_limit: the prompt was flagged", Kind::Other},
        Case{"usage_policy_wording", "Your request was flagged as potentially violating our usage policy", Kind::Refused,
             2, kRefused, kRefusedMark},
        Case{"cyber_wording", "Request FLAGGED FOR POSSIBLE CYBERSECURITY RISK", Kind::Refused, 1, kRefused,
             kRefusedMark},
        // Sign-in: case-sensitive, and ahead of everything but refusals.
        Case{"signed_out_401", "API error (401): Rate limited", Kind::SignedOut, 2,
             "the provider rejected the sign-in (not retried; nothing was produced): API error (401): Rate limited. Sign "
             "in again (or check the API key) in Settings → Provider, then try again.",
             kSignInMark},
        Case{"sign_in_expired", "Your sign-in has expired", Kind::SignedOut, 1, std::nullopt, kSignInMark},
        Case{"compatible_endpoint_401", "Provider error: API error 401 Unauthorized: {\"error\":\"bad key\"}",
             Kind::SignedOut, 1, std::nullopt, kSignInMark},
        Case{"lower_case_401_falls_through", "api error (401): unauthorized", Kind::Other},
        // Overflow before a cut-off reply.
        Case{"status_413_any_case", "API Error (413): payload too large", Kind::ContextOverflow, 2,
             "the input was too long for the model's context window (not retried; nothing was produced): API Error "
             "(413): payload too large. The task compacted its context and asked again once; split what is left into "
             "smaller tasks."},
        Case{"overflow_wording", "Reply cut off: prompt is too long", Kind::ContextOverflow},
        Case{"cut_off", "Reply cut off at max_tokens", Kind::CutOff, 2,
             "the model's reply was cut off before it finished (tried 2 times; nothing was produced): Reply cut off at "
             "max_tokens. Retry the task; if it keeps happening, split it into smaller pieces."},
        // Overloaded before rate limited before unreachable.
        Case{"status_503", "API error (503): service unavailable", Kind::Overloaded, 1,
             "the provider is overloaded and did not take the request (tried once; nothing was produced): API error "
             "(503): service unavailable. This is the provider's load, not your setup; it usually passes within "
             "minutes, so retry then."},
        Case{"status_529", "API error (529)", Kind::Overloaded},
        Case{"only_the_word", "OverLoaded", Kind::Overloaded},
        Case{"busy_and_rate_limited", "Rate limited: the provider is busy", Kind::Overloaded},
        Case{"rate_limited_three", "Rate limited", Kind::RateLimited, 3,
             "the provider is rate-limiting requests (tried 3 times; nothing was produced): Rate limited. Wait a "
             "minute, then retry."},
        Case{"rate_limited_once", "Rate limited", Kind::RateLimited, 1,
             "the provider is rate-limiting requests (tried once; nothing was produced): Rate limited. Wait a minute, "
             "then retry."},
        Case{"other_5xx", "API error (502): bad gateway", Kind::Unreachable, 4,
             "the model could not be reached (tried 4 times; nothing was produced): API error (502): bad gateway. Check "
             "the connection and the provider in Settings, then retry."},
        Case{"request_failed", "Request failed: connection refused", Kind::Unreachable},
        Case{"stream_interrupted", "Stream interrupted", Kind::Unreachable},
        // Anything else is not retried, whatever the attempts.
        Case{"other_not_retried", "model returned nonsense", Kind::Other, 5,
             "the model call failed (not retried; nothing was produced): model returned nonsense. This will not pass on "
             "its own; check the provider in Settings."},
        Case{"empty", "", Kind::Other}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ModelFailureKind, BytesAndNamesInOrder) {
  constexpr std::string_view kNames[] = {"CutOff",  "Unreachable", "RateLimited",     "Overloaded",
                                         "Refused", "SignedOut",   "ContextOverflow", "Other"};
  const Kind kinds[] = {Kind::CutOff,  Kind::Unreachable, Kind::RateLimited,     Kind::Overloaded,
                        Kind::Refused, Kind::SignedOut,   Kind::ContextOverflow, Kind::Other};
  for (std::uint8_t byte = 0; byte < 8; ++byte) {
    EXPECT_EQ(kinds[byte].byte(), byte);
    EXPECT_EQ(kinds[byte].name(), kNames[byte]);
  }
}

TEST(ModelFailureRefusal, TailSaysHowOftenItWasTried) {
  EXPECT_EQ(model_failure::refusal_sentence("code=content_policy, please", "tried twice"),
            "the provider refused the request: its safety filter flagged the content (content_policy) (tried twice; the "
            "work did not complete and nothing was produced). Rephrase the request, try again later, or review it "
            "manually.");
}

}  // namespace
