#include <string>
#include <utility>

#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/windows/quiet_eval.h"

namespace orvex_computer_use::input::light {

bool has_page(WindowKind kind) {
  return kind == WindowKind::Browser || kind == WindowKind::Pdf || kind == WindowKind::App;
}

ApiError refuse_surface(std::string_view window_id, WindowKind kind, std::string_view verb) {
  if (guard::protected_name(kind)) return guard::protected_window(window_id, kind);
  return ApiError("light_unsupported_surface", "light mode has no DOM " + std::string(verb) + " for a " +
                                                   std::string(orvex_desktop_model::debug_name(kind)) +
                                                   " window; use mode:\"hard\"");
}

int dom_button(std::string_view button) {
  if (button == "middle") return 1;
  if (button == "right") return 2;
  return 0;
}

orvex_json::Value value_of(orvex_json::Value answer) {
  if (orvex_json::Object* o = answer.if_object()) {
    if (orvex_json::Value* v = o->find("value")) return std::move(*v);
  }
  return orvex_json::Value(nullptr);
}

orvex_engine::Task<Answer> eval_in(Host& host, std::string window_id, std::string script, bool frame) {
  // Both look the web view up before their task is made: only the evaluation is awaited.
  orvex_engine::Task<Answer> evaluating = frame ? orvex_windows::quiet_eval::frame(host, window_id, std::move(script))
                                                : orvex_windows::quiet_eval::browser(host, window_id, std::move(script));
  co_return co_await std::move(evaluating);
}

}  // namespace orvex_computer_use::input::light
