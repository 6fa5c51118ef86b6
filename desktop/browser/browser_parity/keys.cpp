#include "desktop/browser/browser_parity/keys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::keys {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers{{
    {"cmd", "meta"},
    {"command", "meta"},
    {"meta", "meta"},
    {"super", "meta"},
    {"win", "meta"},
    {"windows", "meta"},
    {"ctrl", "ctrl"},
    {"control", "ctrl"},
    {"alt", "alt"},
    {"opt", "alt"},
    {"option", "alt"},
    {"shift", "shift"},
}};

constexpr std::array<std::string_view, 9> kZoomKeys{"=", "+", "-", "_", "0", "plus", "minus", "equal", "equals"};

// The pieces of `text` between "+" signs, empty ones left out.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('+', start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

void add_once(std::vector<std::string>& modifiers, std::string_view name) {
  if (std::ranges::find(modifiers, name) == modifiers.end()) modifiers.emplace_back(name);
}

}  // namespace

std::optional<std::string_view> modifier(std::string_view written) {
  const std::string lower = orvex_text::ascii_lower(written);
  for (const auto& [name, canonical] : kModifiers) {
    if (lower == name) return canonical;
  }
  return std::nullopt;
}

Result<std::vector<Chord>> chords(std::string_view text) {
  std::vector<Chord> out;
  for (const std::string_view token : orvex_text::words(text)) {
    Chord chord;
    std::vector<std::string_view> held;
    if (token.size() > 1 && token.ends_with("++")) {
      chord.key = "+";
      held = pieces_of(token.substr(0, token.size() - 2));
    } else {
      std::vector<std::string_view> pieces = pieces_of(token);
      if (pieces.empty()) return std::unexpected(ApiError(code::invalid_args, "no key in " + orvex_json::quoted(token)));
      chord.key = std::string(pieces.back());
      pieces.pop_back();
      held = std::move(pieces);
    }
    for (const std::string_view piece : held) {
      const std::optional<std::string_view> name = modifier(piece);
      if (!name) {
        return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(piece) + " in " + orvex_json::quoted(token) +
                                                                " is not a modifier (cmd, ctrl, alt, shift)"));
      }
      add_once(chord.modifiers, *name);
    }
    out.push_back(std::move(chord));
  }
  if (out.empty()) return std::unexpected(ApiError(code::invalid_args, "key needs text: the keys to press"));
  for (const Chord& chord : out) {
    const bool zooming_modifier = std::ranges::find(chord.modifiers, "meta") != chord.modifiers.end() ||
                                  std::ranges::find(chord.modifiers, "ctrl") != chord.modifiers.end();
    if (zooming_modifier && std::ranges::find(kZoomKeys, orvex_text::ascii_lower(chord.key)) != kZoomKeys.end()) {
      return std::unexpected(ApiError("zoom_keys_refused",
                                      std::string(text) + " would zoom the page, which is refused. Use computer({ "
                                                          "action: \"zoom\", region }) to look closer."));
    }
  }
  return out;
}

Result<std::vector<std::string>> click_modifiers(std::optional<std::string_view> text) {
  std::vector<std::string> out;
  if (!text) return out;
  for (std::string_view piece : pieces_of(orvex_text::trim(*text))) {
    piece = orvex_text::trim(piece);
    if (piece.empty()) continue;
    const std::optional<std::string_view> name = modifier(piece);
    if (!name) {
      return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(piece) +
                                                              " is not a modifier: ctrl, shift, alt, cmd/meta, win/windows"));
    }
    add_once(out, *name);
  }
  return out;
}

}  // namespace orvex_browser::browser_parity::keys
