// Command palette entries: titled snippets with holes for their arguments, which packages declare
// in their manifests and the palette lists beside its built-in entries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_desktop_model {

// Who contributed an entry that names nobody.
inline std::string wm_source() { return "wm"; }
// The kind of a hole that names none.
inline std::string string_kind() { return "string"; }

struct PaletteArg {
  std::string name;
  std::string type = string_kind();
  std::optional<std::string> default_value;
  std::vector<std::string> options;

  static auto json_record() {
    using orvex_json::field;
    using S = PaletteArg;
    return orvex_json::record<S>("PaletteArg", field("name", &S::name), field("type", &S::type, string_kind()),
                                 field("default", &S::default_value),
                                 field("options", &S::options, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const PaletteArg&, const PaletteArg&) = default;
};

struct PaletteEntry {
  std::string title;
  std::string snippet;
  std::vector<PaletteArg> args;
  std::string source = wm_source();
  std::optional<std::string> help;

  static auto json_record() {
    using orvex_json::field;
    using S = PaletteEntry;
    return orvex_json::record<S>("PaletteEntry", field("title", &S::title), field("snippet", &S::snippet),
                                 field("args", &S::args, orvex_json::defaulted),
                                 field("source", &S::source, wm_source()), field("help", &S::help));
  }
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

}  // namespace orvex_desktop_model
