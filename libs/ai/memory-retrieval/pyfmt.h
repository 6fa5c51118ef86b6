// JSON values printed exactly as Python's json.dumps, str and repr print them: Python's float
// notation, ASCII-only JSON escapes with surrogate pairs, ", " and ": " separators, True/False/None
// and the quoting of strings inside lists and dicts; and floats rounded as Python's round(x, n).
// What a model reads of the memory (prompt payloads, listings, scores, tool answers) goes through
// here. Not the JSON writer of the tree: its float form, escapes and separators differ.
//
// Integers are the 64-bit integers of the value (a longer integer text is read as a float).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace memory_retrieval::pyfmt {

// json.dumps(value), or json.dumps(value, indent=width) when `indent` is set.
std::string json_dumps(const orvex_json::Value& value, bool indent = false, std::size_t width = 2);
// The same text for a value nested at `depth` (0 at the top), appended.
void write_json(std::string& out, const orvex_json::Value& value, bool indent, std::size_t width, std::size_t depth);
// The text as a JSON string literal, ASCII only.
void push_json_string(std::string& out, std::string_view text);
// Python's text of a JSON number.
std::string number_text(const orvex_json::Value& number);
// repr(x).
std::string float_repr(double x);
// round(x, decimals); at most 65535 decimals.
double round_to(std::uint16_t decimals, double x);
// str(value).
std::string py_str(const orvex_json::Value& value);
// repr(value), appended.
void write_repr(std::string& out, const orvex_json::Value& value);

}  // namespace memory_retrieval::pyfmt
