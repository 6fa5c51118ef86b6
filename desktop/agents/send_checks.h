// The checks on the arguments of "agents.sendMessage" before anything is recorded.
//
// The arguments arrive as one untyped JSON value. `parse` checks its shape, names the first field
// it does not know (with a "did you mean" suggestion), insists on a text that is more than white
// space, and only then decodes the value into `SendArgs`. A refusal here has no side effects:
// nothing is posted, recorded or delivered.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::send_checks {

using orvex_wm_types::error::ApiError;
using SendArgs = orvex_wm_types::args::agents::SendArgs;
template <class T>
using Result = orvex_wm_types::error::Result<T>;

// The fields of the argument object, in the order the unknown-field message lists them.
inline constexpr std::array<std::string_view, 12> kFields = {
    "to",      "text",       "subject", "wake",      "replyTo", "expectReply",
    "noReply", "onBehalfOf", "deliver", "dedupeKey", "expect",  "from"};
// The fields of its "expect" object, reported under the prefix "expect.".
inline constexpr std::array<std::string_view, 4> kExpectFields = {"ticket", "workspaceId", "windowId", "role"};
inline constexpr std::string_view kExpectPrefix = "expect.";

// A field name senders write by mistake, and the field it is taken to mean.
struct Confusion {
  std::string_view written;
  std::string_view meant;
};

// Looked up in this order; a row counts only where its meant field is a field of the object.
inline constexpr std::array<Confusion, 24> kConfusions = {{
    {"message", "text"},
    {"msg", "text"},
    {"body", "text"},
    {"content", "text"},
    {"contents", "text"},
    {"prompt", "text"},
    {"input", "text"},
    {"instruction", "text"},
    {"recipient", "to"},
    {"address", "to"},
    {"target", "to"},
    {"agent", "to"},
    {"title", "subject"},
    {"inReplyTo", "replyTo"},
    {"reply", "replyTo"},
    {"sender", "from"},
    {"as", "from"},
    {"delivery", "deliver"},
    {"mode", "deliver"},
    {"key", "dedupeKey"},
    {"idempotencyKey", "dedupeKey"},
    {"workspace", "workspaceId"},
    {"window", "windowId"},
    {"brief", "ticket"},
}};

// The argument value checked and decoded; every refusal is "invalid_args". In order: the value
// must be an object; no unknown field at the top level, then none inside an "expect" that is an
// object; a "text" that is a string with more than white space; then the shared decoder, whose
// own messages stand (an unknown "deliver" word, a wrong type anywhere).
Result<SendArgs> parse(const orvex_json::Value& args);

// The refusal for the first member of the object (in the object's own order) whose key is not
// exactly one of `known`; none when every key is known. The message names the key and the
// suggestion with `prefix` in front and lists every known field with that prefix.
std::optional<ApiError> unknown(const orvex_json::Object& object, std::span<const std::string_view> known,
                                std::string_view prefix);

// The field an unknown key probably meant: a row of the confusions, else the field equal to it
// once both drop "-" and "_" and are lower-cased, else the nearest field by edit distance when
// that distance is at most 2 and the key has at least 4 characters. Ties go to the earlier field.
std::optional<std::string_view> suggest(std::string_view key, std::span<const std::string_view> known);

// The blank-text refusal over decoded arguments: "invalid_args" when the text trimmed of white
// space is empty.
std::expected<void, ApiError> before_send(const SendArgs& args);

}  // namespace orvex_agents::send_checks
