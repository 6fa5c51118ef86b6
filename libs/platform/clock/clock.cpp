#include "libs/platform/clock/clock.h"

#include <time.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace orvex_clock {

// The coarse clock counts from the same origin as CLOCK_MONOTONIC, which the standard library's
// steady clock reads.
SteadyTime SystemClock::steady_now_coarse() const {
  timespec ts{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return steady_now();
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                     std::chrono::nanoseconds(ts.tv_nsec)));
}

WallTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mu_);
  return steady_;
}

bool Clock::call_at(SteadyTime, std::function<void()>) const { return false; }

std::optional<SteadyTime> deadline_after(const Clock& clock, std::chrono::nanoseconds after) {
  const SteadyTime now = clock.steady_now();
  const auto step = std::chrono::duration_cast<SteadyTime::duration>(after);
  if (step.count() < 0) return now;
  if (step > SteadyTime::max() - now) return std::nullopt;
  return now + step;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::vector<Alarm> due;
  {
    std::lock_guard lock(mu_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(by);
    auto first_due = std::stable_partition(alarms_.begin(), alarms_.end(),
                                           [&](const Alarm& alarm) { return alarm.at > steady_; });
    std::move(first_due, alarms_.end(), std::back_inserter(due));
    alarms_.erase(first_due, alarms_.end());
  }
  std::stable_sort(due.begin(), due.end(), [](const Alarm& a, const Alarm& b) { return a.at < b.at; });
  for (Alarm& alarm : due) alarm.fire();
}

void ManualClock::set_now(WallTime to) {
  std::lock_guard lock(mu_);
  wall_ = to;
}

bool ManualClock::call_at(SteadyTime at, std::function<void()> fire) const {
  {
    std::lock_guard lock(mu_);
    if (at > steady_) {
      alarms_.push_back(Alarm{at, std::move(fire)});
      return true;
    }
  }
  fire();
  return true;
}

std::size_t ManualClock::alarms() const {
  std::lock_guard lock(mu_);
  return alarms_.size();
}

namespace {

// "2026-12-17T18:36:07": the date and time of day of a UTC second.
std::string date_time_text(std::chrono::sys_seconds secs) {
  using namespace std::chrono;
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{days};
  const hh_mm_ss<seconds> hms{secs - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::string utc_seconds_text(WallTime t) { return utc_seconds_text(t, "Z"); }

std::string utc_seconds_text(WallTime t, std::string_view zone) {
  std::string out = date_time_text(std::chrono::floor<std::chrono::seconds>(t));
  out.append(zone);
  return out;
}

std::string utc_fraction_text(std::chrono::sys_seconds secs, std::uint32_t nanos, std::string_view zone) {
  std::string out = date_time_text(secs);
  if (nanos != 0) {
    std::uint32_t fraction = nanos;
    int digits = 9;
    while (digits > 3 && fraction % 1000 == 0) {
      fraction /= 1000;
      digits -= 3;
    }
    fmt::format_to(std::back_inserter(out), ".{:0{}}", fraction, digits);
  }
  out.append(zone);
  return out;
}

std::string utc_fraction_text(WallTime t, std::string_view zone) {
  const Instant at = instant_of(t);
  return utc_fraction_text(at.seconds, at.nanos, zone);
}

std::string utc_millis_text(WallTime t) {
  const Instant at = instant_of(t);
  std::string out = date_time_text(at.seconds);
  fmt::format_to(std::back_inserter(out), ".{:03}Z", at.nanos / 1'000'000);
  return out;
}

std::string local_time_text(WallTime t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

std::string utc_file_stamp(WallTime t) {
  std::string stamp = utc_seconds_text(t);
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  return stamp;
}

namespace {

// Reads exactly `n` decimal digits at `at`.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<Rfc3339> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;

  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t first = at;
    std::uint32_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      nanos += static_cast<std::uint32_t>(s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (s[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const sys_seconds local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*se};
  return Rfc3339{local - offset, nanos, offset};
}

namespace {

// `whole` units of `unit_ns` nanoseconds and `rest` nanoseconds, the rest written as a fraction of
// as many digits as the unit has, trailing zeros dropped.
std::string in_unit(std::uint64_t ns, std::uint64_t unit_ns, int digits, std::string_view suffix) {
  const std::uint64_t whole = ns / unit_ns;
  const std::uint64_t rest = ns % unit_ns;
  if (rest == 0) return fmt::format("{}{}", whole, suffix);
  std::string fraction = fmt::format("{:0{}}", rest, digits);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}.{}{}", whole, fraction, suffix);
}

}  // namespace

std::string compact_duration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  // A negative duration (none is made here) keeps its sign in front of the magnitude.
  const std::uint64_t ns = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string text;
  if (ns >= 1'000'000'000) {
    text = in_unit(ns, 1'000'000'000, 9, "s");
  } else if (ns >= 1'000'000) {
    text = in_unit(ns, 1'000'000, 6, "ms");
  } else if (ns >= 1'000) {
    text = in_unit(ns, 1'000, 3, "µs");
  } else {
    text = fmt::format("{}ns", ns);
  }
  return count < 0 ? "-" + text : text;
}


}  // namespace orvex_clock

namespace orvex_clock {

std::optional<WallTime> read_rfc3339(std::string_view text) {
  const std::optional<Rfc3339> read = parse_rfc3339(text);
  if (!read) return std::nullopt;
  return wall_time_of(Instant{read->utc, read->nanos});
}

Instant instant_of(WallTime t) {
  // In whole numbers: the second below the first WallTime has no WallTime of its own to subtract.
  static_assert(std::is_same_v<WallTime::period, std::nano>);
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t secs = count / 1'000'000'000;
  std::int64_t nanos = count % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  return Instant{std::chrono::sys_seconds(std::chrono::seconds(secs)), static_cast<std::uint32_t>(nanos)};
}

Instant instant_of(const timespec& t) {
  // The kernel keeps the nanoseconds within a second; a foreign value is carried into the seconds.
  std::int64_t secs = t.tv_sec + t.tv_nsec / 1'000'000'000;
  std::int64_t nanos = t.tv_nsec % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  return Instant{std::chrono::sys_seconds(std::chrono::seconds(secs)), static_cast<std::uint32_t>(nanos)};
}

std::optional<WallTime> wall_time_of(const Instant& t) {
  using Ticks = WallTime::duration;
  static_assert(std::is_same_v<Ticks::period, std::nano>);
  const __int128 count = static_cast<__int128>(t.seconds.time_since_epoch().count()) * 1'000'000'000 + t.nanos;
  if (count < std::numeric_limits<Ticks::rep>::min() || count > std::numeric_limits<Ticks::rep>::max()) {
    return std::nullopt;
  }
  return WallTime(Ticks(static_cast<Ticks::rep>(count)));
}

}  // namespace orvex_clock
