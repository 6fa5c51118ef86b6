#include "desktop/computer-use/computer/keys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer::keys {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

constexpr auto kModifiers = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"cmd", "cmd"}, {"command", "cmd"}, {"meta", "cmd"}, {"super", "cmd"}, {"\u2318", "cmd"},
    {"ctrl", "ctrl"}, {"control", "ctrl"}, {"\u2303", "ctrl"},
    {"alt", "alt"}, {"opt", "alt"}, {"option", "alt"}, {"\u2325", "alt"},
    {"shift", "shift"}, {"\u21e7", "shift"},
});

constexpr auto kNamed = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"return", "Enter"}, {"enter", "Enter"},
    {"escape", "Escape"}, {"esc", "Escape"},
    {"backspace", "Backspace"}, {"delete", "Backspace"}, {"del", "Backspace"},
    {"forward_delete", "Delete"}, {"forward-delete", "Delete"}, {"forwarddelete", "Delete"}, {"fwd_delete", "Delete"},
    {"tab", "Tab"},
    {"space", "Space"}, {"spacebar", "Space"},
    {"up", "ArrowUp"}, {"arrowup", "ArrowUp"}, {"up_arrow", "ArrowUp"},
    {"down", "ArrowDown"}, {"arrowdown", "ArrowDown"}, {"down_arrow", "ArrowDown"},
    {"left", "ArrowLeft"}, {"arrowleft", "ArrowLeft"}, {"left_arrow", "ArrowLeft"},
    {"right", "ArrowRight"}, {"arrowright", "ArrowRight"}, {"right_arrow", "ArrowRight"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"}, {"page_up", "PageUp"}, {"pgup", "PageUp"},
    {"pagedown", "PageDown"}, {"page_down", "PageDown"}, {"pgdn", "PageDown"},
    {"minus", "-"},
    {"plus", "="},
});

template <std::size_t N>
std::optional<std::string> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                  std::string_view word) {
  for (const auto& [written, canonical] : table) {
    if (written == word) return std::string(canonical);
  }
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  std::string out;
  orvex_json::write_string(out, text);
  return out;
}

ApiError refused(std::string_view text, std::string_view detail) {
  return ApiError(code::invalid_args,
                  quoted(text) + ": " + std::string(detail) +
                      ". Combos are modifiers and one key joined by +, for example return, escape, backspace, "
                      "forward_delete, tab, shift+tab, up, shift+right, home, end, pageup, pagedown, space, cmd+a");
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add_once(std::vector<std::string>& names, std::string name) {
  if (!has(names, name)) names.push_back(std::move(name));
}

}  // namespace

std::optional<std::string> modifier(std::string_view written) { return lookup(kModifiers, orvex_text::ascii_lower(written)); }

std::optional<std::string> function_key(std::string_view written) {
  if (written.size() < 2 || written.front() != 'f') return std::nullopt;
  std::string_view digits = written.substr(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return std::nullopt;
  }
  if (number < 1 || number > 12) return std::nullopt;
  return "F" + std::to_string(number);
}

Result<Combo> parse(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::unexpected(refused(text, "no key was named"));
  const std::string lowered = orvex_text::ascii_lower(trimmed);
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t plus = lowered.find('+', start);
    pieces.emplace_back(orvex_text::trim(std::string_view(lowered).substr(start, plus - start)));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // "cmd++" names the plus key.
  if (lowered.size() > 1 && lowered.ends_with("++")) {
    pieces.resize(pieces.size() - 2);
    pieces.emplace_back("plus");
  }
  Combo combo;
  combo.written = std::string(trimmed);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::optional<std::string> canonical = modifier(pieces[i]);
    if (!canonical) return std::unexpected(refused(text, quoted(pieces[i]) + " is not a modifier (cmd, ctrl, alt/option, shift)"));
    add_once(combo.modifiers, std::move(*canonical));
  }
  const std::string& piece = pieces.back();
  if (std::optional<std::string> named = lookup(kNamed, piece)) {
    combo.key = std::move(*named);
  } else if (orvex_json::valid_utf8(piece) && orvex_json::utf8_length(piece) == 1) {
    combo.key = piece;
  } else if (std::optional<std::string> f = function_key(piece)) {
    combo.key = std::move(*f);
  } else {
    return std::unexpected(refused(text, quoted(piece) + " is not a key this knows"));
  }
  return combo;
}

Result<std::vector<std::string>> modifiers(std::optional<std::string_view> text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest = *text;
  for (;;) {
    const std::size_t plus = rest.find('+');
    const std::string piece = orvex_text::ascii_lower(orvex_text::trim(rest.substr(0, plus)));
    if (!piece.empty()) {
      std::optional<std::string> canonical = modifier(piece);
      if (!canonical) {
        return std::unexpected(ApiError(code::invalid_args, quoted(piece) +
                                                                " is not a modifier; text on a click holds modifiers "
                                                                "(shift, ctrl+shift, cmd)"));
      }
      add_once(out, std::move(*canonical));
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  return out;
}

bool Combo::acts_on_element() const {
  if (key == "a" && modifiers == std::vector<std::string>{"cmd"}) return true;
  return modifiers.empty() && (key == "Enter" || key == "Escape" || key == "Backspace");
}

bool Combo::is_system() const {
  if (modifiers.empty()) return false;
  const bool cmd = has(modifiers, "cmd");
  const bool ctrl = has(modifiers, "ctrl");
  const bool alt = has(modifiers, "alt");
  const bool shift = has(modifiers, "shift");
  // The session's own shortcuts on Linux: switching to a virtual terminal, ending or locking the
  // session, closing or switching windows.
  if (ctrl && alt && (function_key(orvex_text::ascii_lower(key)) || key == "Backspace" || key == "Delete")) return true;
  if (alt && !cmd && !ctrl && (key == "F4" || key == "Tab")) return true;
  if (cmd && key == "l") return true;
  if (cmd) {
    if (key == "Space" || key == "Tab") return true;
    if (key == "Escape" && alt) return true;
    if (key == "q" || key == "`" || key == "h" || key == "m") return true;
    return shift && (key == "3" || key == "4" || key == "5");
  }
  return ctrl && (key == "ArrowUp" || key == "ArrowDown" || key == "ArrowLeft" || key == "ArrowRight" || key == "Space");
}

}  // namespace orvex_computer_use::computer::keys
