// Rendering the `wm` declaration text from a surface: in full (the package kit's `wm.d.ts`, the
// console's `help`) or compact (the models' prompts, where the two large namespaces are one line
// per member and their types are left to `reference`).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/surface/surface.h"

namespace orvex_surface::generate {

// The catalogue as a tree of its dotted names: every segment but the last is a group, the last a
// leaf holding the entry. Children are ordered byte-wise by name.
struct Node {
  const CatalogueEntry* entry = nullptr;
  std::map<std::string_view, Node> children;
};

// The tree of the catalogue; of two entries with one name the later wins.
Node tree(const Surface& surface);

// The whole declaration text.
std::string render(const Surface& surface, bool compact);

// Appends one member (a leaf) or group at `depth` (two spaces each). `ns` is the compact namespace
// the node lies in when rendering compactly, else null.
void emit(std::string& out, std::string_view name, const Node& node, int depth, const CompactNamespace* ns);

}  // namespace orvex_surface::generate

namespace orvex_surface {

// Every catalogue entry's wire in table order (a wire named several times is yielded as often),
// then every undeclared wire in table order.
std::vector<std::string_view> dispatched_wires(const Surface& surface);

}  // namespace orvex_surface
