// The live log: how the assistant keeps up with a live stream's chat. Each viewer message that
// reaches the inbox as a live-chat mention is followed from its posting, through the wake that
// brings it to the assistant, the moment the assistant first has it in front of it and its claim,
// until it is settled; `report` tells how long each step took and which messages were missed.
//
// The inbox, the waker, `inbox.list` and the fast-lane turn report to the one process-wide log
// (`log()`); a log of its own, on an injected clock, serves tests. Every operation may be called
// from any thread; none holds the log's lock across a call into anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::live {

// How many messages the log follows; posting one more drops the oldest.
inline constexpr std::size_t kLogKept = 200;
// A message the assistant first had later than this after its posting (or not at all by now)
// counts as missed.
inline constexpr std::uint64_t kMissedAfterMs = 30000;

// Milliseconds since the Unix epoch by `clock`; 0 when it reads before the epoch.
std::uint64_t now_ms(const orvex_clock::Clock& clock);

// How the assistant first had a message: through the person's (or an already running) turn, or
// through the wake the message caused.
enum class NoticedBy : unsigned char { turn, wake };

struct Entry {
  std::string id;    // the inbox event id
  std::string kind;  // "youtube-chat.mention" or "restream.mention"
  std::uint64_t posted_at = 0;
  std::optional<std::uint64_t> woke_at{};
  bool steered = false;  // the flag given with the wake
  std::optional<std::uint64_t> noticed_at{};
  std::optional<NoticedBy> noticed_by{};
  std::optional<std::uint64_t> claimed_at{};
  std::optional<std::uint64_t> settled_at{};
  std::optional<std::string> outcome{};
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Every stamp of an entry is written once: a later call never overwrites it.
class LiveLog {
 public:
  explicit LiveLog(std::shared_ptr<const orvex_clock::Clock> clock);

  // A live-chat mention was posted; any other kind, or an id already followed, changes nothing.
  void posted(std::string_view id, std::string_view kind);
  // The assistant was woken for these messages.
  void woke(std::span<const std::string> ids, bool steered);
  // The assistant has these messages in front of it: through a turn (`by_turn`) or the wake.
  void noticed(std::span<const std::string> ids, bool by_turn);
  // A request went to the model: every woken message not yet noticed was noticed through its wake.
  void delivered();
  // The message's inbox event was claimed.
  void claimed(std::string_view id);
  // The message's inbox event was settled with this result text.
  void settled(std::string_view id, std::string_view outcome);

  // {"events": [...], "summary": {...}}, the events oldest first.
  orvex_json::Value report() const;
  // The entries, oldest first.
  std::vector<Entry> entries() const;

 private:
  Entry* find(std::string_view id);

  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::deque<Entry> ring_;  // oldest first, at most kLogKept
};

// The process-wide log, on the system clock, created on first use.
LiveLog& log();

// Null for no durations; otherwise {"median": the value at index count / 2 of the sorted values,
// "worst": the largest}.
orvex_json::Value spread(std::vector<std::uint64_t> durations);

}  // namespace orvex_chat_lanes::live
