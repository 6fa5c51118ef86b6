#include "libs/platform/html/parse.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "libs/platform/text/ascii.h"

namespace orvex_html {
namespace {

bool is_name_char(char c) {
  return c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// Elements that never hold others, or whose end tag the parser implies when the next one starts:
// neither nests without bound, so neither counts towards the depth.
bool does_not_nest(std::string_view name) {
  return one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                       "track", "wbr", "keygen", "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th",
                       "thead", "tbody", "tfoot", "rb", "rt", "rtc", "rp", "caption", "colgroup", "html", "head",
                       "body"});
}

// Elements whose content is text up to their end tag.
bool holds_raw_text(std::string_view name) {
  return one_of(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

// Where the end tag "</name" starts (any letter case) at or after `from`, or npos.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    if (orvex_text::ascii_iequal(html.substr(at + 2, name.size()), name)) return at;
  }
  return std::string_view::npos;
}

// The end of the tag whose name ends at `from`: just after its ">", or the text's end. Quotes count
// only around an attribute value, as the tokenizer reads them.
std::size_t tag_end(std::string_view html, std::size_t from) {
  std::size_t at = from;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return at + 1;
    ++at;
    if (c != '=') continue;
    while (at < html.size() && (html[at] == ' ' || html[at] == '\t' || html[at] == '\n' || html[at] == '\r')) ++at;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      if (close == std::string_view::npos) return html.size();
      at = close + 1;
    }
  }
  return html.size();
}

// The parse's memory: gumbo allocates through these, and all of it is released at once.
class Arena {
 public:
  static void* allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->take(size); }
  static void release(void*, void*) {}

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kAlign = alignof(std::max_align_t);

  void* take(std::size_t size) {
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > kBlock / 4) return blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(size)).get();
    if (left_ < size) {
      next_ = blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(kBlock)).get();
      left_ = kBlock;
    }
    void* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

bool is_text_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
      return true;
    default:
      return false;
  }
}

// How many blocks of text the element holds, counted to `enough`; blocks inside blocks count once.
std::size_t text_blocks(const GumboNode* node, std::size_t enough) {
  std::size_t count = 0;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty() && count < enough) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    const GumboVector* children = children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      if (is_text_block(child->v.element.tag)) {
        ++count;
      } else {
        stack.push_back(child);
      }
    }
  }
  return count;
}

// The tree as a browser without scripts shows it (Reading::without_scripts).
void show_without_scripts(GumboNode* root) {
  std::vector<GumboNode*> stack{root};
  while (!stack.empty()) {
    GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEMPLATE) {
      const GumboAttribute* mode = gumbo_get_attribute(&node->v.element.attributes, "shadowrootmode");
      if (mode == nullptr || mode->value == nullptr ||
          (!orvex_text::ascii_iequal(mode->value, "open") && !orvex_text::ascii_iequal(mode->value, "closed"))) {
        continue;  // an inert template: never shown
      }
      node->type = GUMBO_NODE_ELEMENT;
      node->v.element.tag = GUMBO_TAG_DIV;
    } else if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_NOSCRIPT && text_blocks(node, 2) >= 2) {
      node->v.element.tag = GUMBO_TAG_DIV;
    }
    const GumboVector* children = children_of(node);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      stack.push_back(static_cast<GumboNode*>(children->data[i]));
    }
  }
}

}  // namespace

std::optional<std::string> cap_depth(std::string_view html) {
  std::vector<std::string> open;  // kept elements, outermost first
  std::vector<std::string> cut;   // elements whose start tag was cut, outermost first
  std::size_t foreign = 0;        // open svg and math elements: there "/>" closes the element
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    const std::size_t start = at;
    if (html.substr(at, 4) == "<!--") {
      const std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    if (at + 1 < html.size() && (html[at + 1] == '!' || html[at + 1] == '?')) {
      at = tag_end(html, at + 2);
      continue;
    }
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    std::size_t name_at = at + (closing ? 2 : 1);
    if (name_at >= html.size() || !is_ascii_letter(html[name_at])) {
      at = name_at;
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < html.size() && is_name_char(html[name_end])) ++name_end;
    const std::string name = orvex_text::ascii_lower(html.substr(name_at, name_end - name_at));
    at = tag_end(html, name_end);
    if (closing) {
      if (!cut.empty() && cut.back() == name) {
        cut.pop_back();
        cuts.emplace_back(start, at);
        continue;
      }
      const auto match = std::ranges::find(open.rbegin(), open.rend(), name);
      if (match == open.rend()) continue;
      const auto keep = static_cast<std::size_t>(open.rend() - match) - 1;
      for (std::size_t i = keep; i < open.size(); ++i) {
        if (open[i] == "svg" || open[i] == "math") --foreign;
      }
      open.resize(keep);
      continue;
    }
    if (name == "plaintext") break;
    if (holds_raw_text(name)) {
      const std::size_t close = find_end_tag(html, at, name);
      if (close == std::string_view::npos) break;
      at = close;
      continue;
    }
    const bool self_closed = foreign > 0 && at >= 2 && html[at - 1] == '>' && html[at - 2] == '/';
    if (self_closed || does_not_nest(name)) continue;
    if (open.size() < kMaxDepth) {
      if (name == "svg" || name == "math") ++foreign;
      open.push_back(name);
    } else {
      cut.push_back(name);
      cuts.emplace_back(start, at);
    }
  }
  if (cuts.empty()) return std::nullopt;
  std::string out;
  out.reserve(html.size());
  std::size_t from = 0;
  for (const auto& [begin, end] : cuts) {
    out.append(html.substr(from, begin - from));
    from = end;
  }
  out.append(html.substr(from));
  return out;
}

struct Parsed::State {
  std::optional<std::string> capped;
  Arena arena;
  GumboOutput* output = nullptr;
};

Parsed::Parsed(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Parsed::Parsed(Parsed&&) noexcept = default;
Parsed& Parsed::operator=(Parsed&&) noexcept = default;
Parsed::~Parsed() = default;

const GumboNode* Parsed::document() const noexcept { return state_->output->document; }
const GumboNode* Parsed::root() const noexcept { return state_->output->root; }
bool Parsed::capped() const noexcept { return state_->capped.has_value(); }

Parsed parse(std::string_view html, Mode mode, Reading reading) {
  auto state = std::make_unique<Parsed::State>();
  state->capped = cap_depth(html);
  const std::string_view text = state->capped ? std::string_view(*state->capped) : html;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = &state->arena;
  options.max_errors = 0;
  if (mode == Mode::fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  state->output = gumbo_parse_with_options(&options, text.data(), text.size());
  if (reading == Reading::without_scripts) show_without_scripts(state->output->document);
  return Parsed(std::move(state));
}

const GumboVector* children_of(const GumboNode* node) noexcept {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

}  // namespace orvex_html
