#include "desktop/native-views/webkit_eval.h"

#include "desktop/shared/protocol/repl.h"
#include "libs/platform/json/read.h"

namespace orvex_native_views::webkit_eval {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

std::string envelope(std::string_view script) {
  std::string text = "(() => { try { const v = (function() { ";
  text += orvex_desktop_protocol::repl::as_repl_source(script);
  text +=
      " })(); return { ok: true, value: v === undefined ? null : v }; } catch (e) { return { ok: false, error: "
      "String(e) }; } })()";
  return text;
}

std::string evaluation_text(std::string_view script) {
  std::string text = "JSON.stringify(";
  text += envelope(script);
  text += ')';
  return text;
}

orvex_wm_types::error::Result<orvex_json::Value> parse(std::string_view answer) {
  auto read = orvex_json::read(answer);
  if (!read) return std::unexpected(ApiError(code::browser_error, "eval returned non-JSON: " + read.error().to_string()));
  const orvex_json::Object* object = read->if_object();
  const orvex_json::Value* ok = object ? object->find("ok") : nullptr;
  if (ok == nullptr || !ok->is_bool()) return std::unexpected(ApiError(code::browser_error, "malformed eval result"));
  if (ok->as_bool()) {
    const orvex_json::Value* value = object->find("value");
    return value ? *value : orvex_json::Value();
  }
  const orvex_json::Value* error = object->find("error");
  if (error != nullptr && error->is_string()) return std::unexpected(ApiError(code::script_error, error->as_string()));
  return std::unexpected(ApiError(code::script_error, "unknown page error"));
}

ApiError timed_out() { return ApiError(code::timeout, "browser eval timed out"); }

}  // namespace orvex_native_views::webkit_eval
