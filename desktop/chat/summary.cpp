#include "desktop/chat/summary.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "desktop/wm-types/answer.h"
#include "libs/platform/json/write.h"

namespace orvex_chat::jobs::summary {

using orvex_json::Array;
using orvex_json::Kind;
using orvex_json::Object;
using orvex_json::Value;

Value operation(const Value& record, std::size_t max_identifiers) {
  const Value* command = record.find("command");
  const Value* ok = record.find("ok");
  Object out;
  out.push_back("command", command != nullptr ? *command : Value());
  out.push_back("ok", ok != nullptr ? *ok : Value(false));
  if (const Value* ids = record.find("identifiers"); ids != nullptr && ids->is_array() && !ids->as_array().empty()) {
    const Array& all = ids->as_array();
    const std::size_t n = std::min(all.size(), max_identifiers);
    out.push_back("identifiers", Array(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  return out;
}

Array operations(std::span<const Value> records) {
  Array out;
  out.reserve(records.size());
  for (const Value& record : records) out.push_back(operation(record, std::numeric_limits<std::size_t>::max()));
  return out;
}

Value shape(const Value& v) {
  Object out;
  switch (v.kind()) {
    case Kind::Null: out.push_back("type", "null"); break;
    case Kind::Bool: out.push_back("type", "boolean"); break;
    case Kind::Number: out.push_back("type", "number"); break;
    case Kind::String:
      out.push_back("type", "string");
      out.push_back("chars", orvex_wm_types::body::char_count(v.as_string()));
      break;
    case Kind::Array:
      out.push_back("type", "array");
      out.push_back("length", v.as_array().size());
      break;
    case Kind::Object: {
      const Object& o = v.as_object();
      out.push_back("type", "object");
      Array keys;
      Object lengths;
      for (const auto& [key, member] : o) {
        if (keys.size() < kShapeKeys) keys.emplace_back(key);
        if (member.is_array() && lengths.size() < kShapeKeys) lengths.push_back(key, member.as_array().size());
        if (keys.size() == kShapeKeys && lengths.size() == kShapeKeys) break;
      }
      out.push_back("keys", std::move(keys));
      if (o.size() > kShapeKeys) out.push_back("keysOmitted", o.size() - kShapeKeys);
      if (!lengths.empty()) out.push_back("lengths", std::move(lengths));
      break;
    }
  }
  return out;
}

Value summary(const Value& v, std::string_view retrieve) {
  Object out;
  out.push_back("truncated", true);
  out.push_back("retrieve", retrieve);
  out.push_back("shape", shape(v));
  auto references = orvex_wm_types::receipt::references(v, kSummaryReferences);
  if (!references.empty()) out.push_back("identifiers", Array(std::move(references)));
  return out;
}

Value prune(const Value& v, std::size_t items, std::size_t chars, std::size_t depth) {
  if (depth > kPruneDepth) return shape(v);
  switch (v.kind()) {
    case Kind::String: return orvex_wm_types::receipt::bounded(v.as_string(), chars);
    case Kind::Array: {
      const Array& a = v.as_array();
      const std::size_t kept = std::min(a.size(), items);
      Array out;
      out.reserve(kept + (a.size() > kept ? 1 : 0));
      for (std::size_t i = 0; i < kept; ++i) out.push_back(prune(a[i], items, chars, depth + 1));
      if (a.size() > kept) out.emplace_back("… " + std::to_string(a.size() - kept) + " more items not shown");
      return out;
    }
    case Kind::Object: {
      Object out;
      out.reserve(v.as_object().size());
      for (const auto& [key, member] : v.as_object()) out.push_back(key, prune(member, items, chars, depth + 1));
      return out;
    }
    default: return v;
  }
}

std::optional<Value> fit(const Value& v, std::size_t max_bytes) {
  for (const Level& level : kLevels) {
    Value pruned = prune(v, level.items, level.chars, 0);
    if (orvex_json::to_pretty_string(pruned).size() <= max_bytes) return pruned;
  }
  return std::nullopt;
}

}  // namespace orvex_chat::jobs::summary
