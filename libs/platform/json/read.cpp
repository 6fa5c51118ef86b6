#include "libs/platform/json/read.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "libs/platform/json/number.h"
#include "libs/platform/json/utf8.h"

namespace orvex_json {

std::string Error::to_string() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

Position position_of(std::string_view text, std::size_t offset) noexcept {
  if (offset > text.size()) offset = text.size();
  Position pos{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = offset - line_start;
  return pos;
}

namespace {

// Marks are offsets plus one in 32 bits; a text beyond that simply loses its marks.
std::uint32_t mark_of(std::size_t offset) {
  return offset < std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(offset + 1)
                                                            : 0;
}

// Finds members by key hash once an object has grown past the size where scanning is cheaper.
class KeyIndex {
 public:
  static constexpr std::size_t kScanLimit = 16;

  // Returns the index of an earlier member with the same key as the last one, or npos; the last
  // member is then recorded.
  std::size_t find_or_add(const std::vector<Object::Member>& members) {
    const std::size_t last = members.size() - 1;
    const std::string& key = members[last].first;
    if (members.size() <= kScanLimit) {
      for (std::size_t i = 0; i < last; ++i) {
        if (members[i].first == key) return i;
      }
      return npos;
    }
    if (slots_.size() < members.size() * 2) rebuild(members, last);
    std::size_t h = hash(key);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) {
        slots_[s] = last + 1;
        return npos;
      }
      if (members[slots_[s] - 1].first == key) return slots_[s] - 1;
    }
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static std::size_t hash(const std::string& s) { return std::hash<std::string>{}(s); }
  void rebuild(const std::vector<Object::Member>& members, std::size_t count) {
    std::size_t size = 64;
    while (size < members.size() * 4) size *= 2;
    slots_.assign(size, 0);
    std::size_t mask = size - 1;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t s = hash(members[i].first) & mask;
      while (slots_[s] != 0) s = (s + 1) & mask;
      slots_[s] = i + 1;
    }
  }
  std::vector<std::size_t> slots_;  // member index + 1, 0 = empty
};

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

// Bytes a string may hold without a closer look: printable ASCII other than '"' and '\\'.
constexpr bool kPlain[256] = {
#define R16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    R16(false), R16(false),  // 0x00-0x1f control characters
    true, true, false, true, true, true, true, true, true, true, true, true, true, true, true, true,
    R16(true), R16(true),
    true, true, true, true, true, true, true, true, true, true, true, true, false, true, true, true,
    R16(true), R16(true),
    R16(false), R16(false), R16(false), R16(false), R16(false), R16(false), R16(false), R16(false),
#undef R16
};

// The parser. With `kBuild` it builds the value it reads; without, it only checks the text, with
// the same failures at the same places, and builds nothing.
template <bool kBuild>
class Reader {
 public:
  Reader(std::string_view text, const ReadOptions& options)
      : text_(text), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

  std::expected<Value, Error> run() {
    Value v;
    skip_ws();
    if (p_ == end_) {
      fail_peek(kEofValue);
    } else if (parse_value(v)) {
      skip_ws();
      if (p_ != end_) fail_peek("trailing characters");
    }
    if (failed_) return std::unexpected(std::move(error_));
    return v;
  }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(p_ - text_.data()); }

  // A failure found after consuming input up to the current point.
  bool fail(const char* message) { return fail_at(message, offset()); }
  // A failure about the byte at the current point (which counts as read).
  bool fail_peek(const char* message) {
    return fail_at(message, p_ < end_ ? offset() + 1 : offset());
  }
  bool fail_at(const char* message, std::size_t off) {
    if (!failed_) {
      failed_ = true;
      error_.message = message;
      error_.position = position_of(text_, off);
    }
    return false;
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool parse_value(Value& out) {
    const std::uint32_t mark = mark_of(offset());
    switch (*p_) {
      case 'n':
        if (!literal("null")) return false;
        if constexpr (kBuild) out = Value();
        break;
      case 't':
        if (!literal("true")) return false;
        if constexpr (kBuild) out = Value(true);
        break;
      case 'f':
        if (!literal("false")) return false;
        if constexpr (kBuild) out = Value(false);
        break;
      case '"': {
        ++p_;
        std::string s;
        if (!parse_string(s)) return false;
        if constexpr (kBuild) out = Value(std::move(s));
        break;
      }
      case '[':
        if (!parse_array(out)) return false;
        break;
      case '{':
        if (!parse_object(out)) return false;
        break;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          if (!parse_number(out)) return false;
          break;
        }
        return fail_peek("expected value");
    }
    if constexpr (kBuild) out.set_source_mark(mark);
    return true;
  }

  bool literal(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p_ == end_) return fail(kEofValue);
      char c = *p_++;
      if (c != word[i]) return fail("expected ident");
    }
    return true;
  }

  bool digits_follow(const char* at) {
    if (at < end_ && *at >= '0' && *at <= '9') return true;
    p_ = at;
    return fail_peek(at == end_ ? kEofValue : "invalid number");
  }

  bool parse_number(Value& out) {
    const char* start = p_;
    const char* q = p_;
    if (*q == '-') {
      ++q;
      if (q == end_) {
        p_ = q;
        return fail(kEofValue);
      }
      if (*q < '0' || *q > '9') {
        p_ = q + 1;
        return fail("invalid number");
      }
    }
    bool exact_integer = true;
    if (*q == '0') {
      ++q;
      if (q < end_ && *q >= '0' && *q <= '9') {
        p_ = q;
        return fail_peek("invalid number");
      }
    } else {
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    if (q < end_ && *q == '.') {
      exact_integer = false;
      ++q;
      if (!digits_follow(q)) return false;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      exact_integer = false;
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (!digits_follow(q)) return false;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    p_ = q;
    std::string_view text(start, static_cast<std::size_t>(q - start));
    // Every number must be representable as a finite double; long integers and exponents are
    // the only texts that can overflow.
    if ((!exact_integer || text.size() > 300) && std::isinf(number_to_double(text))) {
      return fail("number out of range");
    }
    if constexpr (kBuild) out = Value::number_unchecked(std::string(text));
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail(kEofString);
      int h = hex_value(*p_++);
      if (h < 0) return fail("invalid escape");
      out = out * 16 + static_cast<unsigned>(h);
    }
    return true;
  }

  // Skips whole 8-byte words of plain characters (no quotation mark, reverse solidus, control
  // character or non-ASCII byte), stopping at the first word that holds another; the byte loop
  // after it finds where. Long strings are mostly plain.
  void skip_plain_words() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    const auto has_zero = [&](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      const std::uint64_t special = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) |
                                    has_zero(w ^ (std::uint64_t{'"'} * kOnes)) |
                                    has_zero(w ^ (std::uint64_t{'\\'} * kOnes));
      if (special != 0) return;
      p_ += 8;
    }
  }

  // Reads the rest of a string whose opening quote is consumed.
  bool parse_string(std::string& s) {
    for (;;) {
      const char* run = p_;
      skip_plain_words();
      while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if constexpr (kBuild) s.append(run, p_);
      if (p_ == end_) return fail(kEofString);
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!parse_escape(s)) return false;
      } else if (c < 0x20) {
        ++p_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                             reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return fail_peek("invalid unicode code point");
        if constexpr (kBuild) s.append(p_, n);
        p_ += n;
      }
    }
  }

  bool parse_escape(std::string& s) {
    if (p_ == end_) return fail(kEofString);
    char e = *p_++;
    switch (e) {
      case '"': s += '"'; return true;
      case '\\': s += '\\'; return true;
      case '/': s += '/'; return true;
      case 'b': s += '\b'; return true;
      case 'f': s += '\f'; return true;
      case 'n': s += '\n'; return true;
      case 'r': s += '\r'; return true;
      case 't': s += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) return fail(kEofString);
      if (*p_ != '\\') {
        ++p_;
        return fail("unexpected end of hex escape");
      }
      ++p_;
      if (p_ == end_) return fail(kEofString);
      if (*p_ != 'u') {
        ++p_;
        return fail("unexpected end of hex escape");
      }
      ++p_;
      unsigned low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if constexpr (kBuild) append_utf8(s, cp);
    return true;
  }

  bool enter() {
    if (++depth_ >= options_.max_depth) return fail_peek("recursion limit exceeded");
    return true;
  }

  bool parse_array(Value& out) {
    if (!enter()) return false;
    ++p_;
    Array items;
    skip_ws();
    if (p_ == end_) return fail(kEofList);
    if (*p_ != ']') {
      for (;;) {
        if constexpr (kBuild) {
          items.emplace_back();
          if (!parse_value(items.back())) return false;
        } else if (!parse_value(out)) {
          return false;
        }
        skip_ws();
        if (p_ == end_) return fail(kEofList);
        if (*p_ == ']') break;
        if (*p_ != ',') return fail_peek("expected `,` or `]`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek(kEofValue);
        if (*p_ == ']') return fail_peek("trailing comma");
      }
    }
    ++p_;
    --depth_;
    if constexpr (kBuild) out = Value(std::move(items));
    return true;
  }

  bool parse_object(Value& out) {
    if (!enter()) return false;
    ++p_;
    Object obj;
    KeyIndex index;
    const bool merge = options_.duplicates == DuplicateKeys::LastWins;
    auto& members = obj.members();
    skip_ws();
    if (p_ == end_) return fail(kEofObject);
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return fail_peek("key must be a string");
        ++p_;
        std::string key;
        if (!parse_string(key)) return false;
        skip_ws();
        if (p_ == end_) return fail(kEofObject);
        if (*p_ != ':') return fail_peek("expected `:`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail(kEofValue);
        if constexpr (!kBuild) {
          if (!parse_value(out)) return false;
        } else {
          members.emplace_back(std::move(key), Value());
          if (!parse_value(members.back().second)) return false;
        }
        if (kBuild && merge) {
          std::size_t earlier = index.find_or_add(members);
          if (earlier != KeyIndex::npos) {
            members[earlier].second = std::move(members.back().second);
            members.pop_back();
          }
        }
        skip_ws();
        if (p_ == end_) return fail(kEofObject);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail_peek("expected `,` or `}`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek(kEofValue);
        if (*p_ == '}') return fail_peek("trailing comma");
      }
    }
    ++p_;
    --depth_;
    if constexpr (kBuild) out = Value(std::move(obj));
    return true;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  const ReadOptions& options_;
  std::size_t depth_ = 0;
  bool failed_ = false;
  Error error_;
};

}  // namespace

std::expected<Value, Error> read(std::string_view text, const ReadOptions& options) {
  return Reader<true>(text, options).run();
}

std::expected<void, Error> check(std::string_view text, const ReadOptions& options) {
  auto checked = Reader<false>(text, options).run();
  if (!checked) return std::unexpected(std::move(checked.error()));
  return {};
}

}  // namespace orvex_json
