// The reference lookup of the namespaces declared compactly (`computer` and `browser`).
//
// In prompts those two namespaces are declared one line per verb with loose argument types; their
// `reference` command answers the full TypeScript behind the compact lines: everything, one verb
// with the types its signature uses, or one type with the types it uses. This module computes
// that answer, and the compact header and signature the compact rendering writes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/surface/surface.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_surface::reference {

// A character of a TypeScript identifier as the surface texts use them: ASCII letters, digits, "_".
inline bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The lines of a text: each ends at "\n", and a "\r" before it is not part of the line. A text
// ending in "\n" has no empty line after it.
std::vector<std::string_view> lines(std::string_view text);

// One top-level `interface` or `type` declaration of a types text: its name and its text (its
// doc comment lines and declaration lines joined with "\n").
struct Block {
  std::string name;
  std::string text;

  friend bool operator==(const Block&, const Block&) = default;
};

// The complete declarations of a types text, in text order. Lines that begin with "interface "
// or "type " start a block, which takes the doc comment lines pending right before it and ends
// when its braces balance on a line ending in "}" or ";". A block still open at the end of the
// text is dropped; other declarations ("export interface", ...) are not blocks.
std::vector<Block> blocks(std::string_view text);

// The blocks that `text` refers to by name, directly or through other blocks: first those named
// in `text`, in block order, then, for each block of the list in turn, the ones named in its text
// that are not yet listed. The pointers point into `all`.
std::vector<const Block*> closure(std::string_view text, std::span<const Block> all);

// The loose argument type of a compact namespace: "computer" → "ComputerArgs".
std::string args_alias(std::string_view name);

// A verb's signature as the compact rendering writes it: unchanged up to 43 bytes, otherwise
// "(): Promise<any>" for one without parameters and "(args?: <alias>): Promise<any>".
std::string compact_sig(const CompactNamespace& ns, std::string_view signature);

// The lines the compact rendering writes for a namespace in place of its types text.
std::string compact_header(const CompactNamespace& ns);

// The answer of `<ns>.reference(topic?)`: {"topic", "declarations"}. `topic` null or blank asks
// for everything; otherwise it names a type (any case) or a verb ("leftClick", "left_click",
// "computer.app.click", "app_click", with or without "wm." and the namespace in front).
// Fails with "unknown_command" for a namespace not declared compactly and "unknown_topic" for a
// topic that names neither a type nor a verb.
orvex_wm_types::error::Result<orvex_json::Value> lookup(const Surface& surface, std::string_view ns,
                                                        std::optional<std::string_view> topic);

}  // namespace orvex_surface::reference
