#include "libs/diagrams/renderer/svg_builder.h"

namespace orvex_diagrams_renderer {

void append_xml_escaped(std::string& out, std::string_view text, bool quotes) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // What XML does not allow in a document at all (control characters other than tab and line
    // ends, U+FFFE and U+FFFF) would leave the picture unreadable: each becomes U+FFFD.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      out += "\xEF\xBF\xBD";
      i += 2;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quotes) {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text, true);
  return out;
}

void SvgBuilder::pad() { buffer_.append(indent_ * 2, ' '); }

void SvgBuilder::start_tag(std::string_view name, std::span<const Attr> attributes) {
  pad();
  buffer_ += '<';
  buffer_ += name;
  for (const auto& [key, value] : attributes) {
    buffer_ += ' ';
    buffer_ += key;
    buffer_ += "=\"";
    append_xml_escaped(buffer_, value, true);
    buffer_ += '"';
  }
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

void SvgBuilder::text(std::string_view content) {
  pad();
  append_xml_escaped(buffer_, content, false);
  buffer_ += '\n';
}

}  // namespace orvex_diagrams_renderer
