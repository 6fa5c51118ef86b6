// Reading the inbox: pages of events, one event, and one recipient's counts, each event with its
// freshness class.
//
//   auto page = orvex_inbox::inbox::list(host, args);   // {"events", "total", "omitted", "offset", "limit"}
//   auto event = orvex_inbox::inbox::get(host, id);
//   auto counts = orvex_inbox::inbox::summary(host, {.to = "system"});
//
// A listing runs one query for the page and its total, collects one freshness snapshot, and
// writes the items; the three stages are timed as "inbox.list.query", "inbox.list.snapshot" and
// "inbox.list.serialize". Every operation blocks on the task store (engine callers use
// orvex_engine::blocking).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/inbox/env.h"
#include "desktop/inbox/freshness.h"
#include "desktop/inbox/inbox.h"
#include "desktop/wm-types/args.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/platform/json/value.h"

namespace orvex_inbox::inbox {

// The arguments of inbox.list and inbox.summary, as the command decoder reads them.
using ListArgs = orvex_wm_types::args::inbox::ListArgs;
using SummaryArgs = orvex_wm_types::args::inbox::SummaryArgs;

// Page size when none is asked for, and the most one page holds.
inline constexpr std::uint64_t kDefaultLimit = 20;
inline constexpr std::uint64_t kMaxLimit = 1000;
// Bodies longer than this many characters are cut in a page unless whole bodies are asked for.
inline constexpr std::size_t kPreviewChars = 400;

// One page of the events matching `args`, newest first.
Json list(env::InboxHost& host, const ListArgs& args);
// The event's whole JSON with its freshness; "not_found" "no inbox event <id>" when there is none.
Json get(env::InboxHost& host, std::string_view id);
// The store's counts for the recipient, with "freshness": its pending events counted by class.
Json summary(env::InboxHost& host, const SummaryArgs& args);

// The event's JSON with "bodyChars" (the body's length in characters), "bodyComplete": true and
// "freshness" (the class name).
orvex_json::Value whole_event_json(const rurodi_inbox::inbox::InboxEvent& event, freshness::Class freshness);

namespace page {

// Which states a listing shows.
struct States {
  // Empty: every state.
  std::vector<rurodi_inbox::inbox::InboxState> states{};

  // None: the open states "pending", "claimed" and "deferred"; "all": every state; a state's
  // name: that state. Any other text is "invalid_args".
  static std::expected<States, ApiError> parse(std::optional<std::string_view> text);
};

// The item a page shows for a whole event JSON: with "truncated" added, and unless `full` a body
// longer than kPreviewChars characters cut to them with "bodyComplete" false.
orvex_json::Value preview(orvex_json::Value event, bool full);

// {"events": items, "total", "omitted" (what lies past the page, never below 0), "offset", "limit"}.
orvex_json::Value envelope(orvex_json::Array items, std::uint64_t total, std::uint64_t offset, std::uint64_t limit);

}  // namespace page
}  // namespace orvex_inbox::inbox
