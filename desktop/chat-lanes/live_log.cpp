#include "desktop/chat-lanes/live_log.h"

#include <algorithm>
#include <utility>

#include "desktop/chat-lanes/registry.h"

namespace orvex_chat_lanes::live {
namespace {

bool is_live_kind(std::string_view kind) { return kind == "youtube-chat.mention" || kind == "restream.mention"; }

bool among(std::span<const std::string> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void notice(Entry& entry, std::uint64_t now, NoticedBy by) {
  if (entry.noticed_at) return;
  entry.noticed_at = now;
  entry.noticed_by = by;
}

std::uint64_t since(std::uint64_t at, std::uint64_t posted) { return at > posted ? at - posted : 0; }

orvex_json::Value since_or_null(const std::optional<std::uint64_t>& at, std::uint64_t posted) {
  return at ? orvex_json::Value(since(*at, posted)) : orvex_json::Value();
}

}  // namespace

std::uint64_t now_ms(const orvex_clock::Clock& clock) { return lanes::registry::now_ms(clock); }

LiveLog::LiveLog(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

Entry* LiveLog::find(std::string_view id) {
  auto it = std::find_if(ring_.begin(), ring_.end(), [&](const Entry& e) { return e.id == id; });
  return it == ring_.end() ? nullptr : &*it;
}

void LiveLog::posted(std::string_view id, std::string_view kind) {
  const std::uint64_t now = now_ms(*clock_);
  std::lock_guard lock(mu_);
  if (!is_live_kind(kind) || find(id) != nullptr) return;
  if (ring_.size() >= kLogKept) ring_.pop_front();
  ring_.push_back(Entry{.id = std::string(id), .kind = std::string(kind), .posted_at = now});
}

void LiveLog::woke(std::span<const std::string> ids, bool steered) {
  const std::uint64_t now = now_ms(*clock_);
  std::lock_guard lock(mu_);
  for (Entry& entry : ring_) {
    if (entry.woke_at || !among(ids, entry.id)) continue;
    entry.woke_at = now;
    entry.steered = steered;
  }
}

void LiveLog::noticed(std::span<const std::string> ids, bool by_turn) {
  const std::uint64_t now = now_ms(*clock_);
  std::lock_guard lock(mu_);
  for (Entry& entry : ring_) {
    if (among(ids, entry.id)) notice(entry, now, by_turn ? NoticedBy::turn : NoticedBy::wake);
  }
}

void LiveLog::delivered() {
  const std::uint64_t now = now_ms(*clock_);
  std::lock_guard lock(mu_);
  for (Entry& entry : ring_) {
    if (entry.woke_at) notice(entry, now, NoticedBy::wake);
  }
}

void LiveLog::claimed(std::string_view id) {
  const std::uint64_t now = now_ms(*clock_);
  std::lock_guard lock(mu_);
  Entry* entry = find(id);
  if (entry == nullptr) return;
  notice(*entry, now, entry->woke_at ? NoticedBy::wake : NoticedBy::turn);
  if (!entry->claimed_at) entry->claimed_at = now;
}

void LiveLog::settled(std::string_view id, std::string_view outcome) {
  const std::uint64_t now = now_ms(*clock_);
  std::lock_guard lock(mu_);
  Entry* entry = find(id);
  if (entry == nullptr) return;
  notice(*entry, now, NoticedBy::turn);
  if (entry->settled_at) return;
  entry->settled_at = now;
  entry->outcome = std::string(outcome);
}

std::vector<Entry> LiveLog::entries() const {
  std::lock_guard lock(mu_);
  return {ring_.begin(), ring_.end()};
}

orvex_json::Value LiveLog::report() const {
  const std::uint64_t now = now_ms(*clock_);
  const std::vector<Entry> copied = entries();

  orvex_json::Array events;
  events.reserve(copied.size());
  std::vector<std::uint64_t> notice_times;
  std::vector<std::uint64_t> handle_times;
  std::uint64_t pending = 0;
  std::uint64_t missed_count = 0;
  std::uint64_t by_person = 0;
  for (const Entry& e : copied) {
    const bool by_turn = e.noticed_by == NoticedBy::turn;
    bool missed = false;
    if (e.noticed_at) {
      const std::uint64_t notice_ms = since(*e.noticed_at, e.posted_at);
      notice_times.push_back(notice_ms);
      missed = notice_ms > kMissedAfterMs || by_turn;
    } else {
      missed = since(now, e.posted_at) > kMissedAfterMs;
    }
    if (e.settled_at) {
      handle_times.push_back(since(*e.settled_at, e.posted_at));
    } else {
      ++pending;
    }
    if (missed) ++missed_count;
    if (by_turn) ++by_person;

    orvex_json::Object event;
    event.push_back("id", e.id);
    event.push_back("kind", e.kind);
    event.push_back("woke", since_or_null(e.woke_at, e.posted_at));
    event.push_back("steered", e.steered);
    event.push_back("noticeMs", since_or_null(e.noticed_at, e.posted_at));
    event.push_back("noticedBy", !e.noticed_by          ? orvex_json::Value()
                                 : by_turn ? orvex_json::Value("turn")
                                           : orvex_json::Value("wake"));
    event.push_back("claimMs", since_or_null(e.claimed_at, e.posted_at));
    event.push_back("handleMs", since_or_null(e.settled_at, e.posted_at));
    event.push_back("outcome", e.outcome ? orvex_json::Value(*e.outcome) : orvex_json::Value());
    event.push_back("missed", missed);
    events.push_back(std::move(event));
  }

  orvex_json::Object summary;
  summary.push_back("n", static_cast<std::uint64_t>(copied.size()));
  summary.push_back("pending", pending);
  summary.push_back("missed", missed_count);
  summary.push_back("promptedByPerson", by_person);
  summary.push_back("noticeMs", spread(std::move(notice_times)));
  summary.push_back("handleMs", spread(std::move(handle_times)));
  summary.push_back("missedAfterMs", kMissedAfterMs);

  orvex_json::Object out;
  out.push_back("events", std::move(events));
  out.push_back("summary", std::move(summary));
  return out;
}

LiveLog& log() {
  static LiveLog* const made = new LiveLog(std::make_shared<orvex_clock::SystemClock>());
  return *made;
}

orvex_json::Value spread(std::vector<std::uint64_t> durations) {
  if (durations.empty()) return {};
  std::sort(durations.begin(), durations.end());
  orvex_json::Object out;
  out.push_back("median", durations[durations.size() / 2]);
  out.push_back("worst", durations.back());
  return out;
}

}  // namespace orvex_chat_lanes::live
