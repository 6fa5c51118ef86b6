// Shared by the reply tests and the fuzz target: what a spoken stream says, whatever the cuts.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "desktop/shared/protocol/lexer.h"
#include "desktop/shared/protocol/protocol.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop_protocol::protocol::testing {

// Persona switches and, between them, each run of spoken text joined with its white space
// dropped (or only the switches when `personas_only`).
inline std::vector<std::string> speech_of(const std::vector<Spoken>& items, bool personas_only = false) {
  std::vector<std::string> out;
  bool in_text = false;
  for (const Spoken& item : items) {
    if (const auto* p = std::get_if<Persona>(&item)) {
      out.emplace_back("persona:").append(p->name);
      in_text = false;
      continue;
    }
    if (personas_only) continue;
    if (!in_text) out.emplace_back();
    in_text = true;
    const std::string& t = std::get<Text>(item).text;
    for (std::size_t i = 0; i < t.size();) {
      const auto [c, len] = orvex_json::decode_utf8_at(t, i);
      if (!is_white(c)) out.back().append(t.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace orvex_desktop_protocol::protocol::testing
