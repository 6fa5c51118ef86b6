#include "libs/ai/memory-domain/ids.h"

#include <algorithm>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/hash/blake3.h"
#include "libs/platform/hash/uuid.h"

namespace memory_domain::ids {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

// Exactly `n` decimal digits at text[at]; their value.
bool digits(std::string_view text, std::size_t at, std::size_t n, unsigned& value) {
  if (at + n > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// "YYYY-MM-DD" + separator + "HH:MM:SS" + optional "." and one to nine digits, covering the text.
std::optional<Timestamp> parse_naive(std::string_view text, char separator) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || text[10] != separator || !digits(text, 11, 2, h) || text[13] != ':' ||
      !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
    return std::nullopt;
  std::uint32_t nanos = 0;
  if (text.size() > 19) {
    const std::size_t fraction = text.size() - 20;
    if (text[19] != '.' || fraction < 1 || fraction > 9) return std::nullopt;
    unsigned value = 0;
    if (!digits(text, 20, fraction, value)) return std::nullopt;
    nanos = value;
    for (std::size_t i = fraction; i < 9; ++i) nanos *= 10;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)), std::chrono::month(mo),
                                         std::chrono::day(d)};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return Timestamp{std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) + seconds(s), nanos};
}

// "YYYY-MM-DDTHH:MM:SS" into out (19 characters); the sub-second part is the caller's.
std::size_t write_seconds(char* out, std::chrono::sys_seconds t) {
  const auto day = floor<days>(t);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<seconds> clock{t - day};
  const auto end = fmt::format_to(out, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  return static_cast<std::size_t>(end - out);
}

}  // namespace

Timestamp Timestamp::of(std::chrono::system_clock::time_point t) {
  const auto whole = floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - whole).count();
  return {std::chrono::sys_seconds(whole.time_since_epoch()), static_cast<std::uint32_t>(nanos)};
}

namespace {
thread_local NodeSource* node_source = nullptr;
}  // namespace

NodeSourceGuard::NodeSourceGuard(NodeSource source) : source_(source), previous_(node_source) {
  node_source = &source_;
}
NodeSourceGuard::~NodeSourceGuard() { node_source = previous_; }

std::string new_id(std::string_view prefix) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (node_source != nullptr && node_source->time) {
    std::array<std::uint8_t, 40> input{};
    std::copy(node_source->digest.begin(), node_source->digest.end(), input.begin());
    for (std::size_t i = 0; i < 8; ++i) input[32 + i] = static_cast<std::uint8_t>(node_source->counter >> (8 * i));
    if (node_source->counter != std::numeric_limits<std::uint64_t>::max()) ++node_source->counter;
    const auto digest = orvex_hash::blake3(std::span<const std::uint8_t>(input));
    std::string id(prefix);
    id += '_';
    id += orvex_hash::to_hex(std::span<const std::uint8_t>(digest.data(), 5));
    return id;
  }
  const auto uuid = orvex_hash::Uuid::new_v4();
  std::string id;
  id.reserve(prefix.size() + 11);
  id.append(prefix);
  id += '_';
  for (std::size_t i = 0; i < 5; ++i) {
    id += kHex[uuid.bytes()[i] >> 4];
    id += kHex[uuid.bytes()[i] & 0x0F];
  }
  return id;
}

Timestamp now() {
  if (node_source != nullptr && node_source->time) return *node_source->time;
  Timestamp t = Timestamp::of(std::chrono::system_clock::now());
  t.nanos -= t.nanos % 1000;
  return t;
}

std::size_t time_format::write_time(char* out, const Timestamp& t) {
  const std::size_t n = write_seconds(out, t.seconds);
  const auto end = fmt::format_to(out + n, ".{:06}Z", t.nanos / 1000);
  return static_cast<std::size_t>(end - out);
}

std::string format_time(const Timestamp& t) {
  std::string out;
  append_time(out, t);
  return out;
}

void append_time(std::string& out, const Timestamp& t) {
  char text[40];
  out.append(text, time_format::write_time(text, t));
}

std::string isoformat(const Timestamp& t) {
  char text[48];
  std::size_t n = write_seconds(text, t.seconds);
  const auto end =
      t.nanos > 999 ? fmt::format_to(text + n, ".{:06}+00:00", t.nanos / 1000) : fmt::format_to(text + n, "+00:00");
  return std::string(text, static_cast<std::size_t>(end - text));
}

std::optional<Timestamp> parse_time(std::string_view text) {
  if (auto rfc = orvex_clock::parse_rfc3339(text)) return Timestamp{rfc->utc, rfc->nanos};
  if (auto t = parse_naive(text, 'T')) return t;
  return parse_naive(text, ' ');
}

bool time_format::decode(orvex_json::Value&& v, Timestamp& out, orvex_json::Failure& f) {
  if (!v.is_string()) return orvex_json::fail_type(f, v, expecting());
  auto t = parse_time(v.as_string());
  if (!t) return f.at(v, orvex_json::Anchor::End, "invalid timestamp '" + v.as_string() + "'");
  out = *t;
  return true;
}

}  // namespace memory_domain::ids
