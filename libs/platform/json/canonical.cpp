#include "libs/platform/json/canonical.h"

#include <algorithm>
#include <string_view>

#include "libs/platform/json/sorted_members.h"
#include "libs/platform/json/write.h"

namespace orvex_json {
namespace {

void emit(std::string& out, const Value& v, detail::MemberList& scratch) {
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
      detail::append_sorted_members(scratch, o);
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

namespace detail {

void append_sorted_members(MemberList& list, const Object& o) {
  const std::size_t start = list.size();
  for (const Object::Member& m : o) list.push_back(&m);
  // std::string_view compares with char_traits<char>, which orders bytes as unsigned values:
  // UTF-8 byte order, which is code point order. Members live in one vector, so their addresses
  // follow the held order and break ties between repeated keys without a stable sort's buffer.
  std::sort(list.begin() + static_cast<std::ptrdiff_t>(start), list.end(),
            [](const Object::Member* a, const Object::Member* b) {
              const int c = std::string_view(a->first).compare(b->first);
              return c < 0 || (c == 0 && a < b);
            });
}

}  // namespace detail

void append_canonical_json(std::string& out, const Value& v) {
  detail::MemberList scratch;
  emit(out, v, scratch);
}

std::string canonical_json(const Value& v) {
  std::string out;
  append_canonical_json(out, v);
  return out;
}

}  // namespace orvex_json
