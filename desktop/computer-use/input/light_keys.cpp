#include "desktop/computer-use/input/light_keys.h"

#include <string>
#include <utility>

#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::input::edit {
namespace {

struct Named {
  std::string_view name;
  std::string_view dom;
};

// Key names (lower case) and their DOM keys, in byte order of the name.
constexpr Named kDomKeys[] = {
    {"arrowdown", "ArrowDown"},
    {"arrowleft", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
    {"arrowup", "ArrowUp"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"down", "ArrowDown"},
    {"end", "End"},
    {"enter", "Enter"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"forwarddelete", "Delete"},
    {"home", "Home"},
    {"left", "ArrowLeft"},
    {"pagedown", "PageDown"},
    {"pageup", "PageUp"},
    {"return", "Enter"},
    {"right", "ArrowRight"},
    {"space", " "},
    {"tab", "Tab"},
    {"up", "ArrowUp"},
};
static_assert(orvex_text::strictly_sorted(kDomKeys, &Named::name));

}  // namespace

std::string dom_key(std::string_view name) {
  const std::string lowered = orvex_text::ascii_lower(orvex_text::trim(name));
  if (const Named* row = orvex_text::find_sorted(kDomKeys, lowered, &Named::name)) return std::string(row->dom);
  return std::string(name);
}

std::vector<std::string> script_modifiers(std::span<const std::string> modifiers) {
  std::vector<std::string> out;
  out.reserve(modifiers.size());
  for (const std::string& m : modifiers) {
    std::string lowered = orvex_text::ascii_lower(m);
    if (lowered == "cmd" || lowered == "command" || lowered == "meta") {
      lowered = "meta";
    } else if (lowered == "opt" || lowered == "option") {
      lowered = "alt";
    }
    out.push_back(std::move(lowered));
  }
  return out;
}

std::string key_js(std::string_view key, std::span<const std::string> modifiers) {
  orvex_json::Array mods;
  for (std::string& m : script_modifiers(modifiers)) mods.emplace_back(std::move(m));
  std::string out = "(";
  out += page_scripts::script("key.js");
  out += ")(";
  out += page_scripts::json_text(std::string_view(dom_key(key)));
  out += ", ";
  out += page_scripts::json_text(orvex_json::Value(std::move(mods)));
  out += ")";
  return out;
}

std::optional<ApiError> clipboard_refusal(const orvex_json::Value& answer) {
  const orvex_json::Value* clipboard = answer.is_object() ? answer.find("clipboard") : nullptr;
  if (clipboard == nullptr || !clipboard->is_string()) return std::nullopt;
  const std::string& letter = clipboard->as_string();
  const std::string_view verb = letter == "c" ? "copy" : letter == "x" ? "cut" : "paste";
  return ApiError("light_unsupported_key",
                  "a light \u2318" + orvex_text::ascii_upper(letter) + " cannot " + std::string(verb) +
                      ": it would touch the system clipboard without the person's say-so. Use mode:\"hard\", "
                      "which asks first.");
}

}  // namespace orvex_computer_use::input::edit

namespace orvex_computer_use::input::light {
namespace {

using orvex_json::Object;
using orvex_json::Value;

struct Bytes {
  std::string_view key;
  std::string_view bytes;
};

// Named keys (lower case) and what a terminal reads for them, in byte order of the name.
constexpr Bytes kTerminalBytes[] = {
    {"arrowdown", "\x1b[B"},
    {"arrowleft", "\x1b[D"},
    {"arrowright", "\x1b[C"},
    {"arrowup", "\x1b[A"},
    {"backspace", "\x7f"},
    {"delete", "\x1b[3~"},
    {"enter", "\x0d"},
    {"esc", "\x1b"},
    {"escape", "\x1b"},
    {"return", "\x0d"},
    {"space", "\x20"},
    {"tab", "\x09"},
};
static_assert(orvex_text::strictly_sorted(kTerminalBytes, &Bytes::key));

// Whether the text is exactly one character (one Unicode scalar value of valid UTF-8).
bool one_character(std::string_view text) {
  return !text.empty() && orvex_json::valid_utf8(text) && orvex_json::utf8_length(text) == 1;
}

}  // namespace

std::expected<FocusedTarget, ApiError> focused_target(Host& host) {
  const std::optional<std::string> focused = orvex_windows::windows::focused_window_id(host);
  if (!focused) return std::unexpected(ApiError("no_focused_window", "no window has focus to deliver into"));
  std::string target = orvex_windows::windows::tabs::content_target_of(host, *focused);
  std::expected<orvex_desktop_model::WindowInfo, ApiError> record = orvex_windows::windows::find_window(host, target);
  if (!record) return std::unexpected(std::move(record.error()));
  if (guard::protected_name(record->kind)) return std::unexpected(guard::protected_window(target, record->kind));
  return FocusedTarget{std::move(target), record->kind};
}

orvex_engine::Task<Answer> key_into_focused(Host& host, std::string key, std::vector<std::string> modifiers,
                                            std::string label) {
  std::expected<FocusedTarget, ApiError> target = focused_target(host);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (has_page(target->kind)) {
    std::string script = edit::key_js(key, modifiers);
    Answer pressed = co_await eval_in(host, target->id, std::move(script), key_layer(target->id));
    if (!pressed) co_return std::unexpected(std::move(pressed.error()));
    Value did(nullptr);
    Object* answer = pressed->if_object();
    if (Value* value = answer != nullptr ? answer->find("value") : nullptr) {
      if (std::optional<ApiError> refused = edit::clipboard_refusal(*value))
        co_return std::unexpected(std::move(*refused));
      did = std::move(*value);
    }
    emit_cursor(host, "key", std::nullopt, std::nullopt, std::move(label));
    co_return Value(Object{{"ok", true}, {"light", true}, {"did", std::move(did)}});
  }
  if (target->kind == WindowKind::Terminal) {
    const std::optional<std::string> bytes = terminal_key_bytes(key, modifiers);
    if (!bytes)
      co_return std::unexpected(ApiError("light_unsupported_key", "no terminal byte for " + orvex_json::quoted(key)));
    std::expected<void, std::string> written = seams::Pty(host).write(target->id, *bytes);
    if (!written) co_return std::unexpected(ApiError("pty_error", std::move(written.error())));
    emit_cursor(host, "key", std::nullopt, std::nullopt, std::move(label));
    co_return Value(Object{{"ok", true}, {"light", true}});
  }
  co_return std::unexpected(ApiError(
      "light_unsupported_surface",
      "the focused " + std::string(orvex_desktop_model::debug_name(target->kind)) + " window takes no light key"));
}

std::optional<std::string> terminal_key_bytes(std::string_view key, std::span<const std::string> modifiers) {
  bool ctrl = false;
  for (const std::string& m : modifiers) ctrl = ctrl || orvex_text::ascii_iequal(m, "ctrl");
  const std::string lowered = orvex_text::ascii_lower(key);
  if (ctrl && lowered.size() == 1 && lowered[0] >= 'a' && lowered[0] <= 'z') {
    return std::string(1, static_cast<char>(lowered[0] - 0x60));
  }
  if (const Bytes* row = orvex_text::find_sorted(kTerminalBytes, lowered, &Bytes::key)) return std::string(row->bytes);
  if (one_character(key)) return std::string(key);
  return std::nullopt;
}

std::string type_js(std::string_view text) {
  std::string out = "(() => { const text=" + page_scripts::json_text(text) + "; ";
  out += page_scripts::script("type.js");
  return out;
}

}  // namespace orvex_computer_use::input::light
