// Reading back what the process-wide recorder filed, for the tests of the span API.
//
// Tests that go through the process-wide recorder give each trace its own id and each trace name
// its own text, so that they never depend on one another: the first traces of a name are always
// kept (as slow), and the line of a trace is found by its id.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/read.h"

namespace orvex_telemetry::trace::testing {

// The filed line of a trace, read back; null when it was not kept.
inline orvex_json::Value filed(std::string_view trace_id) {
  auto line = recorder::tracer().line(trace_id);
  if (line == nullptr) {
    ADD_FAILURE() << "no kept line for " << trace_id;
    return orvex_json::Value();
  }
  auto value = orvex_json::read(*line);
  if (!value) {
    ADD_FAILURE() << "unreadable line: " << *line;
    return orvex_json::Value();
  }
  return std::move(*value);
}

// The spans of a filed line other than the root span.
inline std::vector<orvex_json::Value> children(const orvex_json::Value& line) {
  std::vector<orvex_json::Value> out;
  const orvex_json::Value* spans = line.find("spans");
  if (spans == nullptr || !spans->is_array()) return out;
  const auto& all = spans->as_array();
  for (std::size_t i = 1; i < all.size(); ++i) out.push_back(all[i]);
  return out;
}

// The spans of a filed line with that name.
inline std::vector<orvex_json::Value> named(const orvex_json::Value& line, std::string_view name) {
  std::vector<orvex_json::Value> out;
  for (auto& s : children(line)) {
    const orvex_json::Value* n = s.find("name");
    if (n != nullptr && n->is_string() && n->as_string() == name) out.push_back(s);
  }
  return out;
}

inline std::string str(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string("<absent>");
}

inline double num(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* m = v.find(key);
  return m != nullptr && m->is_number() ? m->to_f64().value_or(-1) : -1;
}

inline std::string json(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* m = v.find(key);
  return m != nullptr ? orvex_json::to_string(*m) : std::string("<absent>");
}

}  // namespace orvex_telemetry::trace::testing
