// Writing JSON values: the compact form every record and message uses, and a pretty form for
// files people read.
#pragma once

#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_json {

// Appends a JSON string: the quotation mark, the reverse solidus and the control characters are
// escaped (\n \r \t \b \f, otherwise \u00 and two lower-case hex digits); everything else,
// "/" and non-ASCII characters included, is written unchanged.
void write_string(std::string& out, std::string_view s);

// Appends the compact text of a value: no white space, object members in the order held,
// numbers as their text.
void write_value(std::string& out, const Value& v);

// The pretty form: two spaces of indent per level, a newline after each member, ": " between key
// and value, empty arrays and objects as [] and {}.
void write_pretty(std::string& out, const Value& v);

std::string to_string(const Value& v);
std::string to_pretty_string(const Value& v);

}  // namespace orvex_json
