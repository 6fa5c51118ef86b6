#include "desktop/computer-use/computer/args.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "desktop/computer-use/computer/table.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::args {

namespace {

namespace code = orvex_wm_types::error::code;

constexpr std::array<std::string_view, 2> kWindowKeys{"app", "windowId"};
constexpr std::array<std::string_view, 3> kTargetKeys{"coordinate", "elementIndex", "target"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAppActions{{
    {"click", "computer.appClick"},
    {"key", "computer.appKey"},
    {"type", "computer.appType"},
    {"drag", "computer.appDrag"},
    {"zoom", "computer.appZoom"},
    {"scroll", "computer.appScroll"},
    {"screenshot", "computer.appScreenshot"},
}};

bool window_keyed(const table::Command& command) { return command.name.starts_with("computer.app"); }

bool among(std::span<const std::string_view> keys, std::string_view key) {
  return std::ranges::find(keys, key) != keys.end();
}

std::string listed(const table::Command& command) {
  std::string out;
  const auto add = [&out](std::string_view key) {
    if (!out.empty()) out += ", ";
    out += key;
  };
  if (window_keyed(command)) std::ranges::for_each(kWindowKeys, add);
  for (const std::string_view key : command.keys()) add(key);
  if (command.targets) std::ranges::for_each(kTargetKeys, add);
  return out.empty() ? std::string("no arguments") : out;
}

}  // namespace

std::optional<ApiError> check(std::string_view name, const orvex_json::Value& args,
                              std::span<const std::string_view> extra) {
  const table::Command* command = table::find_command(name);
  if (command == nullptr) return std::nullopt;
  const orvex_json::Object* object = args.if_object();
  if (object == nullptr) return std::nullopt;
  for (const auto& [key, value] : *object) {
    if (command->takes(key) || (window_keyed(*command) && among(kWindowKeys, key)) || among(extra, key) ||
        (command->targets && among(kTargetKeys, key))) {
      continue;
    }
    std::string message(command->verb());
    message += " does not take ";
    orvex_json::write_string(message, key);
    message += "; it takes ";
    message += listed(*command);
    return ApiError(code::invalid_args, std::move(message));
  }
  return std::nullopt;
}

std::optional<std::string_view> app_action_wire(std::string_view action) {
  for (const auto& [word, wire] : kAppActions) {
    if (word == action) return wire;
  }
  return std::nullopt;
}

}  // namespace orvex_computer_use::computer::args
