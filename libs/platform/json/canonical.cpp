#include "libs/platform/json/canonical.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "libs/platform/json/write.h"

namespace orvex_json {
namespace {

// One scratch list of member pointers serves the whole walk: each object sorts its members in a
// stretch at the end and gives the stretch back when done, so nested objects allocate nothing.
void emit(std::string& out, const Value& v, std::vector<const Object::Member*>& scratch) {
  switch (v.kind()) {
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        emit(out, item, scratch);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      const Object& o = v.as_object();
      const std::size_t start = scratch.size();
      for (const Object::Member& m : o) scratch.push_back(&m);
      // std::string_view compares with char_traits<char>, which orders bytes as unsigned values:
      // UTF-8 byte order, which is code point order.
      std::sort(scratch.begin() + static_cast<std::ptrdiff_t>(start), scratch.end(),
                [](const Object::Member* a, const Object::Member* b) {
                  return std::string_view(a->first) < std::string_view(b->first);
                });
      out += '{';
      for (std::size_t i = start; i < start + o.size(); ++i) {
        if (i != start) out += ',';
        const Object::Member* m = scratch[i];
        write_string(out, m->first);
        out += ':';
        emit(out, m->second, scratch);
      }
      out += '}';
      scratch.resize(start);
      return;
    }
    default: write_value(out, v);  // scalars: the compact form is already canonical
  }
}

}  // namespace

void append_canonical_json(std::string& out, const Value& v) {
  std::vector<const Object::Member*> scratch;
  emit(out, v, scratch);
}

std::string canonical_json(const Value& v) {
  std::string out;
  append_canonical_json(out, v);
  return out;
}

}  // namespace orvex_json
