// The command port's head parser and JSON-RPC id finder on arbitrary bytes: nothing crashes, a
// parsed head's fields hold together, and an id found is a string or an integer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/shell/server/http.h"
#include "libs/platform/json/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace orvex_desktop::http;

  if (const auto head = parse_head(bytes)) {
    check(!head->method.empty());
    check(head->path.find('?') == std::string::npos);
    check(orvex_json::valid_utf8(head->method) && orvex_json::valid_utf8(head->path) &&
          orvex_json::valid_utf8(head->query));
    if (head->token) check(orvex_json::valid_utf8(*head->token));
  } else {
    check(!head.error().empty());
  }

  if (const auto id = rpc_id_in(bytes)) {
    check(id->is_string() || (id->is_number() && id->to_i64().has_value()));
    // Lossy decoding never touches ASCII, so the key is in the bytes themselves.
    check(bytes.find("\"id\"") != std::string_view::npos);
  }
  (void)is_websocket_upgrade(bytes);
  (void)param(bytes, "window");
  return 0;
}
