// Failed model calls told to the person: the error text of a failed call sorted into a small set
// of kinds, and the plain sentences that say what happened and what to do about it. The fast lane
// marks a failed turn in the conversation with them; the task agents tell the kind of a failed
// step and describe it in the task's report. Everything here is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace orvex_chat_lanes::lanes::model_failure {

// What went wrong with a model call, one byte. For the first four kinds the sentence says how
// often the call was tried; for the last four it says "not retried".
class Kind {
 public:
  enum Value : std::uint8_t {
    CutOff = 0,           // the reply was cut off before it finished
    Unreachable = 1,      // no connection to the model
    RateLimited = 2,      // the provider is rate-limiting requests
    Overloaded = 3,       // the provider is overloaded
    Refused = 4,          // the provider's safety filter refused the request
    SignedOut = 5,        // the provider rejected the sign-in
    ContextOverflow = 6,  // the input was too long for the model's context window
    Other = 7,            // any other failure
  };

  // Implicit both ways, so that `Kind::Refused` is a kind and a kind can be switched on.
  constexpr Kind(Value value) noexcept : value_(value) {}
  constexpr operator Value() const noexcept { return value_; }
  constexpr std::uint8_t byte() const noexcept { return value_; }

  // The kind of a failed call's error text: the first of these that holds decides. A "code=" word
  // naming a content-policy code (trailing punctuation dropped; only the first such word counts);
  // the wording of a cybersecurity or usage-policy flag; the code "invalid_prompt" with "flagged";
  // "API error (401" or "sign-in has expired"; a context overflow (or a 413); "Reply cut off";
  // overloaded (a 529 or 503, or "provider is busy"); "Rate limited"; "Request failed", "Stream
  // interrupted" or another 5xx; else `Other`. Letter case is ignored except where the provider's
  // own wording is matched ("API error", "Reply cut off", "Rate limited", ...).
  static Kind of(std::string_view error);

  // "CutOff", "Unreachable", ... "Other".
  std::string_view name() const noexcept;

  friend std::ostream& operator<<(std::ostream& os, Kind kind) { return os << kind.name(); }

 private:
  Value value_;
};

// The person-facing sentence of a failure of that kind, tried `attempts` times: what happened,
// how often it was tried (or "not retried"), the error text and the advice. A refusal gives
// `refusal_sentence`.
std::string describe_as(Kind kind, std::string_view error, std::uint32_t attempts);

// The sentence of a refused request, with the provider's code (the first "code=" word, exact
// case) in parentheses when there is one, and `tail` saying how often it was tried.
std::string refusal_sentence(std::string_view error, std::string_view tail);

// The bracketed conversation mark of a refused request; none when the error is no refusal.
std::optional<std::string> refusal_mark(std::string_view error);

// The conversation mark of a failed turn that is marked specially (a refusal or a rejected
// sign-in); none for every other kind, whose turns are filed with their plain failure text.
std::optional<std::string> mark(std::string_view error);

}  // namespace orvex_chat_lanes::lanes::model_failure
