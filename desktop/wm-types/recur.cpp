#include "desktop/wm-types/recur.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_wm_types::recur {
namespace {

using std::chrono::seconds;

constexpr std::size_t kMaxInstants = 10'000;
constexpr seconds kNextOccurrenceReach{31'622'400};  // 366 days

// Calendar days as day numbers; the representable range is that of the date type's years.
const std::int64_t kFirstDay = date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count();
const std::int64_t kLastDay = date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count();

std::optional<date::local_days> day_at(std::int64_t n) {
  if (n < kFirstDay || n > kLastDay) return std::nullopt;
  return date::local_days{date::days{static_cast<int>(n)}};
}

// Decimal unsigned 32-bit number with an optional leading "+".
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int digits_value(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// UNTIL in the basic form of RFC 5545, a date ("20260110") or a date and a time of six digits with
// or without its "Z" ("20260110T093000Z"), read as UTC; upper case, as the rule's values are read.
// Anything else is no time: a time of day that does not read is never taken as midnight.
std::optional<Instant> read_basic_until(std::string_view v) {
  const std::size_t t = v.find('T');
  const std::string_view date_part = v.substr(0, t);
  if (date_part.size() != 8 || !all_digits(date_part)) return std::nullopt;
  const date::year_month_day ymd{date::year{digits_value(date_part.substr(0, 4))},
                                 date::month{static_cast<unsigned>(digits_value(date_part.substr(4, 2)))},
                                 date::day{static_cast<unsigned>(digits_value(date_part.substr(6, 2)))}};
  if (!ymd.ok()) return std::nullopt;
  int h = 0, mi = 0, s = 0;
  if (t != std::string_view::npos) {
    std::string_view time = v.substr(t + 1);
    if (time.ends_with('Z')) time.remove_suffix(1);
    if (time.size() != 6 || !all_digits(time)) return std::nullopt;
    h = digits_value(time.substr(0, 2));
    mi = digits_value(time.substr(2, 2));
    s = digits_value(time.substr(4, 2));
  }
  if (h >= 24 || mi >= 60 || s >= 60) return std::nullopt;
  return Instant{date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + seconds{s}, 0};
}

// An UNTIL value (upper case) as RFC 3339 or in the basic form.
std::optional<Instant> read_until(std::string_view value) {
  if (auto t = parse_instant(value)) return t;
  return read_basic_until(value);
}

// How wall times of the schedule become instants: on a zone's clock, or at a fixed offset.
struct ZoneClock {
  const date::time_zone* zone = nullptr;
  seconds offset{0};

  date::local_seconds wall_of(const Instant& t) const {
    const seconds off = zone ? zone->get_info(t.seconds).offset : offset;
    return date::local_seconds{t.seconds.time_since_epoch() + off};
  }

  Instant instant_of(date::local_seconds wall, std::uint32_t nanos) const {
    const seconds since = wall.time_since_epoch();
    if (!zone) return {std::chrono::sys_seconds{since - offset}, nanos};
    const date::local_info info = zone->get_info(wall);
    switch (info.result) {
      case date::local_info::unique: return {std::chrono::sys_seconds{since - info.first.offset}, nanos};
      case date::local_info::ambiguous: {
        // The wall time happens twice as clocks go back: the earlier instant.
        const seconds a = since - info.first.offset, b = since - info.second.offset;
        return {std::chrono::sys_seconds{std::min(a, b)}, nanos};
      }
      default:
        // The wall time is skipped as clocks go forward: the first instant after the gap.
        return {info.second.begin, nanos};
    }
  }
};

const date::time_zone* known_zone(const std::optional<std::string>& tz) {
  if (!tz) return nullptr;
  try {
    return date::locate_zone(*tz);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The wall-clock days of a rule, lazily: the time of day is always the start's. A monthly rule
// from the 29th, 30th or 31st passes over the months without that day, and a yearly rule from 29
// February the common years, as RFC 5545 has it.
class WallDays {
 public:
  WallDays(const Rule& rule, date::local_days start) : rule_(rule), start_(start), ymd_(start) {
    const unsigned wd = date::weekday{start}.iso_encoding() - 1;  // Monday 0
    monday_ = start.time_since_epoch().count() - static_cast<std::int64_t>(wd);
    week_days_ = rule.byday;
    if (week_days_.empty()) week_days_.push_back(static_cast<int>(wd));
    std::sort(week_days_.begin(), week_days_.end());
  }

  std::optional<date::local_days> next() {
    const std::int64_t step = rule_.interval;
    switch (rule_.freq) {
      case Freq::Daily: return day_at(start_.time_since_epoch().count() + k_++ * step);
      case Freq::Weekly:
        while (pending_ >= week_.size()) {
          if (done_) return std::nullopt;
          fill_week(monday_ + k_++ * step * 7);
        }
        return week_[pending_++];
      case Freq::Monthly:
        // Twelve steps in a row bring the month of the start back: one of them has the day.
        for (int tries = 0; tries < 13; ++tries) {
          const auto ym = month_at(k_++);
          if (!ym) return std::nullopt;
          const date::year_month_day d = *ym / ymd_.day();
          if (d.ok()) return date::local_days{d};
        }
        return std::nullopt;
      case Freq::Yearly:
        for (;;) {
          const std::int64_t y = static_cast<int>(ymd_.year()) + k_++ * step;
          if (y > static_cast<int>(date::year::max())) return std::nullopt;
          const date::year_month_day d{date::year{static_cast<int>(y)}, ymd_.month(), ymd_.day()};
          if (d.ok()) return date::local_days{d};
        }
      case Freq::Unknown: return std::nullopt;
    }
    return std::nullopt;
  }

  // Moves on, before the first `next`, to the first period that may hold `day`, and answers how
  // many days of the rule that passes over (for COUNT). A window far from the start is reached
  // without walking every day between.
  std::uint64_t skip_to(date::local_days day) {
    const std::int64_t step = rule_.interval;
    const std::int64_t from = day.time_since_epoch().count();
    const std::int64_t first = start_.time_since_epoch().count();
    if (from <= first) return 0;
    switch (rule_.freq) {
      case Freq::Daily: {
        k_ = (from - first) / step;
        return static_cast<std::uint64_t>(k_);
      }
      case Freq::Weekly: {
        const unsigned wd = date::weekday{day}.iso_encoding() - 1;
        const std::int64_t weeks = (from - static_cast<std::int64_t>(wd) - monday_) / (7 * step);
        if (weeks <= 0) return 0;
        const auto in_first = static_cast<std::uint64_t>(std::count_if(
            week_days_.begin(), week_days_.end(), [&](int d) { return monday_ + d >= first; }));
        k_ = weeks;
        return in_first + static_cast<std::uint64_t>(weeks - 1) * week_days_.size();
      }
      case Freq::Monthly: {
        const date::year_month_day target{day};
        const std::int64_t months = (month_number(target.year(), target.month()) -
                                     month_number(ymd_.year(), ymd_.month())) / step;
        std::uint64_t passed = 0;
        if (rule_.count) {
          for (std::int64_t k = 0; k < months; ++k) passed += (*month_at(k) / ymd_.day()).ok() ? 1 : 0;
        }
        k_ = std::max<std::int64_t>(months, 0);
        return passed;
      }
      case Freq::Yearly: {
        const std::int64_t years =
            (static_cast<int>(date::year_month_day{day}.year()) - static_cast<int>(ymd_.year())) / step;
        std::uint64_t passed = 0;
        if (rule_.count) {
          for (std::int64_t k = 0; k < years; ++k) {
            const date::year y{static_cast<int>(static_cast<int>(ymd_.year()) + k * step)};
            passed += date::year_month_day{y, ymd_.month(), ymd_.day()}.ok() ? 1 : 0;
          }
        }
        k_ = std::max<std::int64_t>(years, 0);
        return passed;
      }
      case Freq::Unknown: return 0;
    }
    return 0;
  }

 private:
  static std::int64_t month_number(date::year y, date::month m) {
    return static_cast<std::int64_t>(static_cast<int>(y)) * 12 + (static_cast<unsigned>(m) - 1);
  }
  // The month of the k-th step from the start's.
  std::optional<date::year_month> month_at(std::int64_t k) const {
    const std::int64_t month = month_number(ymd_.year(), ymd_.month()) + k * static_cast<std::int64_t>(rule_.interval);
    const std::int64_t y = month >= 0 ? month / 12 : (month - 11) / 12;
    if (y < static_cast<int>(date::year::min()) || y > static_cast<int>(date::year::max())) return std::nullopt;
    return date::year_month{date::year{static_cast<int>(y)}, date::month{static_cast<unsigned>(month - y * 12 + 1)}};
  }

  void fill_week(std::int64_t monday) {
    week_.clear();
    pending_ = 0;
    for (int wd : week_days_) {
      auto d = day_at(monday + wd);
      if (!d) {
        done_ = true;
        break;
      }
      if (*d >= start_) week_.push_back(*d);
    }
  }

  const Rule& rule_;
  date::local_days start_;
  date::year_month_day ymd_;
  std::int64_t monday_ = 0;
  std::vector<int> week_days_;
  std::int64_t k_ = 0;
  std::vector<date::local_days> week_;
  std::size_t pending_ = 0;
  bool done_ = false;
};

// Calls `take` with each rule instant in order until a bound ends the list or `take` returns false.
// The last instant an RFC 3339 stamp can name: 9999-12-31T23:59:59.999999999Z.
constexpr Instant kLastInstant{date::sys_days{date::year{9999} / 12 / 31} + std::chrono::hours(23) +
                                   std::chrono::minutes(59) + std::chrono::seconds(59),
                               999'999'999};

// With `window_start`, the rule instants before it are passed over (counted for COUNT, never
// walked one by one), and the 10,000 instants are counted from there: a rule long under way is
// expanded in the window asked as in its first one.
void each_rule_instant(const orvex_desktop_model::Timing& timing, std::optional<Instant> horizon,
                       const std::function<bool(const Instant&)>& take,
                       std::optional<Instant> window_start = std::nullopt) {
  const auto start = orvex_clock::parse_rfc3339(timing.start);
  if (!start) return;
  const Instant first{start->utc, start->nanos};
  if (!timing.recur) {
    take(first);
    return;
  }
  const Rule rule = parse_rule(*timing.recur);
  if (rule.freq == Freq::Unknown) {
    take(first);
    return;
  }
  ZoneClock clock{known_zone(timing.tz), start->offset};
  const date::local_seconds start_wall = clock.wall_of(first);
  const date::local_days start_day = date::floor<date::days>(start_wall);
  const seconds time_of_day = start_wall - start_day;

  WallDays days(rule, start_day);
  std::uint64_t produced = 0;
  if (window_start && *window_start > first) {
    // A day early, for the zone's offset: the instants before the window are left out below.
    const date::local_days window_day = date::floor<date::days>(clock.wall_of(*window_start)) - date::days{1};
    produced = days.skip_to(window_day);
  }
  std::size_t walked = 0;
  while (auto day = days.next()) {
    if (walked >= kMaxInstants) return;
    const Instant t = clock.instant_of(*day + time_of_day, first.nanos);
    // The calendar that stamps can write ends with the year 9999.
    if (t > kLastInstant) return;
    if (rule.until && t > *rule.until) return;
    if (horizon && t > *horizon) return;
    if (rule.count && produced >= *rule.count) return;
    ++produced;
    if (window_start && t < *window_start) continue;
    ++walked;
    if (!take(t)) return;
    if (rule.count && produced >= *rule.count) return;
  }
}

}  // namespace

std::optional<Instant> parse_instant(std::string_view text) {
  auto r = orvex_clock::parse_rfc3339(text);
  if (!r) return std::nullopt;
  return Instant{r->utc, r->nanos};
}

std::string format_instant(const Instant& t) { return orvex_clock::utc_fraction_text(t.seconds, t.nanos, "+00:00"); }

Rule parse_rule(std::string_view recur) {
  static constexpr std::string_view kFollowed =
      "the parts followed are FREQ (DAILY, WEEKLY, MONTHLY or YEARLY), INTERVAL, BYDAY (weekly), COUNT, UNTIL "
      "and WKST=MO";
  static constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  Rule rule;
  const auto refuse = [&](std::string problem) {
    if (!rule.problem) rule.problem = std::move(problem);
  };
  std::string_view text = orvex_text::trim(recur);
  if (text.starts_with("RRULE:")) text.remove_prefix(6);
  std::vector<std::string> seen;
  std::optional<std::string> byday;
  bool has_freq = false;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    const std::string_view part = orvex_text::trim(text.substr(0, semi));
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || part.find('=', eq + 1) != std::string_view::npos) {
      refuse(fmt::format("recur: `{}` is not a NAME=VALUE part of a recurrence rule", part));
      if (eq == std::string_view::npos) continue;
    }
    // Names and values are read in upper case by the check and the expansion alike.
    const std::string key = orvex_text::ascii_upper(orvex_text::trim(part.substr(0, eq)));
    std::string_view raw = part.substr(eq + 1);
    raw = raw.substr(0, raw.find('='));
    const std::string value = orvex_text::ascii_upper(orvex_text::trim(raw));
    if (std::ranges::find(seen, key) != seen.end()) refuse(fmt::format("recur: {} is given twice", key));
    seen.push_back(key);
    if (key == "FREQ") {
      has_freq = true;
      if (value == "DAILY") rule.freq = Freq::Daily;
      else if (value == "WEEKLY") rule.freq = Freq::Weekly;
      else if (value == "MONTHLY") rule.freq = Freq::Monthly;
      else if (value == "YEARLY") rule.freq = Freq::Yearly;
      else refuse(fmt::format("recur: FREQ={} is not followed; {}", value, kFollowed));
    } else if (key == "INTERVAL" || key == "COUNT") {
      const auto n = read_u32(value);
      if (!n) {
        refuse(fmt::format("recur: {}={} is not a whole number", key, value));
      } else if (*n == 0) {
        refuse(std::string(key == "COUNT" ? "recur: COUNT=0 gives no occurrence" : "recur: INTERVAL=0 is not a step"));
      }
      if (key == "INTERVAL") rule.interval = n && *n > 0 ? *n : 1;
      if (key == "COUNT") rule.count = n;
    } else if (key == "UNTIL") {
      rule.until = read_until(value);
      rule.until_written = value;
      if (!rule.until) refuse(fmt::format("recur: UNTIL={} is not a date or time", value));
    } else if (key == "BYDAY") {
      byday = value;
    } else if (key == "WKST") {
      if (value != "MO") refuse(fmt::format("recur: WKST={} is not followed: weeks start on Monday", value));
    } else {
      refuse(fmt::format("recur: {}={} is not followed; {}", key, value, kFollowed));
    }
  }
  if (!has_freq) refuse("recur: the rule has no FREQ part");
  if (byday) {
    if (has_freq && rule.freq != Freq::Weekly && rule.freq != Freq::Unknown) {
      const char* names[] = {"", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
      refuse(fmt::format("recur: BYDAY with FREQ={} is not followed; only weekly rules take days",
                         names[static_cast<int>(rule.freq)]));
    }
    std::string_view items = *byday;
    for (;;) {
      const std::size_t comma = items.find(',');
      const std::string_view item = orvex_text::trim(items.substr(0, comma));
      if (std::ranges::find(kDays, item) == std::end(kDays)) {
        refuse(fmt::format("recur: BYDAY item `{}` is not followed; days are MO, TU, WE, TH, FR, SA or SU", item));
      }
      // A stored rule is expanded by the letters of each item (a position is passed over, an
      // unknown day skipped), every day as often as it is named.
      std::string letters;
      for (char c : item) {
        if ((c >= 'A' && c <= 'Z')) letters += c;
      }
      if (const auto day = std::ranges::find(kDays, letters); day != std::end(kDays)) {
        rule.byday.push_back(static_cast<int>(day - std::begin(kDays)));
      }
      if (comma == std::string_view::npos) break;
      items.remove_prefix(comma + 1);
    }
  }
  return rule;
}

std::optional<std::string> timing_problem(const orvex_desktop_model::Timing& timing) {
  const auto start = parse_instant(timing.start);
  if (!start) return fmt::format("start `{}` is not an RFC 3339 time with an offset", timing.start);
  if (timing.tz && !known_zone(timing.tz)) return fmt::format("tz `{}` is not a known time zone", *timing.tz);
  if (!timing.recur) return std::nullopt;
  // The rule the expansion follows, read once: what it cannot follow is said here.
  const Rule rule = parse_rule(*timing.recur);
  if (rule.problem) return rule.problem;
  if (rule.until && *rule.until < *start) {
    return fmt::format("recur: UNTIL={} is before the start, so it gives no occurrence", rule.until_written);
  }
  return std::nullopt;
}

std::vector<Instant> raw_instants(const orvex_desktop_model::Timing& timing, std::optional<Instant> horizon) {
  std::vector<Instant> out;
  each_rule_instant(timing, horizon, [&](const Instant& t) {
    out.push_back(t);
    return true;
  });
  return out;
}

Resolution resolve_override(const orvex_desktop_model::Timing& timing, const Instant& rule_instant) {
  for (const auto& [key, edit] : timing.overrides) {
    const auto at = parse_instant(key);
    if (!at || *at != rule_instant) continue;
    if (edit.skipped) return {Resolution::Skipped, {}};
    if (edit.start) {
      if (auto moved = parse_instant(*edit.start)) return {Resolution::Moved, *moved};
    }
    return {};
  }
  return {};
}

namespace {

// Where the edits move the rule instants before `window_start`, in rule order: a window is expanded
// from its own start, so an occurrence moved into it from earlier is found here.
std::vector<Instant> moved_from_before(const orvex_desktop_model::Timing& timing, const Instant& window_start) {
  std::vector<Instant> seen;
  std::vector<std::pair<Instant, Instant>> moves;  // rule instant, where it moved
  for (const auto& [key, edit] : timing.overrides) {
    const auto at = parse_instant(key);
    if (!at || !(*at < window_start) || std::ranges::find(seen, *at) != seen.end()) continue;
    seen.push_back(*at);
    const Resolution r = resolve_override(timing, *at);
    if (r.kind != Resolution::Moved) continue;
    bool rule_instant = false;
    each_rule_instant(
        timing, *at,
        [&](const Instant& t) {
          rule_instant = t == *at;
          return false;
        },
        *at);
    if (rule_instant) moves.emplace_back(*at, r.moved_to);
  }
  std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Instant> out;
  out.reserve(moves.size());
  for (const auto& move : moves) out.push_back(move.second);
  return out;
}

}  // namespace

std::vector<std::string> occurrences(const orvex_desktop_model::Timing& timing, const Instant& from, const Instant& to,
                                     std::size_t max) {
  std::vector<Instant> kept;
  for (const Instant& t : moved_from_before(timing, from)) {
    if (kept.size() < max && from <= t && t <= to) kept.push_back(t);
  }
  each_rule_instant(
      timing, to,
      [&](const Instant& rule_instant) {
        if (kept.size() >= max) return false;
        const Resolution r = resolve_override(timing, rule_instant);
        if (r.kind == Resolution::Skipped) return true;
        const Instant t = r.kind == Resolution::Moved ? r.moved_to : rule_instant;
        if (from <= t && t <= to) kept.push_back(t);
        return true;
      },
      from);
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (const Instant& t : kept) out.push_back(format_instant(t));
  return out;
}

std::optional<std::string> latest_occurrence(const orvex_desktop_model::Timing& timing, const Instant& from,
                                             const Instant& to) {
  std::optional<Instant> latest;
  const auto consider = [&](const Instant& t) {
    if (from <= t && t <= to && (!latest || *latest < t)) latest = t;
  };
  for (const Instant& t : moved_from_before(timing, from)) consider(t);
  each_rule_instant(
      timing, to,
      [&](const Instant& rule_instant) {
        const Resolution r = resolve_override(timing, rule_instant);
        if (r.kind == Resolution::Skipped) return true;
        consider(r.kind == Resolution::Moved ? r.moved_to : rule_instant);
        return true;
      },
      from);
  if (!latest) return std::nullopt;
  return format_instant(*latest);
}

std::optional<std::string> next_occurrence(const orvex_desktop_model::Timing& timing, const Instant& after) {
  // The first later occurrence in rule order: one moved from a rule instant before `after` comes
  // before every rule instant from `after` on.
  for (const Instant& t : moved_from_before(timing, after)) {
    if (t > after) return format_instant(t);
  }
  std::optional<Instant> found;
  each_rule_instant(
      timing, std::nullopt,
      [&](const Instant& rule_instant) {
        const Resolution r = resolve_override(timing, rule_instant);
        if (r.kind == Resolution::Skipped) return true;
        const Instant t = r.kind == Resolution::Moved ? r.moved_to : rule_instant;
        if (t > after) {
          found = t;
          return false;
        }
        return rule_instant <= Instant{after.seconds + kNextOccurrenceReach, after.nanos};
      },
      after);
  if (!found) return std::nullopt;
  return format_instant(*found);
}

}  // namespace orvex_wm_types::recur
