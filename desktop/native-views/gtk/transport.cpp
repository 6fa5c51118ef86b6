#include "desktop/native-views/gtk/transport.h"

#include "desktop/native-views/bridge.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_native_views::gtk::transport {

std::string bridge_script(std::string_view token) {
  std::string quoted_token;
  orvex_json::write_string(quoted_token, token);
  std::string handler;
  orvex_json::write_string(handler, kHandler);
  const std::string global(bridge::kGlobal);
  const std::string invoke(bridge::kInvoke);
  std::string s;
  s += "(() => {\n";
  s += "  if (Object.prototype.hasOwnProperty.call(window, '" + global + "')) return;\n";
  s += "  const handlers = window.webkit && window.webkit.messageHandlers;\n";
  s += "  const port = handlers ? handlers[" + handler + "] : undefined;\n";
  s += "  if (!port) return;\n";
  s += "  const send = port.postMessage.bind(port);\n";
  s += "  const token = " + quoted_token + ";\n";
  s += "  const listeners = new Map();\n";
  s += "  const bridge = {\n";
  s += "    " + invoke + "(cmd, args) {\n";
  s += "      let text;\n";
  s += "      try {\n";
  s += "        text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, token });\n";
  s += "      } catch (e) {\n";
  s += "        return Promise.reject(String(e));\n";
  s += "      }\n";
  s += "      return send(text).then((answer) => JSON.parse(answer));\n";
  s += "    },\n";
  s += "    listen(event, callback) {\n";
  s += "      const name = String(event);\n";
  s += "      if (!listeners.has(name)) listeners.set(name, new Set());\n";
  s += "      listeners.get(name).add(callback);\n";
  s += "      return () => { const set = listeners.get(name); if (set) set.delete(callback); };\n";
  s += "    },\n";
  s += "    __emit(event, payload) {\n";
  s += "      const set = listeners.get(String(event));\n";
  s += "      if (!set) return;\n";
  s += "      for (const callback of Array.from(set)) {\n";
  s += "        try { callback(payload); } catch (e) { setTimeout(() => { throw e; }); }\n";
  s += "      }\n";
  s += "    },\n";
  s += "  };\n";
  s += "  Object.defineProperty(window, '" + global +
       "', { value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false });\n";
  s += "})();\n";
  return s;
}

std::expected<Message, std::string> read_message(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) return std::unexpected("the message is not JSON");
  const orvex_json::Object* object = value->if_object();
  if (object == nullptr) return std::unexpected("the message is not an object");
  const orvex_json::Value* cmd = object->find("cmd");
  const orvex_json::Value* token = object->find("token");
  if (cmd == nullptr || !cmd->is_string()) return std::unexpected("the message names no command");
  if (token == nullptr || !token->is_string()) return std::unexpected("the message carries no token");
  Message out{cmd->as_string(), "{}", token->as_string()};
  if (const orvex_json::Value* args = object->find("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("the arguments are not an object");
    out.args_json = orvex_json::to_string(*args);
  }
  return out;
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  std::string event_text;
  orvex_json::write_string(event_text, event);
  std::string payload_text;
  orvex_json::write_string(payload_text, payload_json);
  const std::string global(bridge::kGlobal);
  return "(() => { const b = window." + global + "; if (b) b.__emit(" + event_text + ", JSON.parse(" + payload_text +
         ")); })();";
}

}  // namespace orvex_native_views::gtk::transport
