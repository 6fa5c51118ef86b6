#include "desktop/computer-use/input/mode.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "desktop/computer-use/input/cursor.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::input {
namespace {

using orvex_json::Object;
using orvex_json::Value;
namespace code = orvex_wm_types::error::code;

constexpr std::array<std::string_view, 5> kQuiet = {"input.cursor", "input.mode", "input.setCursor", "input.setMode",
                                                    "input.status"};
static_assert(orvex_text::strictly_sorted(kQuiet), "the quiet commands stay in byte order, each once");

constexpr std::string_view kPermitted = "OS-level input injection is permitted";

// The settings' `inputMode` as a mode, none when it names none.
std::optional<Mode> stored_mode(Host& host) {
  return host.settings().read([](const orvex_settings::settings::Settings& s) { return Mode::parse(s.input_mode); });
}

}  // namespace

std::optional<Mode> Mode::parse(std::string_view text) {
  const std::string word = orvex_text::ascii_lower(orvex_text::trim(text));
  if (word == "light") return Mode(Light);
  if (word == "hard") return Mode(Hard);
  if (word == "seat") return Mode(Seat);
  return std::nullopt;
}

std::string_view Mode::word() const noexcept {
  switch (kind_) {
    case Light:
      return "light";
    case Hard:
      return "hard";
    case Seat:
      return "seat";
  }
  return "light";
}

Mode resolve_mode(Host& host, std::optional<std::string_view> text) {
  if (text) {
    if (const std::optional<Mode> given = Mode::parse(*text)) return *given;
  }
  return stored_mode(host).value_or(Mode::Light);
}

Mode effective_mode(Host& host, const Value& args) {
  const Value* mode = args.is_object() ? args.find("mode") : nullptr;
  if (mode != nullptr && mode->is_string()) return resolve_mode(host, std::string_view(mode->as_string()));
  return resolve_mode(host, std::nullopt);
}

std::expected<Value, ApiError> set_mode(Host& host, std::string_view text) {
  const std::optional<Mode> mode = Mode::parse(text);
  if (!mode || *mode == Mode::Seat) return std::unexpected(ApiError(code::invalid_args, R"(mode is "light" or "hard")"));
  const std::string word(mode->word());
  auto saved = host.settings().update([&word](orvex_settings::settings::Settings& s) { s.input_mode = word; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Value(Object{{"mode", word}});
}

Value current_mode(Host& host) {
  return Value(Object{{"default", std::string(stored_mode(host).value_or(Mode::Light).word())}});
}

Value status(Host& host) {
  const bool permitted = platform::real_input(host).poster()->injectable().has_value();
  return Value(Object{
      {"ok", permitted},
      {"permission", permitted ? "granted" : "denied"},
      {"detail", permitted ? kPermitted : platform::kNotPermittedMessage},
  });
}

bool is_quiet(std::string_view name) { return std::ranges::binary_search(kQuiet, name); }

std::span<const std::string_view> quiet_names() { return kQuiet; }

std::expected<Value, ApiError> quiet(Host& host, std::string_view name, const Value& args) {
  if (name == "input.mode") return current_mode(host);
  if (name == "input.setMode") {
    const Value* mode = args.is_object() ? args.find("mode") : nullptr;
    return set_mode(host, mode != nullptr && mode->is_string() ? std::string_view(mode->as_string()) : "");
  }
  if (name == "input.status") return status(host);
  if (name == "input.cursor" || name == "input.setCursor") return cursor_visibility::dispatch(host, name, args);
  return std::unexpected(ApiError(code::unknown_command, "unknown command " + std::string(name)));
}

}  // namespace orvex_computer_use::input
