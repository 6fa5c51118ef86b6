#include "libs/platform/json/same.h"

#include <string_view>

#include "libs/platform/json/number.h"
#include "libs/platform/json/sorted_members.h"

namespace orvex_json {
namespace {

bool same_number(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const NumberClass x = classify_number(a);
  const NumberClass y = classify_number(b);
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case NumberClass::Unsigned: return x.u == y.u;
    case NumberClass::Signed: return x.i == y.i;
    case NumberClass::Float: return x.f == y.f;
  }
  return false;
}

// Sorts the object's members into a stretch at the end of the list and drops all but the last of
// each repeated key; answers how many are left.
std::size_t append_distinct_members(detail::MemberList& list, const Object& o) {
  const std::size_t start = list.size();
  detail::append_sorted_members(list, o);
  std::size_t kept = start;
  for (std::size_t i = start; i < list.size(); ++i) {
    if (kept > start && list[kept - 1]->first == list[i]->first) {
      list[kept - 1] = list[i];  // later in the held order: it wins
    } else {
      list[kept++] = list[i];
    }
  }
  list.resize(kept);
  return kept - start;
}

bool same(const Value& a, const Value& b, detail::MemberList& scratch) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Number: return same_number(a.number_text(), b.number_text());
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same(x[i], y[i], scratch)) return false;
      }
      return true;
    }
    case Kind::Object: {
      const std::size_t at_a = scratch.size();
      const std::size_t n = append_distinct_members(scratch, a.as_object());
      const std::size_t at_b = scratch.size();
      bool equal = append_distinct_members(scratch, b.as_object()) == n;
      for (std::size_t i = 0; equal && i < n; ++i) {
        const Object::Member* x = scratch[at_a + i];
        const Object::Member* y = scratch[at_b + i];
        equal = x->first == y->first && same(x->second, y->second, scratch);
      }
      scratch.resize(at_a);
      return equal;
    }
  }
  return false;
}

}  // namespace

bool same_json(const Value& a, const Value& b) {
  detail::MemberList scratch;
  return same(a, b, scratch);
}

}  // namespace orvex_json
