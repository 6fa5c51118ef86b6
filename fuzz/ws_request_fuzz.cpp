// Messages of the command port's WebSocket from any bytes. A message reads as a request or as the
// "invalid_request" reply, never a crash or a sanitizer report; that reply, quoting the decoder's
// message, is JSON that reads back as itself, whatever the bytes were. A request writes out to text
// that reads back as the same request, and its arguments sent back as a result read back too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/shared/protocol/ws.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"

namespace {

namespace ws = orvex_desktop_protocol::ws;

void check(bool ok) {
  if (!ok) std::abort();
}

// The reply as sent reads back as itself (a null result reads as none).
void sent(const ws::WsResponse& response) {
  const std::string text = orvex_json::to_json(response);
  check(orvex_json::valid_utf8(text));
  const auto back = orvex_json::from_text<ws::WsResponse>(text);
  const orvex_json::Value null;
  check(back.has_value() && back->id == response.id && back->ok == response.ok &&
        back->result.value_or(null) == response.result.value_or(null) && back->error == response.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = orvex_json::from_text<ws::WsRequest>(text);
  if (!request) {
    const std::string message = request.error().to_string();
    check(!message.empty());
    sent(ws::WsResponse::invalid_request(message));
    return 0;
  }
  const auto again = orvex_json::from_text<ws::WsRequest>(orvex_json::to_json(*request));
  check(again.has_value() && again->id == request->id && again->command == request->command &&
        again->arguments == request->arguments);
  sent(ws::WsResponse::success(request->id, request->arguments.value_or(orvex_json::Value())));
  return 0;
}
