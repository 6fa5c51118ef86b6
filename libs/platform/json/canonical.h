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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_json {

std::string canonical_json(const Value& v);

// Appends the canonical text to `out`.
void append_canonical_json(std::string& out, const Value& v);

// The working lists of a `CanonicalSink`, kept by a caller that writes many values so their
// storage is reused from one to the next.
struct CanonicalScratch {
  struct Member {
    std::size_t key = 0;      // where the key's bytes start in `keys`
    std::size_t key_size = 0;
    std::size_t begin = 0;    // where the member's text (its quoted key) starts in the output
  };
  std::vector<Member> members;     // of every open object, innermost last
  std::vector<std::size_t> open;   // per open container: its first member's index, or npos for an array
  std::vector<std::size_t> order;  // a closing object's members, sorted
  std::string keys;                // the unescaped keys of `members`
  std::string moved;               // a closing object's members' text while it is rewritten
};

// A codec sink that appends the canonical text of what is encoded into it, byte for byte what
// `canonical_json(to_value(x))` gives, without building the value: members are written as they
// come and an object whose keys came out of order is rearranged in place when it closes.
class CanonicalSink {
 public:
  CanonicalSink(std::string& out, CanonicalScratch& scratch);

  void null() { sep(), out_ += "null"; }
  void boolean(bool b) { sep(), out_ += b ? "true" : "false"; }
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void floating(double d);
  void string(std::string_view s);
  void value(const Value& v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

 private:
  void sep() {
    if (comma_) out_ += ',';
    comma_ = true;
  }
  std::string& out_;
  CanonicalScratch& s_;
  bool comma_ = false;
};

}  // namespace orvex_json
