#include "libs/platform/esbuild/packet.h"

#include <string>

namespace orvex_esbuild::packet {

namespace {

// Nesting deeper than this is refused: nothing the service answers comes close.
constexpr int kMostDepth = 64;

void put32(std::string& out, std::uint32_t n) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
}

void put_text(std::string& out, std::string_view text) {
  put32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

void put(std::string& out, const Value& value) {
  struct Visit {
    std::string& out;
    void operator()(std::nullptr_t) const { out.push_back(0); }
    void operator()(bool b) const {
      out.push_back(1);
      out.push_back(b ? 1 : 0);
    }
    void operator()(std::uint32_t n) const {
      out.push_back(2);
      put32(out, n);
    }
    void operator()(const std::string& s) const {
      out.push_back(3);
      put_text(out, s);
    }
    void operator()(const Bytes& b) const {
      out.push_back(4);
      put_text(out, b.data);
    }
    void operator()(const Array& items) const {
      out.push_back(5);
      put32(out, static_cast<std::uint32_t>(items.size()));
      for (const Value& item : items) put(out, item);
    }
    void operator()(const Object& entries) const {
      out.push_back(6);
      put32(out, static_cast<std::uint32_t>(entries.size()));
      for (const auto& [key, item] : entries) {
        put_text(out, key);
        put(out, item);
      }
    }
  };
  std::visit(Visit{out}, value.v);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return at_ == bytes_.size(); }

  std::expected<std::uint32_t, std::string> u32() {
    if (bytes_.size() - at_ < 4) return std::unexpected(std::string("the packet ends inside a number"));
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return n;
  }

  std::expected<std::string, std::string> text() {
    const auto size = u32();
    if (!size) return std::unexpected(size.error());
    if (bytes_.size() - at_ < *size) return std::unexpected(std::string("the packet ends inside a text"));
    std::string out(bytes_.substr(at_, *size));
    at_ += *size;
    return out;
  }

  std::expected<Value, std::string> value(int depth) {
    if (depth > kMostDepth) return std::unexpected(std::string("the packet nests too deep"));
    if (done()) return std::unexpected(std::string("the packet ends before a value"));
    const auto tag = static_cast<unsigned char>(bytes_[at_++]);
    switch (tag) {
      case 0:
        return Value();
      case 1:
        if (done()) return std::unexpected(std::string("the packet ends inside a boolean"));
        return Value(bytes_[at_++] != 0);
      case 2: {
        auto n = u32();
        if (!n) return std::unexpected(n.error());
        return Value(*n);
      }
      case 3:
      case 4: {
        auto body = text();
        if (!body) return std::unexpected(body.error());
        return tag == 3 ? Value(std::move(*body)) : Value(Bytes{std::move(*body)});
      }
      case 5: {
        const auto count = u32();
        if (!count) return std::unexpected(count.error());
        Array items;
        for (std::uint32_t i = 0; i < *count; ++i) {
          auto item = value(depth + 1);
          if (!item) return item;
          items.push_back(std::move(*item));
        }
        return Value(std::move(items));
      }
      case 6: {
        const auto count = u32();
        if (!count) return std::unexpected(count.error());
        Object entries;
        for (std::uint32_t i = 0; i < *count; ++i) {
          auto key = text();
          if (!key) return std::unexpected(key.error());
          auto item = value(depth + 1);
          if (!item) return item;
          entries.emplace_back(std::move(*key), std::move(*item));
        }
        return Value(std::move(entries));
      }
      default:
        return std::unexpected("the packet holds an unknown value tag " + std::to_string(tag));
    }
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

const Value* Value::find(std::string_view key) const {
  const auto* entries = std::get_if<Object>(&v);
  if (entries == nullptr) return nullptr;
  for (const auto& [name, item] : *entries) {
    if (name == key) return &item;
  }
  return nullptr;
}

const std::string* Value::text() const {
  if (const auto* s = std::get_if<std::string>(&v)) return s;
  if (const auto* b = std::get_if<Bytes>(&v)) return &b->data;
  return nullptr;
}

std::string encode(const Packet& packet) {
  std::string out(4, '\0');
  put32(out, (packet.id << 1) | (packet.is_request ? 0U : 1U));
  put(out, packet.value);
  const auto size = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
  return out;
}

std::expected<Packet, std::string> decode(std::string_view payload) {
  Reader reader(payload);
  const auto word = reader.u32();
  if (!word) return std::unexpected(word.error());
  auto value = reader.value(0);
  if (!value) return std::unexpected(value.error());
  if (!reader.done()) return std::unexpected(std::string("the packet has bytes after its value"));
  return Packet{.id = *word >> 1, .is_request = (*word & 1U) == 0, .value = std::move(*value)};
}

}  // namespace orvex_esbuild::packet
