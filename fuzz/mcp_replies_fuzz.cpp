// An MCP server's answers from any bytes: an event stream, fed whole or in two pieces split at any
// point, gives the same messages, never a crash or a sanitizer report; a reply's result is picked
// from them (or refused) for any status without one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/mcp-server/client.h"
#include "libs/platform/json/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<orvex_json::Value> whole = orvex_mcp_server::client::sse_messages(bytes);
  orvex_mcp_server::client::SseReader pieces;
  const std::size_t split = data[0] % (bytes.size() + 1);
  pieces.feed(bytes.substr(0, split));
  pieces.feed(bytes.substr(split));
  if (pieces.messages() != whole) std::abort();
  orvex_mcp_server::client::HttpReply reply;
  reply.messages = whole;
  reply.status = static_cast<std::uint16_t>(200 + data[0] % 300);
  (void)reply.result_for(data[0]);
  return 0;
}
