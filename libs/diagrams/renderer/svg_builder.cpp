#include "libs/diagrams/renderer/svg_builder.h"

#include <array>

namespace orvex_diagrams_renderer {

namespace {

// The bytes that need a look: markup, control characters, and the lead byte of U+FFFE/U+FFFF.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = true;
  for (unsigned char b : {'&', '<', '>', '"'}) table[b] = true;
  table[0xEF] = true;
  return table;
}();

bool special(unsigned char byte) { return kSpecial[byte]; }

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text, bool quotes) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The run of bytes that stand as they are, appended at once.
    std::size_t run = i;
    while (run < text.size() && !special(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // What XML does not allow in a document at all (control characters other than tab and line
    // ends, U+FFFE and U+FFFF) would leave the picture unreadable: each becomes U+FFFD.
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += "\xEF\xBF\xBD";
    } else if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && quotes) {
      out += "&quot;";
    } else {
      out += c;
    }
    ++i;
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text, true);
  return out;
}

void SvgBuilder::pad() { buffer_.append(indent_ * 2, ' '); }

void SvgBuilder::start_tag(std::string_view name, std::span<const Attr> attributes, const AttrList* list,
                           bool padded) {
  if (padded) pad();
  buffer_ += '<';
  buffer_ += name;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const auto& [key, value] = attributes[i];
    buffer_ += ' ';
    buffer_ += key;
    buffer_ += "=\"";
    if (list != nullptr && list->plain(i)) {
      buffer_ += value;
    } else {
      append_xml_escaped(buffer_, value, true);
    }
    buffer_ += '"';
  }
}

void SvgBuilder::open_tag(std::string_view name, const AttrList& attributes) {
  start_tag(name, attributes.span(), &attributes);
  buffer_ += ">\n";
  ++indent_;
}

void SvgBuilder::self_closing(std::string_view name, const AttrList& attributes) {
  start_tag(name, attributes.span(), &attributes);
  buffer_ += "/>\n";
}

void SvgBuilder::open_tag(std::string_view name, std::span<const Attr> attributes) {
  start_tag(name, attributes);
  buffer_ += ">\n";
  ++indent_;
}

void SvgBuilder::close_tag(std::string_view name) {
  if (indent_ > 0) --indent_;
  pad();
  buffer_ += "</";
  buffer_ += name;
  buffer_ += ">\n";
}

void SvgBuilder::self_closing(std::string_view name, std::span<const Attr> attributes) {
  start_tag(name, attributes);
  buffer_ += "/>\n";
}

void SvgBuilder::open_line(std::string_view name, std::span<const Attr> attributes) {
  start_tag(name, attributes);
  buffer_ += '>';
}

void SvgBuilder::open_inline(std::string_view name, std::initializer_list<Attr> attributes) {
  start_tag(name, std::span<const Attr>(attributes.begin(), attributes.size()), nullptr, false);
  buffer_ += '>';
}

void SvgBuilder::close_inline(std::string_view name) {
  buffer_ += "</";
  buffer_ += name;
  buffer_ += '>';
}

void SvgBuilder::inline_text(std::string_view content) { append_xml_escaped(buffer_, content, false); }

void SvgBuilder::close_line(std::string_view name) {
  close_inline(name);
  buffer_ += '\n';
}

void SvgBuilder::text(std::string_view content) {
  pad();
  append_xml_escaped(buffer_, content, false);
  buffer_ += '\n';
}

}  // namespace orvex_diagrams_renderer
