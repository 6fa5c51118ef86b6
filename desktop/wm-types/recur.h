// Expanding a schedule's timing into concrete instants: the occurrences in a window of time and the
// next occurrence after a given instant, with the per-occurrence edits applied.
//
// Repetition runs on the wall clock of the schedule's zone, so a weekly 09:00 stays at 09:00 across
// daylight-saving changes; a wall time that a spring change skips happens at the first instant after
// the gap. The understood part of a recurrence rule is FREQ (DAILY, WEEKLY, MONTHLY, YEARLY),
// INTERVAL, BYDAY (weekly only), COUNT, UNTIL and WKST=MO. A timing is checked when it is set
// (`timing_problem`), so that a schedule never answers ok for a rule it will not follow; the
// expansion itself never fails: what a stored timing holds that cannot be read falls back as
// documented on each step.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/work.h"
#include "libs/platform/clock/clock.h"

namespace orvex_wm_types::recur {

// A UTC instant: whole seconds and a sub-second part, for every year a schedule may name.
using orvex_clock::Instant;

// Reads RFC 3339 text with an offset as its UTC instant.
std::optional<Instant> parse_instant(std::string_view text);

// RFC 3339 in UTC with "+00:00", a fraction only when there is one (3, 6 or 9 digits).
std::string format_instant(const Instant& t);

enum class Freq : std::uint8_t { Unknown, Daily, Weekly, Monthly, Yearly };

// The understood part of a recurrence rule.
struct Rule {
  Freq freq = Freq::Unknown;
  std::uint32_t interval = 1;
  std::vector<int> byday;  // Monday 0 .. Sunday 6, as written
  std::optional<std::uint32_t> count;
  std::optional<Instant> until;
  std::string until_written;  // the UNTIL value as read (upper case), for messages
  // The first part of the rule that would not be followed, as `timing_problem` says it; the
  // expansion of a stored rule with such a part follows the parts it reads.
  std::optional<std::string> problem;
};

// The one reading of a rule, for the check and the expansion alike: names and values in any case.
Rule parse_rule(std::string_view recur);

// Why a timing cannot be set as given, naming the first part of it that would not be followed:
// an unreadable start, a zone not in the time-zone database, or a rule part outside the
// understood ones (another frequency, a BY… part, a day with a position, a part given twice), a
// COUNT of 0 or an UNTIL before the start (no occurrence at all). Nothing when all of it is
// followed.
std::optional<std::string> timing_problem(const orvex_desktop_model::Timing& timing);

// The rule's instants in order, before any occurrence edit, ending at the first bound: 10,000
// instants, UNTIL, the horizon, COUNT. (The occurrences of a window are expanded from the window:
// the 10,000 count from its start there.) A one-off timing gives its start alone; an unreadable start
// gives nothing.
std::vector<Instant> raw_instants(const orvex_desktop_model::Timing& timing, std::optional<Instant> horizon);

struct Resolution {
  enum Kind { Unchanged, Skipped, Moved } kind = Unchanged;
  Instant moved_to{};
};

// The effect of the timing's edits on one rule instant: the first override whose key names the
// same instant decides.
Resolution resolve_override(const orvex_desktop_model::Timing& timing, const Instant& rule_instant);

// The occurrences within [from, to] after the edits, at most `max` of them (counted in rule order),
// written as text in ascending order.
std::vector<std::string> occurrences(const orvex_desktop_model::Timing& timing, const Instant& from, const Instant& to,
                                     std::size_t max);

// The latest occurrence within [from, to] after the edits, as text; none when there is none. The
// same as the last of `occurrences` without a cap, written once.
std::optional<std::string> latest_occurrence(const orvex_desktop_model::Timing& timing, const Instant& from,
                                             const Instant& to);

// The next occurrence strictly after `after`, after the edits; nothing once the rule runs out or
// passes 366 days beyond `after`.
std::optional<std::string> next_occurrence(const orvex_desktop_model::Timing& timing, const Instant& after);

}  // namespace orvex_wm_types::recur
