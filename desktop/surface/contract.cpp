#include "desktop/surface/contract.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "desktop/surface/reference.h"
#include "libs/platform/text/white_space.h"

namespace orvex_surface::contract {

namespace {

using orvex_json::Value;

bool is_word(std::string_view s) { return std::ranges::all_of(s, reference::is_word_char); }

long count(std::string_view line, char c) { return static_cast<long>(std::ranges::count(line, c)); }

std::string_view kind(const Value& v) {
  switch (v.kind()) {
    case orvex_json::Kind::Null: return "null";
    case orvex_json::Kind::Bool: return "a boolean";
    case orvex_json::Kind::Number: return "a number";
    case orvex_json::Kind::String: return "a string";
    case orvex_json::Kind::Array: return "an array";
    case orvex_json::Kind::Object: return "an object";
  }
  return {};
}

std::string ticked(std::string_view name) {
  std::string out = "`";
  out.append(name);
  out += '`';
  return out;
}

bool missing(const orvex_json::Object& object, std::string_view field) {
  const Value* v = object.find(field);
  return v == nullptr || v->is_null();
}

// The reply type of a signature: between its first "): " and the next one, or the end.
std::optional<std::string_view> return_type(std::string_view signature) {
  constexpr std::string_view arrow = "): ";
  const std::size_t at = signature.find(arrow);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = signature.substr(at + arrow.size());
  return rest.substr(0, rest.find(arrow));
}

// What a command's entries agree it returns.
struct Reply {
  Shape shape = Shape::plain;
  std::string_view field;
  std::string_view type;
};

// The reply of `command`, or none when the surface does not declare it, a signature has no
// reply type or two entries disagree.
std::optional<Reply> declared_reply(const Surface& surface, std::string_view command) {
  std::optional<Reply> reply;
  for (const CatalogueEntry& e : surface.catalogue) {
    // The size and the last character first: most wires differ there, and the check runs on
    // every result.
    if (e.wire.size() != command.size() || (!command.empty() && e.wire.back() != command.back()) ||
        e.wire != command) {
      continue;
    }
    const std::optional<std::string_view> type = return_type(e.signature);
    if (!type) return std::nullopt;
    const Reply here{e.shape, e.shape == Shape::field ? e.field : std::string_view(), *type};
    if (!reply) reply = here;
    else if (reply->shape != here.shape || reply->field != here.field || reply->type != here.type) return std::nullopt;
  }
  return reply;
}

// The interface a reply type names ("Promise<Name>", "Promise<Name[]>", "Promise<Name | null>",
// "Promise<Name[] | null>"), or none for anything else.
struct Named {
  std::string_view name;
  bool nullable = false;
  bool list = false;
};

std::optional<Named> named_reply(std::string_view type) {
  if (!type.starts_with("Promise<") || !type.ends_with('>')) return std::nullopt;
  std::string_view inner = type.substr(8, type.size() - 9);
  if (inner.empty()) return std::nullopt;
  Named out;
  if (inner.ends_with(" | null")) {
    out.nullable = true;
    inner.remove_suffix(7);
  }
  if (inner.ends_with("[]")) {
    out.list = true;
    inner.remove_suffix(2);
  }
  if (inner.empty() || inner[0] < 'A' || inner[0] > 'Z' || !is_word(inner)) return std::nullopt;
  out.name = inner;
  return out;
}

}  // namespace

std::optional<std::string_view> interface_name(std::string_view line) {
  line = orvex_text::trim(line);
  if (!line.ends_with('{')) return std::nullopt;
  line.remove_suffix(1);
  for (std::string_view opener : {std::string_view("export interface "), std::string_view("interface ")}) {
    if (!line.starts_with(opener)) continue;
    const std::string_view name = orvex_text::trim(line.substr(opener.size()));
    if (name.empty() || name.find(' ') != std::string_view::npos) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<std::string_view> required_field(std::string_view line) {
  line = orvex_text::trim(line);
  if (line.empty() || line.starts_with("//") || line.starts_with("/*") || line.starts_with("*")) return std::nullopt;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = orvex_text::trim(line.substr(0, colon));
  if (name.empty() || !is_word(name)) return std::nullopt;  // also refuses "x?", "a b" and "f("
  if (admits_null(line.substr(colon + 1))) return std::nullopt;
  return name;
}

bool admits_null(std::string_view type) {
  type = orvex_text::trim(type);
  while (type.ends_with(';')) type.remove_suffix(1);
  type = orvex_text::trim(type);
  if (type == "any" || type == "unknown") return true;
  while (true) {
    const std::size_t bar = type.find('|');
    if (orvex_text::trim(type.substr(0, bar)) == "null") return true;
    if (bar == std::string_view::npos) return false;
    type.remove_prefix(bar + 1);
  }
}

std::string list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += ticked(names[i]);
  }
  return out;
}

RequiredFields required_fields(std::string_view text) {
  RequiredFields out;
  std::optional<std::string_view> open;  // the interface being collected
  std::vector<std::string> fields;
  long depth = 0;
  for (std::string_view line : reference::lines(text)) {
    line = orvex_text::trim(line);
    if (!open) {
      open = interface_name(line);
      depth = 1;
      fields.clear();
      continue;
    }
    if (depth == 1) {
      if (const auto field = required_field(line)) fields.emplace_back(*field);
    }
    const long opened = count(line, '{');
    const long closed = count(line, '}');
    depth = closed > depth ? opened : depth + opened - closed;
    if (depth == 0) {
      out.insert_or_assign(std::string(*open), std::move(fields));
      fields = {};
      open.reset();
    }
  }
  return out;
}

std::optional<std::string> check_object(const RequiredFields& fields, std::string_view name, const Value& value) {
  const auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  const orvex_json::Object* object = value.if_object();
  if (object == nullptr) return "expected an object matching " + ticked(name) + ", got " + std::string(kind(value));
  const std::vector<std::string>& required = it->second;
  if (std::ranges::none_of(required, [&](const std::string& f) { return missing(*object, f); })) return std::nullopt;

  std::vector<std::string_view> lacking;
  for (const std::string& f : required) {
    if (missing(*object, f)) lacking.push_back(f);
  }
  std::string problem = ticked(name) + " requires " + list(lacking) + ", and the value has ";
  if (object->empty()) return problem + "no fields at all";
  std::vector<std::string_view> keys;
  for (const auto& member : *object) keys.push_back(member.first);
  return problem + "only " + list(keys);
}

std::optional<std::string> check(const Surface& surface, const RequiredFields& fields, std::string_view command,
                                 const Value& value) {
  const std::optional<Reply> reply = declared_reply(surface, command);
  if (!reply || reply->shape == Shape::unchecked) return std::nullopt;
  const Value* checked = &value;
  if (reply->shape == Shape::field) {
    const orvex_json::Object* object = value.if_object();
    checked = object != nullptr ? object->find(reply->field) : nullptr;
    if (checked == nullptr) {
      return "`bootstrap.ts` returns the " + ticked(reply->field) + " field of this result, and the result has no " +
             ticked(reply->field);
    }
  }
  const std::optional<Named> named = named_reply(reply->type);
  if (!named) return std::nullopt;
  if (named->nullable && checked->is_null()) return std::nullopt;
  if (!named->list) return check_object(fields, named->name, *checked);

  const orvex_json::Array* items = checked->if_array();
  if (items == nullptr) return "expected an array of " + ticked(named->name) + ", got " + std::string(kind(*checked));
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (auto problem = check_object(fields, named->name, (*items)[i])) {
      return "item " + std::to_string(i) + ": " + *problem;
    }
  }
  return std::nullopt;
}

orvex_wm_types::error::Result<Value> enforce(const Surface& surface, const RequiredFields& fields,
                                             std::string_view command,
                                             orvex_wm_types::error::Result<Value> result) {
  if (!result) return result;
  std::optional<std::string> problem = check(surface, fields, command, *result);
  if (!problem) return result;
  return std::unexpected(orvex_wm_types::error::ApiError(
      "contract", std::string(command) + " returned a value that does not match its declared type: " + *problem +
                      ". This is a bug in the workbench, not in the caller — the declaration in surface is what "
                      "callers are given."));
}

std::string declared_types(const Surface& surface) {
  std::string out;
  for (std::size_t i = 0; i < surface.shared_types.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(surface.shared_types[i]);
  }
  for (std::string_view ns : {std::string_view("computer"), std::string_view("browser")}) {
    out += '\n';
    if (const CompactNamespace* compact = surface.compact_namespace(ns)) out.append(compact->types);
  }
  return out;
}

namespace {

// An installed surface with its required-field map, built at its first check.
struct Installed {
  explicit Installed(const Surface& s) : surface(s) {}
  const Surface& surface;
  std::once_flag built;
  RequiredFields fields;
};

std::atomic<Installed*> installed{nullptr};

}  // namespace

void install(const Surface& surface) {
  // Every surface ever installed stays: a check that loaded the previous one may still be reading it.
  static std::mutex lock;
  static std::deque<Installed> all;
  const std::scoped_lock hold(lock);
  installed.store(&all.emplace_back(surface), std::memory_order_release);
}

orvex_wm_types::error::Result<Value> enforce(std::string_view command, orvex_wm_types::error::Result<Value> result) {
  Installed* current = installed.load(std::memory_order_acquire);
  if (current == nullptr) return result;
  // Concurrent first checks wait for the one initialisation.
  std::call_once(current->built, [current] { current->fields = required_fields(declared_types(current->surface)); });
  return enforce(current->surface, current->fields, command, std::move(result));
}

}  // namespace orvex_surface::contract
