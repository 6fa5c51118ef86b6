#include "desktop/agents/command_api_reply.h"

#include <string>
#include <utility>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents::command_api_reply {
namespace {

using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kNote =
    "\"external\" is the command API, which has no inbox of its own, so this reply was delivered to the "
    "person: it is in their inbox (console), labelled as a reply to a command-API request. No command-API "
    "client can read it; a command-API caller reads its answer from its own call's result.";

// The member of the request event, copied as it is; null when the event has none.
Value copied(const Value& event, std::string_view key) {
  const Value* member = event.find(key);
  return member == nullptr ? Value() : *member;
}

Value summary_of(const Value& event) {
  return Value(Object{{"id", copied(event, "id")},
                      {"from", copied(event, "sender")},
                      {"subject", copied(event, "subject")},
                      {"at", copied(event, "createdAt")}});
}

// The trimmed text, none when nothing is left.
std::optional<std::string> non_empty(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<Value> route(env::AgentsHost& host, orvex_wm_types::args::agents::SendArgs& args) {
  if (!orvex_text::ascii_iequal(orvex_text::trim(args.to), "external")) return std::nullopt;
  args.to = "console";

  std::optional<Value> request;
  if (args.reply_to) {
    if (std::expected<Value, orvex_wm_types::error::ApiError> got = host.inbox_get(*args.reply_to)) request = std::move(*got);
  }

  std::optional<std::string> subject;
  if (args.subject) subject = non_empty(*args.subject);
  if (!subject && request) {
    if (const std::string* theirs = request->string_at("subject")) subject = non_empty(*theirs);
  }
  std::string labelled(kLabel);
  if (subject) labelled += ": " + *subject;
  args.subject = std::move(labelled);

  return Value(Object{{"label", Value(kLabel)},
                      {"requestId", args.reply_to ? Value(*args.reply_to) : Value()},
                      {"request", request ? summary_of(*request) : Value()}});
}

Value answered(const std::optional<Value>& marker, Value answer) {
  Object* object = answer.if_object();
  if (!marker || object == nullptr) return answer;
  const Value* request = marker->find("requestId");
  object->set("routed", Value(Object{{"from", Value("external")},
                                     {"to", Value("console")},
                                     {"label", Value(kLabel)},
                                     {"request", request == nullptr ? Value() : *request}}));
  object->set("note", Value(kNote));
  return answer;
}

bool is_marked(const Value& payload) {
  const Value* marker = payload.find(kMarkerKey);
  return marker != nullptr && !marker->is_null();
}

}  // namespace orvex_agents::command_api_reply
