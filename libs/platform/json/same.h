// Equality of JSON values as values, not as texts: what records compare when they hold arbitrary
// JSON (a tool call's input and metadata).
#pragma once

#include "libs/platform/json/value.h"

namespace orvex_json {

// Whether two values are the same JSON value:
//   objects    the same set of keys with the same values, whatever order the members are held in;
//              a key held more than once counts with its last value, as reading keeps the last
//   arrays     the same length and the same elements in order
//   numbers    both integers of the same value or both floating-point numbers of the same value,
//              as classify_number sees them: 1 and 1.0 differ, 1.0 and 1.00 are equal, 1e2 and
//              100.0 are equal (both floats), -0 is a float equal to 0.0 but not to 0
//   strings    the same bytes; booleans and null by value
// Values of different kinds are never equal. (operator== on Value compares held text and order.)
bool same_json(const Value& a, const Value& b);

}  // namespace orvex_json
