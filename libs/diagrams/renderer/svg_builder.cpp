#include "libs/diagrams/renderer/svg_builder.h"

namespace orvex_diagrams_renderer {

void append_xml_escaped(std::string& out, std::string_view text, bool quotes) {
  for (char c : text) {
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
