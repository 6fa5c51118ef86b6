// The canonical text of a JSON value: the same bytes for values that differ only in the order of
// their objects' members. Stored content addresses and approval fingerprints hash this text, so
// every byte of its form is stored data and must not change.
//
// The form: no white space anywhere; object members sorted by the UTF-8 bytes of their keys (a
// key that is a prefix of another first); arrays in order; numbers as their held text, unchanged
// (1.0, 1e2 and -0 stay as written); null, true and false as themselves; strings as the compact
// writer writes them: the quotation mark and the backslash escaped, the control characters as
// \b \t \n \f \r or \u00 and two lower-case hex digits, every other byte (the solidus, the delete
// character, non-ASCII text) as it is. An object that holds a key more than once (only a
// program-built one can: reading keeps the last) has each of those members written, in the order
// held.
#pragma once

#include <string>

#include "libs/platform/json/value.h"

namespace orvex_json {

std::string canonical_json(const Value& v);

// Appends the canonical text to `out`.
void append_canonical_json(std::string& out, const Value& v);

}  // namespace orvex_json
