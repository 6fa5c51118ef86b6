// The `wm` surface as data: what scripts are told the command API is.
//
// A `Surface` holds the TypeScript declaration texts (the shared types, in pieces, and the types
// of the two namespaces declared compactly), the fixed head of `interface Wm`, the command
// catalogue (one entry per declared member of `wm`, in table order) and the commands the
// dispatcher answers that are deliberately not on the surface. Rendering (generate.h), the
// reference lookup of the compact namespaces (reference.h) and the result contract check
// (contract.h) all read a `Surface`, so that each can be tested on a small one; the program's own
// is `builtin()`.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "desktop/wm-types/effect.h"

namespace orvex_surface {

// How a script's function returns its command's result, for the result check.
enum class Shape : unsigned char {
  plain,      // the whole result
  field,      // only the entry's `field` of the result
  unchecked,  // not checked
};

// One declared member of `wm`.
struct CatalogueEntry {
  Shape shape = Shape::plain;
  std::string_view field;      // the field a `field` entry returns; empty otherwise
  std::string_view wire;       // the command a call dispatches
  std::string_view name;       // the member's dotted path under `wm`; usually the wire
  std::string_view signature;  // "(windowId: string): Promise<void>"
  std::string_view summary;    // the one-line doc comment
  orvex_wm_types::effect::Effect effect = orvex_wm_types::effect::Effect::Read;
};

// A namespace declared compactly in prompts: its types live in their own text.
struct CompactNamespace {
  std::string_view name;
  std::string_view types;
  std::string_view summary;
};

// A command the dispatcher answers that is not a member of `wm`, and why.
struct UndeclaredWire {
  std::string_view wire;
  orvex_wm_types::effect::Effect effect = orvex_wm_types::effect::Effect::Read;
  std::string_view reason;
};

struct Surface {
  // The shared types text, concatenated in order.
  std::span<const std::string_view> shared_types;
  // "computer" then "browser".
  std::array<CompactNamespace, 2> compact;
  // The members at the head of `interface Wm`: begins with a line end, ends with one.
  std::string_view head;
  std::span<const CatalogueEntry> catalogue;
  std::span<const UndeclaredWire> undeclared;

  // The compact namespace of that name, or null.
  const CompactNamespace* compact_namespace(std::string_view name) const noexcept {
    for (const CompactNamespace& ns : compact) {
      if (ns.name == name) return &ns;
    }
    return nullptr;
  }
};

}  // namespace orvex_surface
