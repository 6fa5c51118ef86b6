#include "desktop/chat-lanes/model_failure.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::model_failure {
namespace {

// What each kind's sentence says: its debug name, what happened, whether the sentence says how
// often the call was tried, and the advice. A refusal has a sentence of its own.
struct Parts {
  std::string_view name;
  std::string_view happened;
  bool counts_tries = false;
  std::string_view advice;
};

constexpr std::array<Parts, 8> kParts{{
    {"CutOff", "the model's reply was cut off before it finished", true,
     "Retry the task; if it keeps happening, split it into smaller pieces."},
    {"Unreachable", "the model could not be reached", true,
     "Check the connection and the provider in Settings, then retry."},
    {"RateLimited", "the provider is rate-limiting requests", true, "Wait a minute, then retry."},
    {"Overloaded", "the provider is overloaded and did not take the request", true,
     "This is the provider's load, not your setup; it usually passes within minutes, so retry then."},
    {"Refused", "", false, ""},
    {"SignedOut", "the provider rejected the sign-in", false,
     "Sign in again (or check the API key) in Settings → Provider, then try again."},
    {"ContextOverflow", "the input was too long for the model's context window", false,
     "The task compacted its context and asked again once; split what is left into smaller tasks."},
    {"Other", "the model call failed", false, "This will not pass on its own; check the provider in Settings."},
}};

const Parts& parts_of(Kind kind) { return kParts[kind.byte()]; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The code of the first word that begins with "code=" and has a code left once the characters
// that are no letter, digit or "_" are dropped from its end.
std::optional<std::string_view> first_code(std::string_view text) {
  constexpr std::string_view kPrefix = "code=";
  for (std::string_view word : orvex_text::words(text)) {
    if (!word.starts_with(kPrefix)) continue;
    std::string_view code = word.substr(kPrefix.size());
    while (!code.empty() && !is_code_char(code.back())) code.remove_suffix(1);
    if (!code.empty()) return code;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 4> kRefusalCodes{"content_policy_violation", "content_policy",
                                                         "content_filter", "cyber_policy"};
constexpr std::array<std::string_view, 3> kFlagWordings{"flagged for possible cybersecurity risk",
                                                         "flagged as a possible cybersecurity risk",
                                                         "flagged as potentially violating our usage policy"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

}  // namespace

Kind Kind::of(std::string_view error) {
  const std::string lower = orvex_text::ascii_lower(error);
  const std::optional<std::string_view> code = first_code(lower);
  if (code) {
    for (std::string_view refusal : kRefusalCodes) {
      if (*code == refusal) return Refused;
    }
  }
  if (contains_any(lower, kFlagWordings)) return Refused;
  if (code == "invalid_prompt" && contains(lower, "flagged")) return Refused;
  // An OpenAI-compatible endpoint's refusal reads "API error 401 Unauthorized: …" (the status
  // with its standard reason); it is the same rejected sign-in.
  if (contains(error, "API error (401") || contains(error, "API error 401 ") || contains(error, "sign-in has expired")) {
    return SignedOut;
  }
  if (orvexcode_provider::error::is_overflow_text(lower) || contains(lower, "api error (413)")) {
    return ContextOverflow;
  }
  if (contains(error, "Reply cut off")) return CutOff;
  if (contains(lower, "overloaded") || contains(error, "API error (529") || contains(error, "API error (503") ||
      contains(lower, "provider is busy")) {
    return Overloaded;
  }
  if (contains(error, "Rate limited")) return RateLimited;
  if (contains(error, "Request failed") || contains(error, "Stream interrupted") || contains(error, "API error (5")) {
    return Unreachable;
  }
  return Other;
}

std::string_view Kind::name() const noexcept { return parts_of(*this).name; }

std::string describe_as(Kind kind, std::string_view error, std::uint32_t attempts) {
  const Parts& parts = parts_of(kind);
  const std::string tried = !parts.counts_tries ? std::string("not retried")
                            : attempts == 1     ? std::string("tried once")
                                                : fmt::format("tried {} times", attempts);
  if (kind == Kind::Refused) return refusal_sentence(error, tried);
  return fmt::format("{} ({}; nothing was produced): {}. {}", parts.happened, tried, error, parts.advice);
}

std::string refusal_sentence(std::string_view error, std::string_view tail) {
  const std::optional<std::string_view> code = first_code(error);
  const std::string code_part = code ? fmt::format(" ({})", *code) : std::string();
  return fmt::format(
      "the provider refused the request: its safety filter flagged the content{} ({}; the work did not complete "
      "and nothing was produced). Rephrase the request, try again later, or review it manually.",
      code_part, tail);
}

std::optional<std::string> refusal_mark(std::string_view error) {
  if (Kind::of(error) != Kind::Refused) return std::nullopt;
  std::string sentence = refusal_sentence(error, "not retried");
  while (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
  return "[" + sentence + "]";
}

std::optional<std::string> mark(std::string_view error) {
  switch (Kind::of(error)) {
    case Kind::Refused:
      return refusal_mark(error);
    case Kind::SignedOut:
      return fmt::format("[not answered: {}. {}]", parts_of(Kind::SignedOut).happened,
                         parts_of(Kind::SignedOut).advice);
    default:
      return std::nullopt;
  }
}

}  // namespace orvex_chat_lanes::lanes::model_failure
