#include "libs/execution/rurodi-ledger/jobs.h"

#include <limits>

#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/clock/clock.h"

namespace rurodi_ledger::jobs {

namespace {

// The last second a stamp with a four-digit year can name: 9999-12-31T23:59:59.
constexpr std::chrono::sys_seconds kLastStamp{
    std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}.time_since_epoch() + std::chrono::hours{24} -
    std::chrono::seconds{1}};

// The span from one stamp to another in nanoseconds (wide enough for any two four-digit years).
__int128 span_nanos(const orvex_clock::Rfc3339& from, const orvex_clock::Rfc3339& to) {
  const __int128 seconds = static_cast<__int128>((to.utc - from.utc).count());
  return seconds * 1'000'000'000 + (static_cast<__int128>(to.nanos) - static_cast<__int128>(from.nanos));
}

}  // namespace

std::string_view job_state_word(JobState state) noexcept { return orvex_json::word_of(state); }

std::optional<JobState> parse_job_state(std::string_view word) noexcept {
  return orvex_json::from_word<JobState>(word);
}

bool is_settled(JobState state) noexcept {
  return state != JobState::Running && state != JobState::AwaitingPermission;
}

std::uint64_t JobRecord::permission_wait_ms() const noexcept {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const PermissionWait& wait : permission_waits) {
    if (!wait.resolved_at) continue;
    const auto began = orvex_clock::parse_rfc3339(wait.waited_at);
    const auto ended = orvex_clock::parse_rfc3339(*wait.resolved_at);
    if (!began || !ended) continue;
    const __int128 millis = span_nanos(*began, *ended) / 1'000'000;  // toward zero
    if (millis <= 0) continue;
    const auto add = static_cast<std::uint64_t>(millis);
    total = add > most - total ? most : total + add;
  }
  return total;
}

rurodi_db::Result<std::string> expiry_after(std::chrono::seconds keep) {
  if (keep < std::chrono::seconds::zero()) {
    return std::unexpected(rurodi_db::Error::text("an expiry " + std::to_string(keep.count()) +
                                                 " seconds from now is negative"));
  }
  const auto now = orvex_clock::parse_rfc3339(rurodi_db::now());
  if (!now) return std::unexpected(rurodi_db::Error::text("the clock's time cannot be read as a time stamp"));
  if (now->utc > kLastStamp || keep > kLastStamp - now->utc) {
    return std::unexpected(rurodi_db::Error::text("an expiry " + std::to_string(keep.count()) +
                                                 " seconds from now lies past the last time stamp the store "
                                                 "can write (the end of the year 9999)"));
  }
  return orvex_clock::utc_fraction_text(now->utc + keep, now->nanos, "+00:00");
}

}  // namespace rurodi_ledger::jobs
