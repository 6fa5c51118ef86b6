// Reading and writing a text as typed records beside reading and writing it as a plain JSON value,
// each writer into a string reserved to the text's size.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "libs/platform/json/json.h"

namespace orvex_bench {

template <class T>
void typed_round_trip(const std::string& text) {
  auto read = orvex_json::from_text<T>(text);
  std::string out;
  out.reserve(text.size());
  orvex_json::write(out, *read);
  benchmark::DoNotOptimize(out);
}

inline void plain_round_trip(const std::string& text) {
  auto read = orvex_json::read(text);
  std::string out;
  out.reserve(text.size());
  orvex_json::write_value(out, *read);
  benchmark::DoNotOptimize(out);
}

}  // namespace orvex_bench
