#include "desktop/wm-types/package_args.h"

#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_wm_types::manifest::args {
namespace {

constexpr std::string_view kBases[] = {"string", "number", "boolean", "object", "array", "any"};
constexpr std::string_view kContextFields[] = {"windowId", "tabId", "workspaceId"};
constexpr std::size_t kShownLimit = 160;

// A well-formed type text: base, optionally "[]", optionally "?".
struct Type {
  std::string base;
  bool list = false;
  bool optional = false;
};

std::optional<Type> read_type(std::string_view text) {
  text = orvex_text::trim(text);
  Type t;
  if (text.ends_with('?')) {
    text.remove_suffix(1);
    t.optional = true;
  }
  if (text.size() < 2) return std::nullopt;
  if (text.ends_with("[]")) {
    text.remove_suffix(2);
    t.list = true;
  }
  for (std::string_view b : kBases) {
    if (text == b) {
      t.base = std::string(b);
      return t;
    }
  }
  return std::nullopt;
}

std::string_view kind_name(const orvex_json::Value& v) {
  switch (v.kind()) {
    case orvex_json::Kind::Null: return "null";
    case orvex_json::Kind::Bool: return "boolean";
    case orvex_json::Kind::Number: return "number";
    case orvex_json::Kind::String: return "string";
    case orvex_json::Kind::Array: return "array";
    case orvex_json::Kind::Object: return "object";
  }
  return {};
}

std::string tick(std::string_view name) {
  std::string out = "`";
  out.append(name);
  out += '`';
  return out;
}

// The problem with one declared field, or "" when it is fine.
std::string field_problem(std::string_view name, const Type& t, const orvex_json::Value* given) {
  const std::string wanted = t.base + (t.list ? "[]" : "");
  if (!given) return t.optional ? "" : tick(name) + " is missing";
  if (given->is_null()) return t.optional ? "" : tick(name) + " must be " + wanted;
  if (t.list) {
    if (!given->is_array()) return tick(name) + " must be " + wanted;
    for (const orvex_json::Value& item : given->as_array()) {
      if (!is(t.base, item)) return tick(name) + " must be " + wanted;
    }
    return "";
  }
  return is(t.base, *given) ? "" : tick(name) + " must be " + wanted;
}

std::string shown(const orvex_json::Value& given) {
  std::string text;
  if (const orvex_json::Object* o = given.if_object()) {
    std::vector<std::string> parts;
    for (const auto& [k, v] : *o) parts.push_back(k + ": " + std::string(kind_name(v)));
    text = "{ " + orvex_text::join(parts, ", ") + " }";
  } else {
    text = orvex_json::to_string(given);
  }
  const std::size_t cut = orvex_json::utf8_prefix_bytes(text, kShownLimit);
  if (cut < text.size()) text = text.substr(0, cut) + "…";
  return text;
}

}  // namespace

std::expected<void, error::ApiError> check_declared(std::string_view command,
                                                    const std::optional<orvex_json::Value>& declared) {
  if (!declared) return {};
  const orvex_json::Object* fields = declared->if_object();
  if (!fields)
    return std::unexpected(error::ApiError(error::code::invalid_args, "command " + orvex_json::quoted(command) +
                                                                          ": `args` must map field names to types"));
  for (const auto& [name, type] : *fields) {
    if (type.is_string() && read_type(type.as_string())) continue;
    return std::unexpected(error::ApiError(
        error::code::invalid_args,
        "command " + orvex_json::quoted(command) + ": field " + orvex_json::quoted(name) + " has type " +
            orvex_json::to_string(type) +
            ", which strictArgs does not know; use string, number, boolean, object, array or any, with [] for a "
            "list and ? when it may be left out"));
  }
  return {};
}

bool is(std::string_view base, const orvex_json::Value& v) {
  if (base == "any") return true;
  return kind_name(v) == base && !v.is_null();
}

std::expected<void, error::ApiError> check(const AppManifest& m, std::string_view command,
                                           const orvex_json::Value& given) {
  if (!m.strict_args) return {};
  const orvex_json::Object* declared = nullptr;
  std::optional<orvex_json::Value> declared_value;
  if (auto it = m.commands.find(std::string(command)); it != m.commands.end() && it->second.args) {
    declared_value = it->second.args;
    declared = declared_value->if_object();
  }
  static const orvex_json::Object kNoFields;
  const orvex_json::Object& fields = declared ? *declared : kNoFields;

  std::string problem;
  const orvex_json::Object* args = given.if_object();
  if (given.is_null()) {
    args = &kNoFields;
  } else if (!args) {
    problem = "pass one object of named fields";
  }
  if (problem.empty()) {
    for (const auto& [name, type_text] : fields) {
      if (!type_text.is_string()) continue;
      auto t = read_type(type_text.as_string());
      if (!t) continue;
      problem = field_problem(name, *t, args->find(name));
      if (!problem.empty()) break;
    }
  }
  if (problem.empty()) {
    std::vector<std::string> undeclared;
    for (const auto& [name, v] : *args) {
      bool context = false;
      for (std::string_view c : kContextFields) context = context || name == c;
      if (!context && !fields.contains(name)) undeclared.push_back(tick(name));
    }
    if (!undeclared.empty()) problem = orvex_text::join(undeclared, ", ") + " not declared";
  }
  if (problem.empty()) return {};
  return std::unexpected(error::ApiError(error::code::invalid_args, m.id + "." + std::string(command) + " expected " +
                                                                        signature(declared_value) + ", got " +
                                                                        shown(given) + " (" + problem + ")"));
}

std::string signature(const std::optional<orvex_json::Value>& declared) {
  const orvex_json::Object* fields = declared ? declared->if_object() : nullptr;
  if (!fields || fields->empty()) return "{}";
  std::vector<std::string> parts;
  for (const auto& [name, type] : *fields) {
    std::string text = type.is_string() ? std::string(orvex_text::trim(type.as_string())) : "any";
    if (text.ends_with('?')) {
      text.pop_back();
      parts.push_back(name + "?: " + text);
    } else {
      parts.push_back(name + ": " + text);
    }
  }
  return "{ " + orvex_text::join(parts, ", ") + " }";
}

std::string package_code(std::string_view code) {
  static constexpr std::string_view kKept[] = {"not_found",          "forbidden",          "too_large",
                                               "invalid_args",       "state_corrupt",      "state_read_failed",
                                               "state_unavailable",  "state_write_failed", "state_durability_uncertain"};
  for (std::string_view k : kKept) {
    if (k == code) return std::string(k);
  }
  if (code == "denied") return "forbidden";
  return "app_error";
}

error::ApiError package_error(std::string_view package_id, std::optional<std::string_view> command,
                              std::string_view error_text) {
  std::string subject(package_id);
  if (command) {
    subject += '.';
    subject.append(*command);
  }
  std::string code = "app_error";
  std::string_view body = error_text;
  if (error_text.starts_with('\x01')) {
    const std::size_t second = error_text.find('\x01', 1);
    if (second != std::string_view::npos) {
      code = package_code(error_text.substr(1, second - 1));
      body = error_text.substr(second + 1);
    }
  }
  if (code == "app_error") return error::ApiError(code, subject + " threw: " + std::string(body));
  if (code == "forbidden") return error::ApiError(code, subject + " was refused: " + std::string(body));
  return error::ApiError(code, subject + ": " + std::string(body));
}

}  // namespace orvex_wm_types::manifest::args

namespace orvex_wm_types::package_path {

std::expected<std::variant<Root, std::string>, std::string> check(std::string_view path) {
  const std::string given = orvex_json::quoted(path);
  std::string_view p = orvex_text::trim(path);
  if (p.starts_with('/')) return std::unexpected("the package path " + given + " must be relative to the repository root");
  if (p.starts_with("./")) p.remove_prefix(2);
  while (p.ends_with('/')) p.remove_suffix(1);
  if (p.empty() || p == ".") return Root{};
  if (p.size() > 200)
    return std::unexpected("the package path is " + std::to_string(p.size()) + " characters; at most 200 are allowed");
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '/';
    if (!ok) {
      auto [cp, len] = orvex_json::decode_utf8_at(p, i);
      (void)len;
      return std::unexpected("the package path " + given + " has " + orvex_json::quoted_char(cp) +
                             "; use only letters, digits, '.', '_', '-' and '/'");
    }
    ++i;
  }
  std::string_view rest = p;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "." || seg == "..")
      return std::unexpected("the package path " + given + " has a " + orvex_json::quoted(seg) +
                             " segment; name the folder directly");
    if (seg.empty()) return std::unexpected("the package path " + given + " has an empty segment");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(p);
}

}  // namespace orvex_wm_types::package_path
