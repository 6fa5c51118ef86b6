// The page side of the IPC transport: the bridge script each IPC web view gets at document start,
// with the view's token baked in, the reading of the message it sends, and the script that delivers
// an event to the page's listeners.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex_native_views::gtk::transport {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kHandler = "orvex";

// The bridge: `window.__orvexIpc` with `invoke(cmd, args)` (a promise of the answer's JSON value,
// rejected with the error text), `listen(event, callback)` (answers a function that stops
// listening) and the program's own `__emit(event, payload)`. Each invocation posts the text
// JSON.stringify({cmd, args, token}).
std::string bridge_script(std::string_view token);

// One message as the page sent it.
struct Message {
  std::string command;
  std::string args_json;  // an object; "{}" when the page sent none
  std::string token;
};
// The message of a page's text, or why it is not one.
std::expected<Message, std::string> read_message(std::string_view text);

// The script that hands `payload_json` (a JSON text) to the listeners of `event`. The payload is
// passed as a string and parsed in the page, so a text that is not JSON cannot run as script.
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace orvex_native_views::gtk::transport
