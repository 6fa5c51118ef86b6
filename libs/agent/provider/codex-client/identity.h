// The identity check of native tool calls in a streamed reply: a function call announced under
// an output index keeps its call id, the id is never reused under another index, the arguments
// never change once the call is finished, and a finished call must have had a call id.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "libs/agent/provider/codex-client/error.h"
#include "libs/platform/json/value.h"

namespace orvex_codex_client::identity {

// `SseParse` "invalid native tool identity".
error::ApiError invalid();

// The text under `key`; none when the key is missing (or `value` is not an object); the identity
// error when it holds anything but a string.
std::expected<std::optional<std::string_view>, error::ApiError> optional_text(const orvex_json::Value& value,
                                                                             std::string_view key);

class NativeToolIdentity {
 public:
  // Checks one event and answers the type to parse it under: a "message" event whose payload
  // names its own "type" is parsed as that type.
  std::expected<std::string, error::ApiError> accept(std::string_view event_type, std::string_view data);

  // Checks one reply item at `index`; `done` when the item is finished.
  std::expected<void, error::ApiError> item(std::size_t index, const orvex_json::Value& item, bool done);

 private:
  std::unordered_map<std::size_t, std::string> call_ids_;
  std::unordered_map<std::size_t, std::string> arguments_;
  std::unordered_map<std::string, std::size_t> index_of_call_;  // the reverse of `call_ids_`
};

}  // namespace orvex_codex_client::identity
