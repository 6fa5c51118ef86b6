#include "libs/platform/json/canonical.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "libs/platform/json/number.h"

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

CanonicalSink::CanonicalSink(std::string& out, CanonicalScratch& scratch) : out_(out), s_(scratch) {
  s_.members.clear();
  s_.open.clear();
  s_.keys.clear();
}

void CanonicalSink::integer(std::int64_t i) {
  sep();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void CanonicalSink::unsigned_integer(std::uint64_t u) {
  sep();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

// A value holds a NaN or an infinity as null, and `write_double` writes them so.
void CanonicalSink::floating(double d) { sep(), write_double(out_, d); }

void CanonicalSink::string(std::string_view s) { sep(), write_string(out_, s); }

void CanonicalSink::value(const Value& v) {
  sep();
  append_canonical_json(out_, v);
}

void CanonicalSink::begin_object() {
  sep();
  out_ += '{';
  comma_ = false;
  s_.open.push_back(s_.members.size());
}

void CanonicalSink::key(std::string_view k) {
  sep();
  s_.members.push_back({s_.keys.size(), k.size(), out_.size()});
  s_.keys.append(k);
  write_string(out_, k);
  out_ += ':';
  comma_ = false;
}

void CanonicalSink::begin_array() {
  sep();
  out_ += '[';
  comma_ = false;
  s_.open.push_back(std::numeric_limits<std::size_t>::max());
}

void CanonicalSink::end_array() {
  s_.open.pop_back();
  out_ += ']';
  comma_ = true;
}

void CanonicalSink::end_object() {
  const std::size_t first = s_.open.back();
  s_.open.pop_back();
  const std::size_t count = s_.members.size() - first;
  const auto key_of = [&](std::size_t i) {
    const CanonicalScratch::Member& m = s_.members[first + i];
    return std::string_view(s_.keys).substr(m.key, m.key_size);
  };
  bool sorted = true;
  for (std::size_t i = 1; i < count && sorted; ++i) sorted = key_of(i - 1) <= key_of(i);
  if (!sorted) {
    // Sorted by key bytes, members that share a key in the order they came (as a value holds
    // them). The text is rewritten at the same length, so the enclosing object's offsets hold.
    s_.order.resize(count);
    for (std::size_t i = 0; i < count; ++i) s_.order[i] = i;
    std::sort(s_.order.begin(), s_.order.end(), [&](std::size_t a, std::size_t b) {
      const int c = key_of(a).compare(key_of(b));
      return c < 0 || (c == 0 && a < b);
    });
    const std::size_t base = s_.members[first].begin;
    s_.moved.assign(out_, base, std::string::npos);
    const auto text_of = [&](std::size_t i) {
      const std::size_t begin = s_.members[first + i].begin - base;
      // Each member but the last is followed by its comma.
      const std::size_t end = i + 1 < count ? s_.members[first + i + 1].begin - base - 1 : s_.moved.size();
      return std::string_view(s_.moved).substr(begin, end - begin);
    };
    out_.resize(base);
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) out_ += ',';
      out_ += text_of(s_.order[i]);
    }
  }
  if (count > 0) s_.keys.resize(s_.members[first].key);
  s_.members.resize(first);
  out_ += '}';
  comma_ = true;
}

std::string canonical_json(const Value& v) {
  std::string out;
  append_canonical_json(out, v);
  return out;
}

}  // namespace orvex_json
