// The 43 computer commands, declared once as data: each command's full name, its own argument
// keys in the order refusals list them, whether it takes the target keys ("coordinate",
// "elementIndex", "target"), the family whose session requirements it meets and whether it acts
// on the person's screen. The argument check, the acting rule and the entry's name check all read
// this table.
#pragma once

#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>

namespace orvex_computer_use::computer::table {

enum class Family : std::uint8_t {
  Access,       // setting up access and control; needs nothing of the session
  Application,  // computer.openApplication: the application on the caller's allowlist
  Background,   // in the program's own windows, through their pages
  FullScreen,   // real input and screen capture, after full control was approved
  Batch,        // computer.batch: full control, checked once before the first step
};

enum class Acting : std::uint8_t {
  No,
  Yes,
  WithPath,  // only when the arguments hold a "path" that is not null
};

struct Command {
  std::string_view name;      // "computer.appClick"
  std::string_view own_keys;  // its own argument keys, one space between them; empty for none
  bool targets = false;       // also takes "coordinate", "elementIndex" and "target"
  Family family = Family::Access;
  Acting acting = Acting::No;

  // The own keys one by one, in order.
  auto keys() const {
    return std::views::split(own_keys, ' ') |
           std::views::transform([](auto&& key) { return std::string_view(key.begin(), key.end()); });
  }
  // Whether `key` is one of the own keys (exact bytes).
  bool takes(std::string_view key) const;
  // The name without its leading "computer." (every repetition of it): "appClick".
  std::string_view verb() const;
};

// The commands in table order.
std::span<const Command> commands();

// The command of exactly this name (letter case counts), or nullptr.
const Command* find_command(std::string_view name);

// The text without every leading "computer.": "computer.appKey" gives "appKey".
std::string_view strip_namespace(std::string_view name);

}  // namespace orvex_computer_use::computer::table
