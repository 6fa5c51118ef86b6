#include "desktop/computer-use/input/cursor.h"

#include <cstddef>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_computer_use::input {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kLabelChars = 24;

}  // namespace

void emit_cursor(Host& host, std::string_view action, std::optional<CanvasPoint> at,
                 std::optional<std::string> window_id, std::optional<std::string> label) {
  orvex_desktop_model::events::InputCursor event;
  if (at) {
    event.x = at->x;
    event.y = at->y;
  }
  event.action = std::string(action);
  event.window_id = std::move(window_id);
  event.label = std::move(label);
  host.bus().emit(orvex_desktop_model::WmEvent(std::move(event)));
}

std::string flash_label(std::string_view text) {
  if (orvex_json::utf8_length(text) <= kLabelChars) return std::string(text);
  return orvex_text::clip_chars(text, kLabelChars - 1);
}

namespace cursor_visibility {

std::atomic<bool> HIDDEN{false};

Value status() { return Value(Object{{"visible", !HIDDEN.load()}}); }

std::expected<Value, ApiError> dispatch(Host& host, std::string_view name, const Value& args) {
  if (name == "input.cursor") return status();
  if (name != "input.setCursor") return std::unexpected(ApiError(code::unknown_command, "unknown command " + std::string(name)));
  const Value* visible = args.is_object() ? args.find("visible") : nullptr;
  if (visible == nullptr || !visible->is_bool()) {
    return std::unexpected(ApiError(code::invalid_args, "visible is true or false"));
  }
  const bool shown = visible->as_bool();
  HIDDEN.store(!shown);
  emit_cursor(host, shown ? "reveal" : "conceal", std::nullopt, std::nullopt, std::nullopt);
  return status();
}

}  // namespace cursor_visibility

}  // namespace orvex_computer_use::input
