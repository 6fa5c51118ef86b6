#include "desktop/surface/generate.h"

#include "desktop/surface/reference.h"

namespace orvex_surface::generate {
namespace {

constexpr std::string_view kClose = "}\n\ndeclare const wm: Wm;\n";

}  // namespace

Node tree(const Surface& surface) {
  Node root;
  for (const CatalogueEntry& entry : surface.catalogue) {
    Node* node = &root;
    std::string_view rest = entry.name;
    for (;;) {
      const std::size_t dot = rest.find('.');
      node = &node->children[rest.substr(0, dot)];
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    node->entry = &entry;
  }
  return root;
}

void emit(std::string& out, std::string_view name, const Node& node, int depth, const CompactNamespace* ns) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (node.children.empty() && node.entry != nullptr) {
    const CatalogueEntry& entry = *node.entry;
    if (ns == nullptr) {
      out.append("\n").append(indent).append("/** ").append(entry.summary).append(" */\n");
      out.append(indent).append(name).append(entry.signature).append(";\n");
    } else {
      out.append(indent).append(name).append(reference::compact_sig(*ns, entry.signature));
      out.append("; // ").append(entry.summary).append("\n");
    }
    return;
  }
  if (ns != nullptr && depth == 1) {
    out.append("\n").append(indent).append("/** Declared compactly: wm.").append(name).append(
        ".reference(topic?) has the full types. */");
  }
  out.append("\n").append(indent).append(name).append(": {");
  if (ns != nullptr) out.append("\n");
  for (const auto& [child_name, child] : node.children) emit(out, child_name, child, depth + 1, ns);
  out.append(indent).append("};\n");
}

std::string render(const Surface& surface, bool compact) {
  // One allocation: the texts, and each member's signature, summary and the few bytes around them
  // (a compact member is never longer than in full).
  std::size_t size = surface.head.size() + kClose.size() + 64;
  for (std::string_view piece : surface.shared_types) size += piece.size();
  for (const CompactNamespace& ns : surface.compact) size += ns.types.size() + ns.summary.size() + 256;
  for (const CatalogueEntry& entry : surface.catalogue) size += entry.name.size() + entry.signature.size() + entry.summary.size() + 40;
  std::string out;
  out.reserve(size);
  for (std::string_view piece : surface.shared_types) out.append(piece);
  for (const CompactNamespace& ns : surface.compact) {
    out.append(compact ? reference::compact_header(ns) : std::string(ns.types));
  }
  out.append("\ninterface Wm {").append(surface.head);
  const Node root = tree(surface);
  for (const auto& [name, group] : root.children) {
    emit(out, name, group, 1, compact ? surface.compact_namespace(name) : nullptr);
  }
  out.append(kClose);
  return out;
}

}  // namespace orvex_surface::generate

namespace orvex_surface {

std::vector<std::string_view> dispatched_wires(const Surface& surface) {
  std::vector<std::string_view> wires;
  wires.reserve(surface.catalogue.size() + surface.undeclared.size());
  for (const CatalogueEntry& entry : surface.catalogue) wires.push_back(entry.wire);
  for (const UndeclaredWire& undeclared : surface.undeclared) wires.push_back(undeclared.wire);
  return wires;
}

}  // namespace orvex_surface
