// Numbers as the SVG documents write them: the shortest text that reads back as the same double,
// never in exponent form.
#pragma once

#include <string>

#include "libs/platform/json/number.h"

namespace orvex_diagrams_renderer {

inline std::string num(double v) { return orvex_json::plain_double(v); }

// x "," y.
inline void append_pair(std::string& out, double x, double y) {
  out += num(x);
  out += ',';
  out += num(y);
}

}  // namespace orvex_diagrams_renderer
