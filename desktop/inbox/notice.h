// What the wake tells the assistant about its mail: the notice of a wake turn (live chat, the
// results of its runs, news, receipts and older leftovers), marking what a carried turn told, which
// mail belongs to a task rather than to the assistant, and waking the tasks a posted message answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/inbox/env.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace rurodi::store {
class Store;
}

namespace orvex_inbox::wake::notice {

// The one text a wake turn gives the assistant about its waiting mail, and what it covers.
struct Notice {
  std::string text;
  std::vector<std::string> live_ids;  // the live-chat events it mentions
  std::vector<orvex_desktop_permissions::provenance::Origin> origins;  // of the live chat and news, as met
  std::vector<std::string> run_receipts;  // own runs first, then earlier runs
  std::vector<std::string> news_ids;
  std::set<std::string> told_ids;  // every run receipt seen, and every other event considered that
                                   // is neither live chat nor left to a task
};

// The notice for the assistant's pending mail, spoken on a call or sent as text; none when no turn
// is worth having. Reads the task store: call it off the engine's workers.
std::optional<Notice> compose(env::InboxHost& host, bool spoken);

// "2 message, 1 restream.mention": each entry as its number and kind, kinds ascending. A kind is
// the sender's text: one that is not 1 to 64 ASCII letters, digits, ".", "-", "_" or ":" is
// counted as "other".
std::string counts(const std::map<std::string, std::size_t>& by_kind);

// Whether the RFC 3339 time lies more than 1800 s before `now`; false when it does not read.
bool stale(std::string_view at, orvex_clock::WallTime now);

}  // namespace orvex_inbox::wake::notice

namespace orvex_inbox::wake::notice::settled {

// Stamps "toldAt" (now, RFC 3339) into each event's payload, logging each failure and then the
// events marked. Nothing for an empty list.
void stamp_told(rurodi::store::Store& store, const orvex_clock::Clock& clock, const std::vector<std::string>& ids);

}  // namespace orvex_inbox::wake::notice::settled

namespace orvex_inbox::wake::notice::task_owned {

// Whose an event is, by the first "task" hop of its payload's origin.
enum class Owner : std::uint8_t {
  None = 0,      // not a task's (no origin, no task hop, no such task)
  Running = 1,   // left to the task, which still runs
  Finished = 2,  // answers a task that finished after the event was written
};

Owner owner(env::InboxHost& host, const orvex_json::Value& event);

// For mail to "system" with a readable origin: wakes each running task named by a "task" hop (once
// each, in lineage order) and answers their ids.
std::vector<std::string> wake_waiting_tasks(env::InboxHost& host, const orvex_json::Value& event);

}  // namespace orvex_inbox::wake::notice::task_owned
