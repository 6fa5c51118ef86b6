// The Responses events and refused replies from any bytes: the first line is the event type, the
// rest its data. Parsing gives an event or an error, never a crash or a sanitizer report; what the
// events carry can be read through every accessor; and the same bytes as the body of a refused
// reply give one error value with a display text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "libs/agent/provider/codex-client/error.h"
#include "libs/agent/provider/codex-client/events.h"

namespace events = orvex_codex_client::events;
using orvex_codex_client::error::ApiError;

namespace {

// Reads everything a consumer of the response reads.
void touch(const events::Response& response) {
  for (const events::ToolCall* call : response.tool_calls()) {
    if (call == nullptr) std::abort();
  }
  if (response.usage) {
    (void)response.usage->cached_input_tokens();
    (void)response.usage->reasoning_output_tokens();
  }
}

constexpr std::uint16_t kStatuses[] = {400, 401, 403, 404, 418, 429, 500, 502, 503, 599, 299, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::size_t newline = input.find('\n');
  const std::string_view type = input.substr(0, newline);
  const std::string_view data = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  auto event = events::ResponseEvent::parse(type, data);
  if (event) {
    if (const auto* created = event->get<events::event::Created>()) touch(created->response);
    if (const auto* completed = event->get<events::event::Completed>()) touch(completed->response);
    if (const auto* error = event->get<events::event::Error>()) {
      if (error->error.summary().empty()) std::abort();
      (void)error->error.error_code();
    }
  } else if (event.error().empty()) {
    std::abort();
  }

  const std::uint16_t status = kStatuses[size % std::size(kStatuses)];
  const ApiError refused = ApiError::from_response(status, data);
  if (refused.to_string().empty()) std::abort();
  return 0;
}
