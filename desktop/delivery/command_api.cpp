#include "desktop/delivery/command_api.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "desktop/agents/command_api_reply.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/log/log.h"

namespace orvex_delivery::command_api {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr std::array<std::string_view, 8> kScreened = {
    "inbox.get",         "inbox.list",       "inbox.mailbox", "inbox.breaches",
    "inbox.lifecycle",   "inbox.duplicates", "agents.owed",   "agents.status",
};

// Reads the mark from the store; an error (no store, or a failed read) counts as marked.
bool read_mark(env::DeliveryHost& host, const std::string& event_id) {
  auto store = host.task_db();
  if (!store) {
    ORVEX_LOG_WARN("orvex_delivery::command_api", "cannot check {} for the command port: {}", event_id,
                   store.error().message);
    return true;
  }
  auto event = (*store)->inbox_event(event_id);
  if (!event) {
    ORVEX_LOG_WARN("orvex_delivery::command_api", "cannot check {} for the command port: {}", event_id,
                   event.error().to_string());
    return true;
  }
  if (!*event) return false;
  return orvex_agents::command_api_reply::is_marked((*event)->payload);
}

// Whether the element names a marked event: an id-bearing object or an id text.
bool names_marked(const Value& element, Marked& marked) {
  if (const Object* object = element.if_object()) {
    const std::optional<std::string> id = id_of(*object);
    return id && marked.is(*id);
  }
  if (const std::string* text = element.if_string()) return marked.is(*text);
  return false;
}

// Whether the object is id-bearing with a marked id.
bool object_marked(const Value* value, Marked& marked) {
  if (value == nullptr) return false;
  const Object* object = value->if_object();
  if (object == nullptr) return false;
  const std::optional<std::string> id = id_of(*object);
  return id && marked.is(*id);
}

}  // namespace

bool screened(std::string_view command) { return std::ranges::find(kScreened, command) != kScreened.end(); }

bool applies(const Caller& caller, std::string_view command) {
  return caller.holds<Caller::External>() && screened(command);
}

bool Marked::is(const std::string& event_id) {
  if (const auto found = seen_.find(event_id); found != seen_.end()) return found->second;
  const bool answer = read_mark(host_, event_id);
  seen_.emplace(event_id, answer);
  return answer;
}

std::optional<std::string> id_of(const Object& object) {
  for (const std::string_view key : {std::string_view("id"), std::string_view("eventId")}) {
    const Value* member = object.find(key);
    if (member != nullptr && member->is_string()) return member->as_string();
  }
  return std::nullopt;
}

void prune(Value& value, Marked& marked) {
  if (value.is_array()) {
    orvex_json::Array& elements = value.as_array();
    std::erase_if(elements, [&](const Value& element) { return names_marked(element, marked); });
    for (Value& element : elements) prune(element, marked);
    return;
  }
  if (Object* object = value.if_object()) {
    for (auto& [key, member] : object->members()) prune(member, marked);
  }
}

Result screen(env::DeliveryHost& host, const Caller& caller, std::string_view command, Result result) {
  if (!applies(caller, command) || !result) return result;
  Marked marked(host);
  if (result->is_object()) {
    // Both ids are looked up, so the memory holds them whichever one is marked.
    const bool itself = object_marked(&*result, marked);
    const bool inside = object_marked(result->find("event"), marked);
    if (itself || inside) return std::unexpected(ApiError(code::not_found, "no such message"));
  }
  const auto listed = [&]() -> std::size_t {
    const Value* events = result->find("events");
    return events != nullptr && events->is_array() ? events->as_array().size() : 0;
  };
  const std::size_t before = listed();
  prune(*result, marked);
  // A listing's total counts what the caller may see: the hidden entries of its page leave it too.
  if (command == "inbox.list" && before > listed()) {
    Object* fields = result->if_object();
    if (Value* total = fields != nullptr ? fields->find("total") : nullptr; total != nullptr && total->to_u64()) {
      const std::uint64_t hidden = before - listed();
      const std::uint64_t counted = *total->to_u64();
      *total = Value(counted > hidden ? counted - hidden : 0);
    }
  }
  return result;
}

}  // namespace orvex_delivery::command_api
