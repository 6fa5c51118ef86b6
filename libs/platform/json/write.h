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

// Writes the compact text only while it stays within `bound` bytes: true when the whole text
// fit (a text of exactly the bound fits); false when it would have crossed the bound, in which case
// `out` holds an unfinished prefix that the caller discards.
bool write_value_within(std::string& out, const Value& v, std::size_t bound);

// The length in bytes of the compact text, without making it.
std::size_t compact_size(const Value& v);

// The length in bytes of `write_string`'s text of `s`, quotes and escapes included.
std::size_t string_size(std::string_view s);

// The pretty form: two spaces of indent per level, a newline after each member, ": " between key
// and value, empty arrays and objects as [] and {}.
void write_pretty(std::string& out, const Value& v);

std::string to_string(const Value& v);
std::string to_pretty_string(const Value& v);

// Replaces every U+2028 and U+2029 in JSON text with its escape ("\u2028", "\u2029"): valid inside
// JSON strings, they end a line to script engines older than ES2019 and to line-minded readers of
// a script on its way, so JSON that goes into a script passes through here.
void escape_line_separators(std::string& text);
// The compact text of a value, fit to stand in a script: `to_string` with the line separators
// escaped.
std::string to_script_text(const Value& v);

}  // namespace orvex_json
