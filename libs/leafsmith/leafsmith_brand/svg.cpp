#include "libs/leafsmith/leafsmith_brand/svg.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "libs/diagrams/ast/ast.h"
#include "libs/leafsmith/leafsmith_brand/policy.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace leafsmith_brand::svg {
namespace {

using policy::ElementAction;

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

BrandError rejected(std::string text) { return BrandError::svg_rejected(std::move(text)); }

// libxml2 is set up once per process and never torn down: the web views use the same library.
void init_libxml2() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The first error (not warning) the parser reports, kept by the reader's own handler so that
// nothing reaches stderr.
struct FirstError {
  bool seen = false;
  int code = 0;
  std::string message;
};

void keep_first_error(void* arg, xmlErrorPtr error) {
  auto* first = static_cast<FirstError*>(arg);
  if (first->seen || error == nullptr || error->level < XML_ERR_ERROR) return;
  first->seen = true;
  first->code = error->code;
  std::string_view message = error->message != nullptr ? std::string_view(error->message) : "parse error";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  first->message = message;
}

// For the length of one call, the errors libxml2 raises outside the reader's own handler (those
// of its encoding layer, for one) go to the same place, and none to stderr. The handlers are the
// calling thread's own, and are put back as they were.
void ignore_generic(void*, const char*, ...) {}

class ThreadErrorsTo {
 public:
  explicit ThreadErrorsTo(FirstError& error)
      : structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext),
        generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(&error, keep_first_error);
    xmlSetGenericErrorFunc(nullptr, ignore_generic);
  }
  ~ThreadErrorsTo() {
    xmlSetStructuredErrorFunc(structured_context_, structured_);
    xmlSetGenericErrorFunc(generic_context_, generic_);
  }
  ThreadErrorsTo(const ThreadErrorsTo&) = delete;
  ThreadErrorsTo& operator=(const ThreadErrorsTo&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
  xmlGenericErrorFunc generic_;
  void* generic_context_;
};

std::string parser_failure(const FirstError& error) {
  if (!error.seen) return "not well-formed XML: parse error";
  switch (error.code) {
    case XML_ERR_ATTRIBUTE_REDEFINED:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_LT_IN_ATTRIBUTE:
      return "bad attribute: " + error.message;
    default:
      return "not well-formed XML: " + error.message;
  }
}

std::string_view text_of(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding an XML declaration at the start names, or nothing.
std::optional<std::string_view> declared_encoding(std::string_view text) {
  if (text.size() < 6 || !text.starts_with("<?xml") || !xml_space(text[5])) return std::nullopt;
  const std::size_t end = text.find("?>");
  const std::string_view declaration = text.substr(0, end);
  const std::size_t word = declaration.find("encoding");
  if (word == std::string_view::npos) return std::nullopt;
  std::size_t at = word + 8;
  while (at < declaration.size() && xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  while (at < declaration.size() && xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return std::nullopt;
  const char quote = declaration[at];
  const std::size_t close = declaration.find(quote, at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return declaration.substr(at + 1, close - at - 1);
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// The root's width or height when it is a number above 0 (one trailing "px" allowed).
std::optional<double> root_size(std::string_view value) {
  std::string_view text = orvex_text::trim(value);
  if (text.ends_with("px")) text.remove_suffix(2);
  const std::optional<double> size = orvex_diagrams_ast::read_float(text);
  if (!size || !std::isfinite(*size) || *size <= 0) return std::nullopt;
  return size;
}

// The kept elements that draw something.
constexpr std::array<std::string_view, 9> kDrawn{"circle", "ellipse", "line", "path", "polygon",
                                                 "polyline", "rect", "text", "use"};
static_assert(orvex_text::strictly_sorted(kDrawn));

bool visible(std::string_view name) { return orvex_text::find_sorted(kDrawn, name) != nullptr; }

// The rule book's answer for a name, remembered for names met again. The parser keeps each
// distinct name once, so its address picks the slot; the slot holds the name's text too, and only
// an equal text takes its answer.
template <class T>
class ByName {
 public:
  template <class Decide>
  T get(std::string_view name, Decide&& decide) {
    Slot& slot = slots_[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % slots_.size()];
    if (!slot.filled || slot.name != name) {
      slot.name.assign(name);
      slot.value = decide(name);
      slot.filled = true;
    }
    return slot.value;
  }

 private:
  struct Slot {
    std::string name;
    T value{};
    bool filled = false;
  };
  std::array<Slot, 64> slots_{};
};

struct ElementRule {
  ElementAction action = ElementAction::Drop;
  bool drawn = false;
};

struct Attribute {
  std::string name;
  std::string value;
};

// The state of one pass.
class Walker {
 public:
  explicit Walker(xmlTextReaderPtr reader) : reader_(reader) {}

  std::optional<BrandError> open(std::string_view name, bool self_closing) {
    if (skip_depth_ > 0) {
      if (!self_closing) ++skip_depth_;
      return std::nullopt;
    }
    if (++element_count_ > kMaxElements || stack_.size() >= kMaxOpenElements) {
      return rejected("too many or too deeply nested elements");
    }
    if (done_) {
      record(RemovalKind::Element, name);
      if (!self_closing) skip_depth_ = 1;
      return std::nullopt;
    }
    if (!root_seen_) {
      if (name != "svg") return rejected("root element is <" + std::string(name) + ">, not <svg>");
      root_seen_ = true;
    }
    const bool root = name == "svg" && stack_.empty();
    const ElementRule rule = element_rules_.get(name, [](std::string_view n) {
      return ElementRule{policy::element_action(n), visible(n)};
    });
    const ElementAction action = rule.action;

    std::vector<Attribute>& kept = kept_;
    kept.clear();
    std::optional<double> width;
    std::optional<double> height;
    if (auto failed = read_attributes(name, root, kept, width, height)) return failed;

    if (root) {
      if (!view_box_) {
        if (!width || !height) return rejected("no viewBox, and no numeric width and height to derive one");
        view_box_ = "0 0 " + orvex_json::plain_double(*width) + " " + orvex_json::plain_double(*height);
      }
    }

    const bool has_href = std::ranges::any_of(kept, [](const Attribute& a) { return a.name == "href"; });
    if (style_buffer_ || (name == "use" && !has_href) || action == ElementAction::Drop) {
      record(RemovalKind::Element, name);
      if (!self_closing) skip_depth_ = 1;
      return std::nullopt;
    }
    if (action == ElementAction::Unwrap) {
      record(RemovalKind::Element, name);
      if (!self_closing) stack_.emplace_back();
      return std::nullopt;
    }
    if (rule.drawn) ++visible_count_;
    const bool style = name == "style";
    write_start(name, root, kept, self_closing && !style);
    if (style) {
      style_buffer_.emplace();
      if (self_closing) {
        close_style();
        if (stack_.empty()) done_ = true;
      } else {
        stack_.emplace_back(name);
      }
    } else if (self_closing) {
      if (stack_.empty()) done_ = true;
    } else {
      stack_.emplace_back(name);
    }
    return std::nullopt;
  }

  void close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    if (!stack_.empty()) {
      const std::string name = std::move(stack_.back());
      stack_.pop_back();
      if (name == "style") {
        close_style();
      } else if (!name.empty()) {
        out_ += "</";
        out_ += name;
        out_ += '>';
      }
    }
    if (stack_.empty() && root_seen_) done_ = true;
  }

  void text(std::string_view characters) {
    if (skip_depth_ > 0 || stack_.empty()) return;
    if (style_buffer_) {
      *style_buffer_ += characters;
      return;
    }
    append_escaped(out_, characters);
  }

  void entity(std::string_view name) {
    if (skip_depth_ == 0) record(RemovalKind::Entity, name);
  }

  void record(RemovalKind kind, std::string_view name) { ++removals_[{kind, std::string(name)}]; }

  std::expected<SanitisedSvg, BrandError> finish() {
    if (!root_seen_) return std::unexpected(rejected("no <svg> element"));
    if (!stack_.empty() || skip_depth_ > 0) return std::unexpected(rejected("not well-formed XML: unclosed elements"));
    if (visible_count_ == 0) return std::unexpected(rejected("nothing visible is left after sanitising"));
    SanitisedSvg result{std::move(out_), std::move(*view_box_), {}};
    result.removed.reserve(removals_.size());
    for (auto& [key, count] : removals_) result.removed.push_back({key.first, key.second, count});
    return result;
  }

  bool root_seen() const { return root_seen_; }

 private:
  // The attributes of the element the reader stands on, in document order: the kept ones into
  // `kept`, the root's size into `width` and `height`, the refused ones recorded.
  std::optional<BrandError> read_attributes(std::string_view element, bool root, std::vector<Attribute>& kept,
                                            std::optional<double>& width, std::optional<double>& height) {
    const bool style_element = element == "style";
    while (true) {
      const int moved = xmlTextReaderMoveToNextAttribute(reader_);
      if (moved == 0) break;
      if (moved < 0) return rejected("bad attribute: the attribute could not be read");
      const std::string_view name = text_of(xmlTextReaderConstName(reader_));
      if (name == "xmlns" || name.starts_with("xmlns:")) continue;
      // A value holding a reference to an entity other than the predefined ones cannot be
      // normalised. Its children say so; reading them through the reader would move it off the
      // attribute, from where it cannot go on to the next one. The value is not read at all, so
      // an entity expanding into a huge text is never built.
      const xmlNodePtr node = xmlTextReaderCurrentNode(reader_);
      bool unexpanded = false;
      if (node != nullptr && node->type == XML_ATTRIBUTE_NODE) {
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
          unexpanded = unexpanded || child->type == XML_ENTITY_REF_NODE;
        }
      }
      if (unexpanded) {
        record(RemovalKind::Entity, name);
        continue;
      }
      const std::string_view value = text_of(xmlTextReaderConstValue(reader_));
      if (root && name == "viewBox") {
        if (parse_view_box(value)) {
          view_box_ = std::string(value);
        } else {
          view_box_.reset();
        }
        continue;
      }
      if (root && (name == "width" || name == "height")) {
        (name == "width" ? width : height) = root_size(value);
        record(RemovalKind::RootSize, name);
        continue;
      }
      if (style_element) continue;
      if (!allowed_.get(name, policy::attribute_allowed) || !policy::value_is_safe(value)) {
        record(RemovalKind::Attribute, name);
        continue;
      }
      if (name == "id") {
        if (policy::identifier(value)) {
          kept.push_back({std::string(name), std::string(value)});
        } else {
          record(RemovalKind::Attribute, name);
        }
      } else if (name == "href" || name == "xlink:href") {
        const bool referring = element == "use" || element == "linearGradient" || element == "radialGradient";
        if (referring && policy::local_ref(value)) {
          kept.push_back({"href", std::string(orvex_text::trim(value))});
        } else {
          record(RemovalKind::Attribute, name);
        }
      } else if (name == "style") {
        policy::Cleaned cleaned = policy::clean_declarations(value);
        for (const std::string& item : cleaned.dropped) record(RemovalKind::Style, item);
        if (!cleaned.text.empty()) kept.push_back({std::string(name), std::move(cleaned.text)});
      } else {
        kept.push_back({std::string(name), std::string(value)});
      }
    }
    xmlTextReaderMoveToElement(reader_);
    return std::nullopt;
  }

  void write_start(std::string_view name, bool root, const std::vector<Attribute>& kept, bool self_closed) {
    out_ += '<';
    out_ += name;
    if (root) {
      out_ += " xmlns=\"";
      out_ += kSvgNamespace;
      out_ += "\" viewBox=\"";
      append_escaped(out_, *view_box_);
      out_ += '"';
    }
    for (const Attribute& attribute : kept) {
      out_ += ' ';
      out_ += attribute.name;
      out_ += "=\"";
      append_escaped(out_, attribute.value);
      out_ += '"';
    }
    out_ += self_closed ? "/>" : ">";
  }

  void close_style() {
    const std::string sheet = std::move(*style_buffer_);
    style_buffer_.reset();
    policy::Cleaned cleaned = policy::clean_stylesheet(sheet);
    for (const std::string& item : cleaned.dropped) record(RemovalKind::Style, item);
    // Escaped like any text: a kept value may hold an ampersand or "]]>", which unescaped would
    // leave the output ill-formed; a reader decodes the escapes back to the same sheet.
    append_escaped(out_, cleaned.text);
    out_ += "</style>";
  }

  xmlTextReaderPtr reader_;
  std::string out_;
  std::vector<std::string> stack_;  // an empty name: an unwrapped element
  std::optional<std::string> view_box_;
  std::optional<std::string> style_buffer_;
  std::vector<Attribute> kept_;  // the current element's, reused from element to element
  ByName<ElementRule> element_rules_;
  ByName<bool> allowed_;
  std::map<std::pair<RemovalKind, std::string>, std::uint64_t> removals_;
  std::uint64_t skip_depth_ = 0;
  std::uint64_t element_count_ = 0;
  std::uint64_t visible_count_ = 0;
  bool root_seen_ = false;
  bool done_ = false;
};

// Whether a parser error means the input held no element at all. Past the end of the prolog the
// parser reports both input without an element and content after the root's end as the same
// error; the document it built tells them apart. Taking the document makes it ours to free, once
// the reader is gone.
struct FreeDoc {
  void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
using Doc = std::unique_ptr<xmlDoc, FreeDoc>;

bool no_root_element(xmlTextReaderPtr reader, int code, Doc& taken) {
  if (code == XML_ERR_DOCUMENT_EMPTY) return true;
  if (code != XML_ERR_DOCUMENT_END) return false;
  taken.reset(xmlTextReaderCurrentDoc(reader));
  return taken == nullptr || xmlDocGetRootElement(taken.get()) == nullptr;
}

struct FreeReader {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

std::expected<SanitisedSvg, BrandError> run(std::string_view text) {
  if (text.size() > kMaxSvgBytes) {
    return std::unexpected(rejected("larger than " + std::to_string(kMaxSvgBytes) + " bytes"));
  }
  // The bytes are kept as given and a viewer decodes them by their declaration: it must read the
  // same UTF-8 text that was checked here.
  if (const auto encoding = declared_encoding(text); encoding && !orvex_text::ascii_iequal(*encoding, "UTF-8")) {
    return std::unexpected(rejected("SVG must be UTF-8"));
  }
  if (orvex_text::trim(text).empty()) return std::unexpected(rejected("no <svg> element"));

  init_libxml2();
  FirstError error;
  const ThreadErrorsTo errors_to(error);
  // No network, no entity expansion, no DTD loading or validation, no XInclude, the default size
  // limits; the text is UTF-8 whatever a declaration says.
  Doc taken;  // declared before the reader, so freed after it
  std::unique_ptr<xmlTextReader, FreeReader> reader(xmlReaderForMemory(
      text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_IGNORE_ENC));
  if (!reader) return std::unexpected(rejected("not well-formed XML: the parser could not start"));
  xmlTextReaderSetStructuredErrorHandler(reader.get(), keep_first_error, &error);

  Walker walker(reader.get());
  while (true) {
    const int read = xmlTextReaderRead(reader.get());
    if (read < 0 || error.seen) {
      // Input that ends without any element (comments alone, text alone) has no root to read.
      if (error.seen && !walker.root_seen() && no_root_element(reader.get(), error.code, taken)) {
        return std::unexpected(rejected("no <svg> element"));
      }
      return std::unexpected(rejected(parser_failure(error)));
    }
    if (read == 0) break;
    switch (xmlTextReaderNodeType(reader.get())) {
      case XML_READER_TYPE_ELEMENT: {
        // The name stays where the reader keeps it until the next node.
        const std::string_view name = text_of(xmlTextReaderConstName(reader.get()));
        const bool self_closing = xmlTextReaderIsEmptyElement(reader.get()) == 1;
        if (auto failed = walker.open(name, self_closing)) return std::unexpected(std::move(*failed));
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        walker.close();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        walker.text(text_of(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        walker.entity(text_of(xmlTextReaderConstName(reader.get())));
        break;
      case XML_READER_TYPE_PROCESSING_INSTRUCTION:
        walker.record(RemovalKind::ProcessingInstruction, "?");
        break;
      case XML_READER_TYPE_DOCUMENT_TYPE:
        walker.record(RemovalKind::Doctype, "DOCTYPE");
        break;
      default:  // comments and the rest: nothing
        break;
    }
  }
  return walker.finish();
}

}  // namespace

std::optional<std::array<double, 4>> parse_view_box(std::string_view text) {
  std::array<double, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  std::size_t at = 0;
  const auto piece = [&](std::size_t end) {
    if (end == start) return true;
    if (count == 4) return false;
    const std::optional<double> number = orvex_diagrams_ast::read_float(text.substr(start, end - start));
    if (!number || !std::isfinite(*number)) return false;
    numbers[count++] = *number;
    return true;
  };
  while (at < text.size()) {
    const auto [c, length] = orvex_json::decode_utf8_at(text, at);
    if (c == ',' || orvex_text::is_white_space(c)) {
      if (!piece(at)) return std::nullopt;
      start = at + length;
    }
    at += length;
  }
  if (!piece(text.size()) || count != 4 || numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
  return numbers;
}

std::expected<SanitisedSvg, BrandError> sanitize_svg_bytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!orvex_json::valid_utf8(bytes)) return std::unexpected(rejected("SVG must be UTF-8"));
  return run(bytes);
}

}  // namespace leafsmith_brand::svg
