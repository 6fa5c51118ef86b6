#include "desktop/provider/retry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "desktop/provider/deadlines.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::retry {

namespace {

namespace pe = orvexcode_provider::error::provider_error;
using rurodi_model::model::Error;

constexpr std::string_view kLogTarget = "orvex_provider::retry";
constexpr std::size_t kShortChars = 80;

std::int64_t whole_seconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// The message of a JSON object: "error" → "message", else "message", when a string.
std::optional<std::string> json_message(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value || !value->is_object()) return std::nullopt;
  if (const orvex_json::Value* error = value->find("error"); error != nullptr && error->is_object()) {
    if (const orvex_json::Value* message = error->find("message"); message != nullptr && message->is_string()) {
      return message->as_string();
    }
  }
  if (const orvex_json::Value* message = value->find("message"); message != nullptr && message->is_string()) {
    return message->as_string();
  }
  return std::nullopt;
}

// The byte length of the first `chars` characters of UTF-8 text, or npos when it has no more.
std::size_t chars_prefix(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == chars) return i;
    ++seen;
  }
  return std::string_view::npos;
}

std::string masked(const ProviderError& error, const Sources& sources) {
  return orvex_provider::redact(error.to_string(), sources);
}

}  // namespace

double clock_jitter(const orvex_clock::Clock& clock) {
  const auto since_epoch = clock.now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  return static_cast<double>(nanos % 1000) / 1000.0;
}

double clock_jitter() {
  static const orvex_clock::SystemClock system;
  return clock_jitter(system);
}

std::optional<Duration> RetryPolicy::delay(std::uint32_t attempt, std::optional<Duration> hint,
                                           Duration elapsed) const {
  if (attempt >= max_attempts) return std::nullopt;
  Duration wait;
  if (hint) {
    wait = *hint;
  } else {
    const std::uint32_t n = std::min<std::uint32_t>(attempt > 0 ? attempt - 1 : 0, 16);
    const std::int64_t factor = std::int64_t{1} << n;
    Duration raw = base.count() > Duration::max().count() / factor ? Duration::max() : base * factor;
    raw = std::min(raw, cap);
    double j = jitter ? jitter() : 0.0;
    j = j >= 0.0 ? std::min(j, 1.0) : 0.0;
    wait = progress::scaled(raw, 0.5 + 0.5 * j);
  }
  if (elapsed > Duration::max() - wait || elapsed + wait > budget) return std::nullopt;
  return wait;
}

std::string Notice::sentence() const {
  return fmt::format("The provider is busy ({}). Trying again in {} s (attempt {} of {}).", short_text(reason),
                     std::max<std::int64_t>(whole_seconds(delay), 1), attempt, of);
}

std::string short_text(std::string_view text) {
  std::string line(text);
  if (const std::size_t brace = text.find('{'); brace != std::string_view::npos) {
    if (std::optional<std::string> message = json_message(orvex_text::trim(text.substr(brace)))) {
      line = std::string(text.substr(0, brace)) + *message;
    }
  }
  if (const std::size_t feed = line.find('\n'); feed != std::string::npos) {
    line.resize(feed > 0 && line[feed - 1] == '\r' ? feed - 1 : feed);
  }
  if (const std::size_t cut = chars_prefix(line, kShortChars); cut != std::string_view::npos) {
    line.resize(cut);
    line.append("…");
  }
  return line;
}

bool retryable(const ProviderError& error) {
  if (error.is<pe::RequestFailed>() || error.is<pe::ConnectionUnavailable>() || error.is<pe::RateLimited>() ||
      error.is<pe::StreamInterrupted>() || error.is<pe::ReplyCutOff>()) {
    return true;
  }
  const pe::Api* api = error.get<pe::Api>();
  return api != nullptr && api->status >= 500 && api->status <= 599;
}

std::optional<Duration> retry_hint(const ProviderError& error) {
  const pe::RateLimited* limited = error.get<pe::RateLimited>();
  if (limited == nullptr || !limited->retry_after) return std::nullopt;
  const std::uint64_t secs = limited->retry_after->count();
  constexpr auto kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / 1'000'000'000);
  if (secs > kMaxSecs) return Duration::max();
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

rurodi_model::model::Error carried(const ProviderError& error, const Sources& sources) {
  std::string shown = masked(error, sources);
  Error carried = Error::text(shown);
  carried.source = orvexcode_provider::error::ShownError{std::move(shown), error};
  return carried;
}

orvex_engine::Task<rurodi_model::model::Generated> run(RetryPolicy policy, const orvex_clock::Clock& clock,
                                                      std::function<orvex_engine::Task<Outcome>()> attempt,
                                                      NoticeHook hook, Sources sources) {
  const orvex_clock::SteadyTime began = clock.steady_now();
  for (std::uint32_t k = 1;; ++k) {
    Outcome outcome = co_await attempt();
    if (outcome) co_return std::move(*outcome);
    if (Error* formed = std::get_if<Error>(&outcome.error())) co_return std::unexpected(std::move(*formed));
    const ProviderError& failed = std::get<ProviderError>(outcome.error());
    if (!retryable(failed)) co_return std::unexpected(carried(failed, sources));

    std::string reason = masked(failed, sources);
    const std::optional<Duration> wait = policy.delay(k, retry_hint(failed), clock.steady_now() - began);
    if (!wait) {
      const std::int64_t secs = whole_seconds(clock.steady_now() - began);
      co_return std::unexpected(Error::text(fmt::format(
          "the provider is busy ({}): overloaded, unavailable or rate-limiting. Tried {} {} over {} s, and the "
          "request did not complete. This is the provider's load, not your setup; it usually passes within "
          "minutes, so send it again then.",
          short_text(reason), k, k == 1 ? "time" : "times", secs)));
    }
    const Notice notice{reason, *wait, k + 1, policy.max_attempts};
    ORVEX_LOG_WARN(kLogTarget, "model call failed before any output; {}", notice.sentence());
    if (hook) {
      const orvex_json::Value record(orvex_json::Object{
          {"next", k + 1},
          {"of", policy.max_attempts},
          {"waitMs", std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count()},
          {"reason", std::move(reason)},
      });
      hook(notice, record);
    }
    co_await orvex_engine::sleep_until(clock,
                                       orvex_clock::deadline_after(clock, *wait).value_or(orvex_clock::SteadyTime::max()));
  }
}

}  // namespace orvex_provider::retry
