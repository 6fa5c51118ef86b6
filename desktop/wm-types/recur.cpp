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

// A piece of the basic UNTIL time: its digits, or 0 when missing or unreadable.
int time_piece(std::string_view time, std::size_t at) {
  if (at >= time.size()) return 0;
  std::string_view piece = time.substr(at, 2);
  int v = 0;
  auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  return r.ec == std::errc() && r.ptr == piece.data() + piece.size() ? v : 0;
}

// UNTIL in the basic form of RFC 5545 ("20260110", "20260110T093000Z"), read as UTC.
std::optional<Instant> read_basic_until(std::string_view v) {
  const std::size_t t = v.find('T');
  std::string_view date_part = v.substr(0, t);
  if (date_part.size() != 8) return std::nullopt;
  for (char c : date_part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int y = std::stoi(std::string(date_part.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(date_part.substr(4, 2))));
  const unsigned d = static_cast<unsigned>(std::stoi(std::string(date_part.substr(6, 2))));
  const date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  if (!ymd.ok()) return std::nullopt;
  int h = 0, mi = 0, s = 0;
  if (t != std::string_view::npos) {
    std::string_view time = v.substr(t + 1);
    while (time.ends_with('Z')) time.remove_suffix(1);
    h = time_piece(time, 0);
    mi = time_piece(time, 2);
    s = time_piece(time, 4);
  }
  if (h >= 24 || mi >= 60 || s >= 60) return std::nullopt;
  return Instant{date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + seconds{s}, 0};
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

// The wall-clock days of a rule, lazily: the time of day is always the start's.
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
      case Freq::Monthly: {
        const std::int64_t month =
            static_cast<std::int64_t>(static_cast<int>(ymd_.year())) * 12 + (static_cast<unsigned>(ymd_.month()) - 1) +
            k_++ * step;
        const std::int64_t y = month >= 0 ? month / 12 : (month - 11) / 12;
        if (y < static_cast<int>(date::year::min()) || y > static_cast<int>(date::year::max())) return std::nullopt;
        const date::year_month ym{date::year{static_cast<int>(y)}, date::month{static_cast<unsigned>(month - y * 12 + 1)}};
        const date::day last = date::year_month_day_last{ym.year(), date::month_day_last{ym.month()}}.day();
        return date::local_days{ym / std::min(ymd_.day(), last)};
      }
      case Freq::Yearly:
        for (;;) {
          const std::int64_t y = static_cast<int>(ymd_.year()) + k_++ * step;
          if (y > static_cast<int>(date::year::max())) return std::nullopt;
          const date::year_month_day d{date::year{static_cast<int>(y)}, ymd_.month(), ymd_.day()};
          if (d.ok()) return date::local_days{d};  // 29 February is passed over in common years
        }
      case Freq::Unknown: return std::nullopt;
    }
    return std::nullopt;
  }

 private:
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

void each_rule_instant(const orvex_desktop_model::Timing& timing, std::optional<Instant> horizon,
                       const std::function<bool(const Instant&)>& take) {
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
  std::size_t produced = 0;
  while (auto day = days.next()) {
    if (produced >= kMaxInstants) return;
    const Instant t = clock.instant_of(*day + time_of_day, first.nanos);
    // The calendar that stamps can write ends with the year 9999.
    if (t > kLastInstant) return;
    if (rule.until && t > *rule.until) return;
    if (horizon && t > *horizon) return;
    if (rule.count && produced >= *rule.count) return;
    ++produced;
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
  std::string_view text = orvex_text::trim(recur);
  if (text.starts_with("RRULE:")) text.remove_prefix(6);
  std::optional<std::string> freq, interval, count, until, byday;
  while (true) {
    const std::size_t semi = text.find(';');
    const std::string_view part = text.substr(0, semi);
    const std::size_t eq = part.find('=');
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = part.substr(eq + 1);
      value = value.substr(0, value.find('='));
    }
    const std::string key = orvex_text::ascii_upper(orvex_text::trim(part.substr(0, eq)));
    const std::string val(orvex_text::trim(value));
    if (key == "FREQ") freq = val;
    if (key == "INTERVAL") interval = val;
    if (key == "COUNT") count = val;
    if (key == "UNTIL") until = val;
    if (key == "BYDAY") byday = val;
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }

  Rule rule;
  if (freq) {
    const std::string f = orvex_text::ascii_upper(*freq);
    if (f == "DAILY") rule.freq = Freq::Daily;
    if (f == "WEEKLY") rule.freq = Freq::Weekly;
    if (f == "MONTHLY") rule.freq = Freq::Monthly;
    if (f == "YEARLY") rule.freq = Freq::Yearly;
  }
  if (interval) {
    auto n = read_u32(*interval);
    rule.interval = n && *n > 0 ? *n : 1;
  }
  if (count) rule.count = read_u32(*count);
  if (until) {
    rule.until = parse_instant(*until);
    if (!rule.until) rule.until = read_basic_until(*until);
  }
  if (byday) {
    static constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    std::string_view items = *byday;
    while (true) {
      const std::size_t comma = items.find(',');
      std::string letters;
      for (char c : items.substr(0, comma)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += c;
      }
      letters = orvex_text::ascii_upper(letters);
      for (int wd = 0; wd < 7; ++wd) {
        if (letters == kDays[wd]) rule.byday.push_back(wd);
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

  std::string_view text = orvex_text::trim(*timing.recur);
  if (text.starts_with("RRULE:")) text.remove_prefix(6);
  static constexpr std::string_view kFollowed =
      "the parts followed are FREQ (DAILY, WEEKLY, MONTHLY or YEARLY), INTERVAL, BYDAY (weekly), COUNT, UNTIL "
      "and WKST=MO";
  std::vector<std::string> seen;
  std::optional<std::string> freq, byday;
  std::optional<Instant> until;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    const std::string_view part = orvex_text::trim(text.substr(0, semi));
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || part.find('=', eq + 1) != std::string_view::npos) {
      return fmt::format("recur: `{}` is not a NAME=VALUE part of a recurrence rule", part);
    }
    const std::string key = orvex_text::ascii_upper(orvex_text::trim(part.substr(0, eq)));
    const std::string value = orvex_text::ascii_upper(orvex_text::trim(part.substr(eq + 1)));
    if (std::ranges::find(seen, key) != seen.end()) return fmt::format("recur: {} is given twice", key);
    seen.push_back(key);
    if (key == "FREQ") {
      if (value != "DAILY" && value != "WEEKLY" && value != "MONTHLY" && value != "YEARLY") {
        return fmt::format("recur: FREQ={} is not followed; {}", value, kFollowed);
      }
      freq = value;
    } else if (key == "INTERVAL" || key == "COUNT") {
      const auto n = read_u32(value);
      if (!n) return fmt::format("recur: {}={} is not a whole number", key, value);
      if (*n == 0) {
        return std::string(key == "COUNT" ? "recur: COUNT=0 gives no occurrence" : "recur: INTERVAL=0 is not a step");
      }
    } else if (key == "UNTIL") {
      until = parse_instant(value);
      if (!until) until = read_basic_until(value);
      if (!until) return fmt::format("recur: UNTIL={} is not a date or time", value);
      if (*until < *start) return fmt::format("recur: UNTIL={} is before the start, so it gives no occurrence", value);
    } else if (key == "BYDAY") {
      byday = value;
    } else if (key == "WKST") {
      if (value != "MO") return fmt::format("recur: WKST={} is not followed: weeks start on Monday", value);
    } else {
      return fmt::format("recur: {}={} is not followed; {}", key, value, kFollowed);
    }
  }
  if (!freq) return std::string("recur: the rule has no FREQ part");
  if (byday) {
    if (*freq != "WEEKLY") {
      return fmt::format("recur: BYDAY with FREQ={} is not followed; only weekly rules take days", *freq);
    }
    static constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    std::string_view items = *byday;
    for (;;) {
      const std::size_t comma = items.find(',');
      const std::string_view day = orvex_text::trim(items.substr(0, comma));
      if (std::ranges::find(kDays, day) == std::end(kDays)) {
        return fmt::format("recur: BYDAY item `{}` is not followed; days are MO, TU, WE, TH, FR, SA or SU", day);
      }
      if (comma == std::string_view::npos) break;
      items.remove_prefix(comma + 1);
    }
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

std::vector<std::string> occurrences(const orvex_desktop_model::Timing& timing, const Instant& from, const Instant& to,
                                     std::size_t max) {
  std::vector<Instant> kept;
  each_rule_instant(timing, to, [&](const Instant& rule_instant) {
    if (kept.size() >= max) return false;
    const Resolution r = resolve_override(timing, rule_instant);
    if (r.kind == Resolution::Skipped) return true;
    const Instant t = r.kind == Resolution::Moved ? r.moved_to : rule_instant;
    if (from <= t && t <= to) kept.push_back(t);
    return true;
  });
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (const Instant& t : kept) out.push_back(format_instant(t));
  return out;
}

std::optional<std::string> latest_occurrence(const orvex_desktop_model::Timing& timing, const Instant& from,
                                             const Instant& to) {
  std::optional<Instant> latest;
  each_rule_instant(timing, to, [&](const Instant& rule_instant) {
    const Resolution r = resolve_override(timing, rule_instant);
    if (r.kind == Resolution::Skipped) return true;
    const Instant t = r.kind == Resolution::Moved ? r.moved_to : rule_instant;
    if (from <= t && t <= to && (!latest || *latest < t)) latest = t;
    return true;
  });
  if (!latest) return std::nullopt;
  return format_instant(*latest);
}

std::optional<std::string> next_occurrence(const orvex_desktop_model::Timing& timing, const Instant& after) {
  std::optional<std::string> found;
  each_rule_instant(timing, std::nullopt, [&](const Instant& rule_instant) {
    const Resolution r = resolve_override(timing, rule_instant);
    if (r.kind == Resolution::Skipped) return true;
    const Instant t = r.kind == Resolution::Moved ? r.moved_to : rule_instant;
    if (t > after) {
      found = format_instant(t);
      return false;
    }
    return rule_instant <= Instant{after.seconds + kNextOccurrenceReach, after.nanos};
  });
  return found;
}

}  // namespace orvex_wm_types::recur
