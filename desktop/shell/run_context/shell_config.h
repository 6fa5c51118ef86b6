// The shell configuration file (orvex.conf.json): the product's name, version and identifier and
// the settings of the shell's plugins. The program reads a few keys; every other key is kept as
// its JSON value, so code that needs more of the file reads it from here without a second parse.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/error.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::run_context {

// "plugins" → "updater": how the self-updater checks for and verifies new versions.
struct UpdaterConfig {
  std::optional<std::string> pubkey;                    // the key updates are signed with
  std::optional<std::vector<std::string>> endpoints;    // where updates are looked for
  orvex_json::Object other;                             // its other keys, in file order
};

// "plugins": one section per plugin of the shell.
struct PluginsConfig {
  std::optional<UpdaterConfig> updater;
  orvex_json::Object other;  // the other plugins' sections, in file order
};

struct ShellConfig {
  std::optional<std::string> product_name;  // "productName"
  std::optional<std::string> version;       // "version"
  std::optional<std::string> identifier;    // "identifier"
  PluginsConfig plugins;                    // "plugins"; empty when absent
  orvex_json::Object other;                 // every other top-level key, in file order

  // Reads the file's text: an object whose known keys, when present and not null, have the types
  // above. Failures are the JSON layer's messages with their line and column.
  static std::expected<ShellConfig, orvex_json::Error> parse(std::string_view text);
};

}  // namespace orvex_desktop::run_context
