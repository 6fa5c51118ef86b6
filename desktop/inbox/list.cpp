#include "desktop/inbox/list.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "desktop/telemetry/timed.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

namespace orvex_inbox::inbox {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::InboxQuery;
using rurodi_inbox::inbox::InboxState;

// The workspace a read is limited to: none for "*"; when none is named, none for the system's
// mail and the active workspace (else "global") for anyone else's.
std::optional<std::string> workspace_filter(env::InboxHost& host, const std::optional<std::string>& workspace_id,
                                            const std::optional<std::string>& recipient) {
  if (workspace_id) {
    if (*workspace_id == "*") return std::nullopt;
    return *workspace_id;
  }
  if (recipient == "system") return std::nullopt;
  return default_workspace(host);
}

// `since` in the form of the stored stamps (UTC, "+00:00"), which order as text as their instants
// do, so that an offset or a "Z" bounds the listing at the instant it names.
std::expected<std::string, ApiError> stamp_bound(std::string_view since) {
  const auto at = orvex_clock::parse_rfc3339(since);
  if (!at) return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(since) + " is not an RFC 3339 time"));
  return orvex_clock::utc_fraction_text(at->utc, at->nanos, "+00:00");
}

void add_freshness(Value& json, std::size_t body_chars, freshness::Class freshness) {
  orvex_json::Object& fields = json.as_object();
  fields.push_back("bodyChars", Value(static_cast<std::uint64_t>(body_chars)));
  fields.push_back("bodyComplete", Value(true));
  fields.push_back("freshness", Value(freshness::name(freshness)));
}

}  // namespace

Value whole_event_json(const InboxEvent& event, freshness::Class freshness) {
  Value json = orvex_json::to_value(event);
  add_freshness(json, orvex_json::utf8_length(event.body), freshness);
  return json;
}

namespace page {

std::expected<States, ApiError> States::parse(std::optional<std::string_view> text) {
  if (!text) return States{{InboxState::Pending, InboxState::Claimed, InboxState::Deferred}};
  if (*text == "all") return States{};
  if (const auto state = InboxState::parse(*text)) return States{{*state}};
  return std::unexpected(
      ApiError(code::invalid_args, orvex_json::quoted(*text) + " is not an inbox state (or " +
                                       orvex_json::quoted("all") + ")"));
}

Value preview(Value event, bool full) {
  bool cut = false;
  if (orvex_json::Object* fields = event.if_object()) {
    Value* body = fields->find("body");
    if (!full && body != nullptr && body->is_string()) {
      std::string& text = body->as_string();
      const std::size_t keep = orvex_json::utf8_prefix_bytes(text, kPreviewChars);
      if (keep < text.size()) {
        text.resize(keep);
        cut = true;
        fields->set("bodyComplete", Value(false));
      }
    }
    fields->set("truncated", Value(cut));
  }
  return event;
}

Value envelope(orvex_json::Array items, std::uint64_t total, std::uint64_t offset, std::uint64_t limit) {
  const std::uint64_t shown = items.size();
  const std::uint64_t before_end = offset > total ? 0 : total - offset;
  const std::uint64_t omitted = before_end > shown ? before_end - shown : 0;
  // Built member by member: a braced list of members is copied, and with it every event of the page.
  orvex_json::Object fields;
  fields.reserve(5);
  fields.push_back("events", Value(std::move(items)));
  fields.push_back("total", Value(total));
  fields.push_back("omitted", Value(omitted));
  fields.push_back("offset", Value(offset));
  fields.push_back("limit", Value(limit));
  return Value(std::move(fields));
}

}  // namespace page

Json list(env::InboxHost& host, const ListArgs& args) {
  InboxQuery query;
  query.kind = args.kind;
  query.recipient = args.to;
  query.sender = args.from;
  query.workspace_id = workspace_filter(host, args.workspace_id, args.to);
  auto states = page::States::parse(args.state);
  if (!states) return std::unexpected(std::move(states.error()));
  if (args.since) {
    auto bound = stamp_bound(*args.since);
    if (!bound) return std::unexpected(std::move(bound.error()));
    query.since = std::move(*bound);
  }
  const std::uint64_t limit = std::clamp<std::uint64_t>(args.limit, 1, kMaxLimit);
  query.limit = static_cast<std::uint32_t>(limit);
  // Past the store's range no event can be reached anyway: the page is empty, the total still told.
  const auto offset = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(args.offset, std::numeric_limits<std::uint32_t>::max()));

  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto found = orvex_telemetry::perf::timed("inbox.list.query",
                                            [&] { return (*store)->list_inbox_page(query, states->states, offset); });
  if (!found) return std::unexpected(failed(found.error()));

  const freshness::Snapshot snapshot =
      orvex_telemetry::perf::timed("inbox.list.snapshot", [&] { return freshness::Snapshot::collect(host); });

  return orvex_telemetry::perf::timed("inbox.list.serialize", [&]() -> Json {
    const orvex_clock::WallTime now = host.clock().now();
    orvex_json::Array items;
    items.reserve(found->events.size());
    for (const InboxEvent& event : found->events) {
      Value json = orvex_json::to_value(event);
      const freshness::Class fresh = freshness::classify(snapshot, json, now);
      add_freshness(json, orvex_json::utf8_length(event.body), fresh);
      items.push_back(page::preview(std::move(json), args.full));
    }
    return page::envelope(std::move(items), found->total, args.offset, limit);
  });
}

Json get(env::InboxHost& host, std::string_view id) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto event = (*store)->inbox_event(id);
  if (!event) return std::unexpected(failed(event.error()));
  if (!*event) return std::unexpected(missing(id));
  const freshness::Snapshot snapshot = freshness::Snapshot::collect(host);
  const Value json = orvex_json::to_value(**event);
  return whole_event_json(**event, freshness::classify(snapshot, json, host.clock().now()));
}

Json summary(env::InboxHost& host, const SummaryArgs& args) {
  const std::optional<std::string> workspace = workspace_filter(host, args.workspace_id, args.to);
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto counted = (*store)->inbox_summary(args.to, workspace);
  if (!counted) return std::unexpected(failed(counted.error()));

  InboxQuery query;
  query.recipient = args.to;
  query.workspace_id = workspace;
  query.state = InboxState::Pending;
  auto pending = (*store)->list_inbox_events(query);
  if (!pending) return std::unexpected(failed(pending.error()));

  const freshness::Snapshot snapshot = freshness::Snapshot::collect(host);
  Value json = orvex_json::to_value(*counted);
  json.as_object().push_back("freshness", freshness::counts(snapshot, *pending, host.clock().now()));
  return json;
}

}  // namespace orvex_inbox::inbox
