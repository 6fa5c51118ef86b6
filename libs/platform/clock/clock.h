// The one clock every component that waits, expires or stamps is given, and the text form of the
// times the workbench stamps.
#pragma once

#include <time.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_clock {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for stamps.
  virtual WallTime now() const = 0;
  // Monotonic time, for waiting and expiry.
  virtual SteadyTime steady_now() const = 0;
  // Monotonic time at the resolution of the system's tick (a few milliseconds), read for a
  // fraction of the cost: for stamps taken per item of a stream. It may lag `steady_now` by up to
  // one tick. By default the precise time.
  virtual SteadyTime steady_now_coarse() const { return steady_now(); }

  // Arranges for `fire` to be called once this clock's monotonic time reaches `at`, and answers
  // true; or answers false (and keeps nothing) when the clock follows the system's monotonic
  // time, whose waits the caller's own timers serve (the engine's). A clock that answers true
  // calls `fire` on the thread that moves it there, or at once on the calling thread when `at`
  // has already passed; it never calls `fire` with a lock of its own held.
  virtual bool call_at(SteadyTime at, std::function<void()> fire) const;
};

// The monotonic point `after` from now by `clock`, or none when that point lies past the end of
// the clock (a wait that long has no deadline).
std::optional<SteadyTime> deadline_after(const Clock& clock, std::chrono::nanoseconds after);

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  SteadyTime steady_now_coarse() const override;
};

// A clock that moves only when told to, for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime{}) : wall_(start) {}
  WallTime now() const override;
  SteadyTime steady_now() const override;
  // Moves both clocks forward, then calls the alarms whose time has come, earliest first.
  void advance(std::chrono::nanoseconds by);
  // Sets the wall clock to `to`, as a person or a time service setting the time does; the
  // monotonic clock does not move.
  void set_now(WallTime to);
  bool call_at(SteadyTime at, std::function<void()> fire) const override;
  // How many alarms wait for the clock to move.
  std::size_t alarms() const;

 private:
  struct Alarm {
    SteadyTime at;
    std::function<void()> fire;
  };
  mutable std::mutex mu_;
  WallTime wall_;
  SteadyTime steady_{};
  mutable std::vector<Alarm> alarms_;  // in the order set
};

// A UTC instant as whole seconds and the nanoseconds past them (0 to 999,999,999). It holds every
// WallTime, every file time and every instant RFC 3339 text names, years 0000 to 9999 among them,
// where a WallTime (nanoseconds in 64 bits) ends at 2262-04-11T23:47:16.854775807Z: dates a caller
// or the file system gives are compared as instants so that a later year never wraps to an earlier one.
struct Instant {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// The instant of a WallTime, exactly.
Instant instant_of(WallTime t);
// The instant of a file time as `stat` gives it, exactly.
Instant instant_of(const timespec& t);
// The instant as a WallTime, or none when it lies outside the range of WallTime.
std::optional<WallTime> wall_time_of(const Instant& t);

// A stamp as RFC 3339 text in UTC to the whole second: "2026-12-17T18:36:07Z". Fractions of a
// second are dropped (rounded towards the past).
std::string utc_seconds_text(WallTime t);
// The same stamp with `zone` written after the seconds instead of "Z", for records whose readers
// expect the numeric offset: "2026-12-17T18:36:07+00:00" with "+00:00".
std::string utc_seconds_text(WallTime t, std::string_view zone);

// The same stamp to the millisecond: "2026-12-17T18:36:07.125Z" (rounded towards the past).
std::string utc_millis_text(WallTime t);

// A stamp as RFC 3339 text in UTC with the fraction of a second shown only as far as it is not
// zero, in groups of 3, 6 or 9 digits, and `zone` after it ("Z" or "+00:00"):
// "2026-12-17T18:36:07.250+00:00", "2026-12-17T18:36:07.000001+00:00", "2026-12-17T18:36:07Z".
std::string utc_fraction_text(WallTime t, std::string_view zone);
// The same for a UTC second and the nanoseconds past it (0 to 999,999,999), for instants beyond
// the range of WallTime.
std::string utc_fraction_text(std::chrono::sys_seconds secs, std::uint32_t nanos, std::string_view zone);

// The same stamp without separators, for file names: "20261217T183607Z".
std::string utc_file_stamp(WallTime t);

// The instant as local time in the system's time zone (tzdata, `TZ`), written with the strftime
// `format`: "%Y%m%d" gives "20261217". At most 63 bytes of text.
std::string local_time_text(WallTime t, const char* format);

// A date-time read from RFC 3339 text with an offset ("2026-01-05T09:00:00.25-05:00"): its UTC
// instant as whole seconds and nanoseconds, and the offset it was written with.
struct Rfc3339 {
  std::chrono::sys_seconds utc;
  std::uint32_t nanos = 0;
  std::chrono::minutes offset{0};
  friend bool operator==(const Rfc3339&, const Rfc3339&) = default;
};

// Reads RFC 3339 date-time text: a four-digit year, "T" (or "t" or a space), seconds with an optional
// fraction (digits past the ninth are dropped), and "Z" (or "z") or an offset of at most 23:59.
// Nothing else is accepted: no missing parts, no trailing text.
std::optional<Rfc3339> parse_rfc3339(std::string_view text);
// The instant of RFC 3339 text (read as `parse_rfc3339` does), or none when it does not read or
// lies outside the range of WallTime (1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z). A caller's date, which may name any year to 9999, is read with
// `parse_rfc3339` and compared as an `Instant` instead.
std::optional<WallTime> read_rfc3339(std::string_view text);

// A duration in compact form: from one second up the seconds with up to nine decimals and no
// trailing zeros then "s" (2s, 1.5s), from one millisecond up the same in "ms" (250ms, 1.25ms),
// from one microsecond up in "µs", below that whole nanoseconds with "ns" (0ns).
std::string compact_duration(std::chrono::nanoseconds duration);

}  // namespace orvex_clock
