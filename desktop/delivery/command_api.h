// The command-port screen. Replies meant for the person (inbox events marked "commandApiReply",
// orvex_agents::command_api_reply) never leave the workbench through the command port: the
// dispatcher passes every command's result through `screen` before it answers, and for a
// command-port caller the results of the commands that can show inbox events lose the marked
// events. A marked event asked for by itself answers "not_found" "no such message", as if it did
// not exist.
//
// Checking a mark reads the event from the task store. When the store cannot be reached or read,
// the event counts as marked: the screen fails closed, so an unreadable store hides events from
// command-port clients rather than letting a reply to the person through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/delivery/env.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery::command_api {

using Result = std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>;

// Whether results of that command are screened for command-port callers.
bool screened(std::string_view command);
// Whether `screen` may change the result of that command for that caller. The screen reads the
// task store, so a caller on an engine worker runs it on the blocking pool when this holds.
bool applies(const orvex_wm_types::caller::Caller& caller, std::string_view command);

// The memory of one screening: each event id is read from the store at most once.
class Marked {
 public:
  explicit Marked(env::DeliveryHost& host) : host_(host) {}
  // Whether the event with that id is marked; a missing event is not, an unreadable one is.
  bool is(const std::string& event_id);

 private:
  env::DeliveryHost& host_;
  std::unordered_map<std::string, bool> seen_;
};

// The id of an id-bearing object: its "id" when that is a text, else its "eventId" when that is.
std::optional<std::string> id_of(const orvex_json::Object& object);

// Removes, in place, every array element that is a marked id-bearing object or the text id of a
// marked event, at any depth; object members are never removed.
void prune(orvex_json::Value& value, Marked& marked);

// The command's result as the caller may see it: unchanged unless the caller is a command-port
// client and the command is screened; an error unchanged; "not_found" for a marked event asked
// for by itself; otherwise the result pruned.
Result screen(env::DeliveryHost& host, const orvex_wm_types::caller::Caller& caller, std::string_view command,
              Result result);

}  // namespace orvex_delivery::command_api
