#include "desktop/mcp-server/inbox.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "desktop/agents/lib.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

namespace orvex_mcp_server::inbox {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::InboxQuery;
using rurodi_inbox::inbox::InboxState;

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// A non-negative integer argument.
std::optional<std::uint64_t> count_at(const Value& arguments, std::string_view key) {
  const Value* value = arguments.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_u64();
}

Value summary(const InboxEvent& event) {
  const std::size_t chars = orvex_json::utf8_length(event.body);
  return Value(Object{{"id", Value(event.id)},
                      {"from", Value(event.sender)},
                      {"to", Value(event.recipient)},
                      {"subject", event.subject ? Value(*event.subject) : Value()},
                      {"state", Value(std::string(event.state.word()))},
                      {"replyTo", event.reply_to ? Value(*event.reply_to) : Value()},
                      {"createdAt", Value(event.created_at)},
                      {"preview", Value(event.body.substr(0, orvex_json::utf8_prefix_bytes(event.body, kPreviewChars)))},
                      {"bodyChars", Value(static_cast<std::uint64_t>(chars))},
                      {"complete", Value(chars <= kPreviewChars)}});
}

}  // namespace

bool party_to(env::McpHost& host, std::string_view package, std::string_view address) {
  const std::optional<orvex_agents::Instance> found = orvex_agents::resolve(host, address);
  return found && found->package_id == package;
}

std::expected<Value, std::string> read_inbox(env::McpHost& host, const Caller& caller, const Value& arguments) {
  std::uint64_t limit = 20;
  if (std::optional<std::uint64_t> given = count_at(arguments, "limit")) limit = std::clamp<std::uint64_t>(*given, 1, 50);
  std::uint64_t offset = 0;
  if (std::optional<std::uint64_t> given = count_at(arguments, "offset")) offset = std::min(*given, kMaxOffset);
  std::vector<InboxState> states = {InboxState::Pending, InboxState::Claimed, InboxState::Deferred};
  if (const std::string* state = arguments.string_at("state")) {
    if (*state == "all") {
      states.clear();
    } else if (std::optional<InboxState> one = InboxState::parse(*state)) {
      states = {*one};
    } else {
      return std::unexpected(orvex_json::quoted(*state) + " is not a state");
    }
  }
  auto store = host.rurodi();
  if (!store) return std::unexpected(store.error().message);
  std::vector<std::string> addresses;
  if (const auto* agent = caller.get_if<Caller::Agent>()) {
    addresses.push_back(agent->name);
    if (agent->owner != agent->name) addresses.push_back(agent->owner);
  } else if (const auto* package = caller.get_if<Caller::Package>()) {
    addresses.push_back(package->id);
  } else {
    return std::unexpected("read_inbox is for agents; the console reads the inbox with wm.inbox");
  }
  std::vector<InboxEvent> events;
  std::uint64_t total = 0;
  for (const std::string& address : addresses) {
    InboxQuery query;
    query.recipient = address;
    if (const std::string* from = arguments.string_at("from")) query.sender = *from;
    if (const std::string* since = arguments.string_at("since")) query.since = *since;
    query.limit = static_cast<std::uint32_t>(std::min(offset + limit, kMaxOffset));
    auto page = (*store)->list_inbox_page(query, states, 0);
    if (!page) return std::unexpected("inbox: " + page.error().to_string());
    total += page->total;
    for (InboxEvent& event : page->events) events.push_back(std::move(event));
  }
  std::sort(events.begin(), events.end(), [](const InboxEvent& a, const InboxEvent& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
  });
  events.erase(std::unique(events.begin(), events.end(),
                           [](const InboxEvent& a, const InboxEvent& b) { return a.id == b.id; }),
               events.end());
  Array messages;
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(offset, events.size()));
       i < events.size() && messages.size() < limit; ++i) {
    messages.push_back(summary(events[i]));
  }
  const std::uint64_t count = messages.size();
  const std::uint64_t shown = offset + count;
  return Value(Object{{"count", Value(count)},
                      {"total", Value(total)},
                      {"omitted", Value(total > shown ? total - shown : 0)},
                      {"offset", Value(offset)},
                      {"messages", Value(std::move(messages))}});
}

std::expected<Value, std::string> read_message(env::McpHost& host, const Caller& caller, const Value& arguments) {
  const std::string* id = arguments.string_at("id");
  if (id == nullptr || id->empty()) return std::unexpected("read_message needs the message `id`");
  auto store = host.rurodi();
  if (!store) return std::unexpected(store.error().message);
  auto event = (*store)->inbox_event(*id);
  if (!event) return std::unexpected("inbox: " + event.error().to_string());
  bool may = false;
  std::string more;
  if (*event) {
    const InboxEvent& found = **event;
    if (const auto* agent = caller.get_if<Caller::Agent>()) {
      may = found.sender == agent->name || found.recipient == agent->name || found.recipient == agent->owner;
    } else if (const auto* package = caller.get_if<Caller::Package>()) {
      may = found.sender == package->id || found.recipient == package->id || party_to(host, package->id, found.recipient);
    } else if (const auto* task = caller.get_if<Caller::Task>()) {
      const std::string own = "task:" + task->id;
      may = found.sender == own || found.recipient == own;
    } else {
      may = true;
    }
  }
  if (const auto* agent = caller.get_if<Caller::Agent>()) more = " or " + agent->owner;
  if (!may) {
    const std::string address = caller.address();
    return std::unexpected("no message " + *id + " that you can open: read_message opens mail sent by " + address +
                           ", or to " + address + more);
  }
  auto whole = host.inbox_get(*id);
  if (!whole) return std::unexpected(whole.error().message);
  return std::move(*whole);
}

}  // namespace orvex_mcp_server::inbox
