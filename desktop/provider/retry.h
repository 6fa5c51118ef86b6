// Sending a whole model call again when it failed before any output with an error that points to
// a passing overload of the provider (a dropped connection, a rate limit, a cut stream, a server
// error): the policy's waits and budget, the loop that runs one call under it, the notice shown
// while it waits, and the error value that carries a provider error out with every key masked.
//
// Log target "orvex_provider::retry".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/provider/profiles.h"
#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/execution/rurodi-model/provider.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_provider::retry {

using Duration = std::chrono::nanoseconds;
using orvexcode_provider::error::ProviderError;

// The jitter source of the task-engine provider: the sub-second nanoseconds of the wall clock,
// modulo 1000, divided by 1000 (0 for a clock before the epoch). In [0, 1).
double clock_jitter();
double clock_jitter(const orvex_clock::Clock& clock);

struct RetryPolicy {
  Duration base = std::chrono::seconds(2);     // the wait after the first attempt, before jitter
  Duration cap = std::chrono::seconds(16);     // the largest wait before jitter
  Duration budget = std::chrono::seconds(60);  // elapsed time plus the next wait stays within it
  std::function<double()> jitter = [] { return clock_jitter(); };  // called once per computed wait
  std::uint32_t max_attempts = 4;                                  // the first one included

  // The wait before the next attempt after attempt number `attempt` (1 after the first call)
  // failed, `elapsed` after the first began; none when no further attempt is to be made. A hint
  // (the provider's retry-after) is the wait exactly, without jitter or cap.
  std::optional<Duration> delay(std::uint32_t attempt, std::optional<Duration> hint, Duration elapsed) const;
};

// What the person is told while the loop waits.
struct Notice {
  std::string reason;  // masked
  Duration delay{};
  std::uint32_t attempt = 0;  // the attempt that follows the wait, the first call counting 1
  std::uint32_t of = 0;

  // "The provider is busy (<short reason>). Trying again in <s> s (attempt <a> of <n>)."
  std::string sentence() const;
};

// A provider error text cut to one short line: the message inside a trailing JSON object
// replaces it, then only the first line, at most 80 characters and "…".
std::string short_text(std::string_view text);

// Whether the loop tries again after this error; and the provider's hint for the wait.
bool retryable(const ProviderError& error);
std::optional<Duration> retry_hint(const ProviderError& error);

// The error as the task engine receives it: its display text masked (the saved keys and the known
// key shapes), the error kept inside as a `ShownError`.
rurodi_model::model::Error carried(const ProviderError& error, const Sources& sources = {});

// What one attempt answers: the response, a provider error the loop may retry, or an error the
// attempt formed itself (answered unchanged).
using Failure = std::variant<ProviderError, rurodi_model::model::Error>;
using Outcome = std::expected<rurodi_model::model::ModelResponse, Failure>;

// Receives each notice and the retry record {"next", "of", "waitMs", "reason"}.
using NoticeHook = std::function<void(const Notice&, const orvex_json::Value&)>;

// Runs `attempt` under `policy`, sleeping on `clock` between attempts; each call of `attempt`
// makes a fresh request.
orvex_engine::Task<rurodi_model::model::Generated> run(RetryPolicy policy, const orvex_clock::Clock& clock,
                                                      std::function<orvex_engine::Task<Outcome>()> attempt,
                                                      NoticeHook hook, Sources sources = {});

}  // namespace orvex_provider::retry
