#include "libs/platform/http/media_type.h"

#include <cstddef>

#include "libs/platform/http/client.h"
#include "libs/platform/text/ascii.h"

namespace orvex_http {
namespace {

bool is_token_char(char c) { return is_token(std::string_view(&c, 1)); }
bool is_ows(char c) { return c == ' ' || c == '\t'; }
// qdtext and the second byte of a quoted-pair: HTAB, SP, visible ASCII and obs-text, less the
// quotation mark and the backslash for qdtext.
bool is_text_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '\t' || c == ' ' || (u >= 0x21 && u != 0x7f);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }
  std::size_t at() const { return at_; }
  void skip_ows() {
    while (!done() && is_ows(peek())) ++at_;
  }
  std::string_view token() {
    const std::size_t from = at_;
    while (!done() && is_token_char(peek())) ++at_;
    return text_.substr(from, at_ - from);
  }
  bool take(char c) {
    if (done() || peek() != c) return false;
    ++at_;
    return true;
  }
  // After the opening quotation mark: the unquoted value, or none when it does not close.
  std::expected<std::string, std::string> quoted() {
    std::string out;
    while (!done()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (done() || !is_text_char(peek())) return std::unexpected("a backslash in a quoted value escapes nothing");
        out.push_back(text_[at_++]);
        continue;
      }
      if (!is_text_char(c)) return std::unexpected("a quoted value holds a control character");
      out.push_back(c);
    }
    return std::unexpected("a quoted value is not closed");
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::string unexpected_at(const Reader& r) {
  return "unexpected character at position " + std::to_string(r.at() + 1);
}

}  // namespace

std::expected<MediaType, std::string> parse_media_type(std::string_view text) {
  if (text.empty()) return std::unexpected("it is empty");
  Reader r(text);
  MediaType out;
  const std::string_view type = r.token();
  if (type.empty()) return std::unexpected("the type is missing");
  if (!r.take('/')) return std::unexpected(r.done() ? "the \"/\" and the subtype are missing" : unexpected_at(r));
  const std::string_view subtype = r.token();
  if (subtype.empty()) return std::unexpected("the subtype is missing");
  out.type = orvex_text::ascii_lower(type);
  out.subtype = orvex_text::ascii_lower(subtype);
  for (;;) {
    r.skip_ows();
    if (r.done()) return out;
    if (!r.take(';')) return std::unexpected(unexpected_at(r));
    r.skip_ows();
    if (r.done()) return out;
    if (r.peek() == ';') continue;  // an empty parameter
    const std::string_view name = r.token();
    if (name.empty()) return std::unexpected(unexpected_at(r));
    if (!r.take('=')) return std::unexpected("the parameter " + std::string(name) + " has no value");
    std::string value;
    if (r.take('"')) {
      auto quoted = r.quoted();
      if (!quoted) return std::unexpected(quoted.error());
      value = std::move(*quoted);
    } else {
      const std::string_view token = r.token();
      if (token.empty()) return std::unexpected("the parameter " + std::string(name) + " has no value");
      value = token;
    }
    out.parameters.emplace_back(orvex_text::ascii_lower(name), std::move(value));
  }
}

std::string visible_header_value(std::optional<std::string_view> value) {
  if (!value) return {};
  for (const char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 0x20 || u > 0x7e)) return {};
  }
  return std::string(*value);
}

}  // namespace orvex_http
