// Object members in key order, for the walks that ignore the order an object holds: canonical
// text and value equality.
#pragma once

#include <cstddef>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_json::detail {

using MemberList = std::vector<const Object::Member*>;

// Appends pointers to the object's members to `list`, sorted by the UTF-8 bytes of their keys (so
// by code point, a key that is a prefix of another first); members that share a key keep the
// order the object holds them in. Nothing is copied but the pointers. Callers keep one list for a
// whole walk: each object takes a stretch at the end and gives it back (resize) when done, so
// nested objects reuse its storage. Index the list rather than holding iterators into it.
void append_sorted_members(MemberList& list, const Object& o);

}  // namespace orvex_json::detail
