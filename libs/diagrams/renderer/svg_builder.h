// The writer the diagram renderer produces its SVG text through: one element or text line per call,
// indented by two spaces per open element, attribute values and text escaped. It does not check
// that tags are balanced.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_diagrams_renderer {

using Attr = std::pair<std::string_view, std::string_view>;

// "&" first, then "<", ">" and the double quote; apostrophes stay. Characters XML does not allow
// (control characters but tab and line ends, U+FFFE, U+FFFF) become U+FFFD.
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text, bool quotes);

// The attributes of one element, in order, with the texts made for it kept alongside. It holds
// views into itself, so it stays where it was made.
class AttrList {
 public:
  static constexpr std::size_t kMax = 16;

  AttrList() = default;
  AttrList(const AttrList&) = delete;
  AttrList& operator=(const AttrList&) = delete;

  // A value that outlives the list (a literal, a caller's text).
  AttrList& view(std::string_view name, std::string_view value) {
    attrs_[count_++] = {name, value};
    return *this;
  }
  AttrList& own(std::string_view name, std::string value) {
    values_[count_] = std::move(value);
    attrs_[count_] = {name, values_[count_]};
    ++count_;
    return *this;
  }
  // Path data made here from numbers, command letters, commas and spaces: nothing in it needs
  // escaping, so the writer copies it as it stands.
  AttrList& path_data(std::string value) {
    plain_[count_] = true;
    return own("d", std::move(value));
  }
  AttrList& path_data_view(std::string_view value) {
    plain_[count_] = true;
    return view("d", value);
  }
  std::span<const Attr> span() const { return {attrs_.data(), count_}; }
  bool plain(std::size_t i) const { return plain_[i]; }

 private:
  std::array<std::string, kMax> values_;
  std::array<Attr, kMax> attrs_;
  std::array<bool, kMax> plain_{};
  std::size_t count_ = 0;
};

// Appends "name: value;" to an element's own style text, a space before it when the text has some.
inline void add_declaration(std::string& style, std::string_view name, std::string_view value) {
  if (!style.empty()) style += ' ';
  style.append(name).append(": ").append(value).append(";");
}

class SvgBuilder {
 public:
  explicit SvgBuilder(std::size_t capacity = 0) { buffer_.reserve(capacity); }

  void open_tag(std::string_view name, std::span<const Attr> attributes);
  void open_tag(std::string_view name, std::initializer_list<Attr> attributes) {
    open_tag(name, std::span<const Attr>(attributes.begin(), attributes.size()));
  }
  void close_tag(std::string_view name);
  void self_closing(std::string_view name, std::span<const Attr> attributes);
  void open_tag(std::string_view name, const AttrList& attributes);
  void self_closing(std::string_view name, const AttrList& attributes);
  void self_closing(std::string_view name, std::initializer_list<Attr> attributes) {
    self_closing(name, std::span<const Attr>(attributes.begin(), attributes.size()));
  }
  // The content on a line of its own, with "&", "<" and ">" escaped (double quotes kept).
  void text(std::string_view content);
  // Appended as it stands: no indentation, no escaping.
  void raw(std::string_view content) { buffer_ += content; }

  // An element whose content is one line written as given, for text whose spaces count: the
  // opening tag indented, then the content and inner elements with no line end or indentation
  // between them, then the closing tag and a line end.
  void open_line(std::string_view name, std::span<const Attr> attributes);
  void open_line(std::string_view name, std::initializer_list<Attr> attributes) {
    open_line(name, std::span<const Attr>(attributes.begin(), attributes.size()));
  }
  // Within such a line: an inner element opened or closed in place, and escaped content.
  void open_inline(std::string_view name, std::initializer_list<Attr> attributes);
  void close_inline(std::string_view name);
  void inline_text(std::string_view content);
  void close_line(std::string_view name);

  void reserve(std::size_t capacity) { buffer_.reserve(capacity); }
  const std::string& buffer() const { return buffer_; }
  std::string take() && { return std::move(buffer_); }
  std::size_t indent() const { return indent_; }

 private:
  void start_tag(std::string_view name, std::span<const Attr> attributes, const AttrList* list = nullptr,
                 bool padded = true);
  void pad();

  std::string buffer_;
  std::size_t indent_ = 0;
};

}  // namespace orvex_diagrams_renderer
