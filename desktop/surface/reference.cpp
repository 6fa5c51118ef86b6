#include "desktop/surface/reference.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_surface::reference {

namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;

long count(std::string_view line, char c) { return static_cast<long>(std::ranges::count(line, c)); }

// Whether a declaration line closes its declaration: it ends in "}" or ";", trailing white
// space aside.
bool ends_declaration(std::string_view line) {
  const std::string_view t = orvex_text::trim(line);
  return t.ends_with('}') || t.ends_with(';');
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// The maximal runs of word characters of a text.
std::unordered_set<std::string_view> words(std::string_view text) {
  std::unordered_set<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_word_char(text[i])) ++i;
    out.insert(text.substr(start, i - start));
  }
  return out;
}

// `text` without every leading `prefix`.
std::string_view strip_all(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// A verb's or topic's name for comparison: lower case, without the characters in `drop`.
std::string squeezed(std::string_view name, std::string_view drop) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (drop.find(c) == std::string_view::npos) out += orvex_text::ascii_lower(c);
  }
  return out;
}

// "/** summary */\nwm.<name><signature>;"
std::string verb_line(const CatalogueEntry& verb) {
  std::string out = "/** ";
  out.append(verb.summary);
  out += " */\nwm.";
  out.append(verb.name);
  out.append(verb.signature);
  out += ';';
  return out;
}

// `head`, then each block of the closure of `refers_to` other than `self`, after a blank line.
std::string with_closure(std::string head, std::string_view refers_to, std::span<const Block> all,
                         const Block* self) {
  for (const Block* b : closure(refers_to, all)) {
    if (b == self) continue;
    head += "\n\n";
    head += b->text;
  }
  return head;
}

Value answer(Value topic, std::string declarations) {
  orvex_json::Object out;
  out.push_back("topic", std::move(topic));
  out.push_back("declarations", Value(std::move(declarations)));
  return Value(std::move(out));
}

}  // namespace

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<Block> blocks(std::string_view text) {
  std::vector<Block> out;
  std::vector<std::string_view> pending;  // doc comment lines waiting for their declaration
  std::vector<std::string_view> open;     // the lines of the open block; empty when none is open
  std::string_view open_name;
  long depth = 0;

  const auto complete = [&] {
    out.push_back(Block{std::string(open_name), join_lines(open)});
    open.clear();
  };

  for (std::string_view line : lines(text)) {
    if (!open.empty()) {
      open.push_back(line);
      depth = depth + count(line, '{') - std::min(depth, count(line, '}'));
      if (depth == 0 && ends_declaration(line)) complete();
      continue;
    }
    std::string_view keyword;
    if (line.starts_with("interface ")) keyword = "interface ";
    else if (line.starts_with("type ")) keyword = "type ";
    if (!keyword.empty()) {
      const std::string_view rest = line.substr(keyword.size());
      open_name = rest.substr(0, std::ranges::find_if_not(rest, is_word_char) - rest.begin());
      open = std::move(pending);
      pending.clear();
      open.push_back(line);
      const long opened = count(line, '{');
      const long closed = count(line, '}');
      if (opened == closed && ends_declaration(line)) complete();
      else depth = opened - closed;
      continue;
    }
    const std::string_view trimmed = orvex_text::trim(line);
    if (trimmed.starts_with("/**") || !pending.empty()) {
      if (trimmed.empty()) pending.clear();
      else pending.push_back(line);
    }
  }
  return out;
}

std::vector<const Block*> closure(std::string_view text, std::span<const Block> all) {
  std::vector<const Block*> out;
  const auto add_named_in = [&](std::string_view refers_to) {
    const auto named = words(refers_to);
    for (const Block& b : all) {
      if (named.contains(b.name) && std::ranges::find(out, &b) == out.end()) out.push_back(&b);
    }
  };
  add_named_in(text);
  for (std::size_t i = 0; i < out.size(); ++i) add_named_in(out[i]->text);
  return out;
}

std::string args_alias(std::string_view name) {
  std::string out(name);
  if (!out.empty()) out[0] = orvex_text::ascii_upper(out[0]);
  out += "Args";
  return out;
}

std::string compact_sig(const CompactNamespace& ns, std::string_view signature) {
  if (signature.size() <= 43) return std::string(signature);
  if (signature.starts_with("()")) return "(): Promise<any>";
  return "(args?: " + args_alias(ns.name) + "): Promise<any>";
}

std::string compact_header(const CompactNamespace& ns) {
  std::string out = "\n// wm.";
  out.append(ns.name);
  out += ": ";
  out.append(ns.summary);
  out += ". Declared compactly; wm.";
  out.append(ns.name);
  out += ".reference(topic?) returns the full TypeScript (every type and doc comment), or one verb's or type's.\ntype ";
  out += args_alias(ns.name);
  out += " = { [field: string]: any };\n";
  return out;
}

orvex_wm_types::error::Result<Value> lookup(const Surface& surface, std::string_view ns,
                                            std::optional<std::string_view> topic) {
  const CompactNamespace* space =
      ns == "computer" || ns == "browser" ? surface.compact_namespace(ns) : nullptr;
  if (space == nullptr) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::unknown_command,
                                    "wm." + std::string(ns) + " has no compact declarations"));
  }
  const std::string prefix = std::string(ns) + ".";
  std::vector<const CatalogueEntry*> verbs;
  for (const CatalogueEntry& e : surface.catalogue) {
    if (e.name.starts_with(prefix)) verbs.push_back(&e);
  }
  const std::vector<Block> types = blocks(space->types);

  const std::string_view asked = topic ? orvex_text::trim(*topic) : std::string_view();
  if (asked.empty()) {
    std::string text(space->types.substr(std::min(space->types.find_first_not_of("\r\n"), space->types.size())));
    text += '\n';
    for (const CatalogueEntry* verb : verbs) {
      text += '\n';
      text += verb_line(*verb);
    }
    return answer(Value(), std::move(text));
  }

  const std::string key = orvex_text::ascii_lower(strip_all(strip_all(asked, "wm."), prefix));
  for (const Block& b : types) {
    if (orvex_text::ascii_lower(b.name) == key) return answer(Value(b.name), with_closure(b.text, b.text, types, &b));
  }
  const std::string verb_key = squeezed(key, "._");
  for (const CatalogueEntry* verb : verbs) {
    if (squeezed(verb->name.substr(prefix.size()), ".") == verb_key) {
      return answer(Value(verb->name), with_closure(verb_line(*verb), verb->signature, types, nullptr));
    }
  }

  std::vector<std::string> choices;
  for (const CatalogueEntry* verb : verbs) choices.emplace_back(verb->name.substr(prefix.size()));
  for (const Block& b : types) choices.push_back(b.name);
  return std::unexpected(ApiError("unknown_topic", "wm." + std::string(ns) + ".reference has no topic " +
                                                       orvex_json::quoted(asked) +
                                                       ". Omit the topic for everything, or pass a verb or a "
                                                       "type: " +
                                                       orvex_text::join(choices, ", ")));
}

}  // namespace orvex_surface::reference
