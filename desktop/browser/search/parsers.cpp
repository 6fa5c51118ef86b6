#include "desktop/browser/search/parsers.h"

#include <algorithm>
#include <array>
#include <optional>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_browser::search {

namespace {

constexpr std::string_view kLink = "class='result-link'";
constexpr std::string_view kSnippet = "class='result-snippet'";
constexpr std::size_t npos = std::string_view::npos;

// The first occurrence of a needle at or after a position, remembering its last answer: the page
// is read front to back, so each search picks up where the last one stopped and a page of many
// markers without their closing text is still read in one pass per needle.
class Finder {
 public:
  Finder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  std::size_t find(std::size_t from) {
    if (!(asked_ && from >= from_ && from <= found_)) {
      from_ = from;
      found_ = text_.find(needle_, from);
      asked_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool asked_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = npos;  // npos is larger than any position, so it stays the answer
};

// ASCII bytes that are not white space (every byte of 0x80 and above is false: those need decoding).
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[b] = b != ' ' && (b < 0x09 || b > 0x0D);
  return table;
}();


std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (at != npos) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
    at = text.find(from, start);
  }
  out.append(text, start);
  return out;
}

// Where the first white space or ">" is, or the end.
std::size_t unquoted_end(std::string_view value) {
  std::size_t at = 0;
  while (at < value.size()) {
    if (value[at] == '>') return at;
    auto [c, len] = orvex_json::decode_utf8_at(value, at);
    if (orvex_text::is_white_space(c)) return at;
    at += len;
  }
  return at;
}

// The address of a result link's tag: its href, through DuckDuckGo's redirect, when it is an http
// or https address ("//" taken as https).
std::optional<std::string> link_url(std::string_view tag) {
  const std::size_t href = tag.find("href=");
  if (href == npos) return std::nullopt;
  std::string_view value = tag.substr(href + 5);
  if (value.empty()) return std::nullopt;
  if (value.front() == '"' || value.front() == '\'') {
    const std::size_t close = value.find(value.front(), 1);
    if (close == npos) return std::nullopt;
    value = value.substr(1, close - 1);
  } else {
    value = value.substr(0, unquoted_end(value));
  }

  std::string url;
  if (const std::size_t uddg = value.find("uddg="); uddg != npos) {
    std::string_view encoded = value.substr(uddg + 5);
    encoded = encoded.substr(0, encoded.find('&'));
    url = orvex_url::form_decode(encoded);
  } else {
    url = replace_all(std::string(value), "&amp;", "&");
  }

  const std::string_view trimmed = orvex_text::trim(url);
  if (trimmed.size() < 2) return std::nullopt;
  if (trimmed.starts_with("//")) return "https:" + std::string(trimmed);
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
  return std::nullopt;
}

std::string text_at(const orvex_json::Value& element, std::string_view key) {
  const std::string* text = element.string_at(key);
  return text != nullptr ? *text : std::string();
}

std::vector<SearchResult> read_list(const orvex_json::Value* list, std::size_t limit, std::string_view snippet_key) {
  std::vector<SearchResult> out;
  const orvex_json::Array* items = list != nullptr ? list->if_array() : nullptr;
  if (items == nullptr) return out;
  const std::size_t count = std::min(limit, items->size());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const orvex_json::Value& element = (*items)[i];
    out.push_back({text_at(element, "title"), text_at(element, "url"), text_at(element, snippet_key)});
  }
  return out;
}

}  // namespace

std::vector<SearchResult> parse_duckduckgo(std::string_view page, std::size_t limit) {
  std::vector<SearchResult> out;
  if (limit == 0) return out;
  Finder links(page, kLink);
  Finder tag_ends(page, ">");
  Finder anchor_ends(page, "</a>");
  Finder snippets(page, kSnippet);
  Finder snippet_starts(page, ">");
  Finder cell_ends(page, "</td>");

  std::size_t rest = 0;  // where the rest of the page begins
  while (out.size() < limit) {
    const std::size_t marker = links.find(rest);
    if (marker == npos) break;
    const std::size_t marker_end = marker + kLink.size();

    const std::string_view before = page.substr(rest, marker - rest);
    const std::size_t open = before.rfind("<a ");
    std::optional<std::string> url = link_url(open == npos ? before : before.substr(open));

    // A result without an address is skipped, so its title and snippet are not read: a page of
    // many such links costs one pass, not one per link.
    rest = marker_end;
    const std::size_t gt = tag_ends.find(rest);
    if (gt != npos) rest = gt + 1;
    if (!url) continue;

    std::string title;
    if (gt != npos) {
      if (const std::size_t close = anchor_ends.find(rest); close != npos) {
        title = strip_tags(page.substr(rest, close - rest));
      }
    }

    // The snippet cell counts only when it comes before the next result's link: a result without
    // one must not take the next result's.
    std::string snippet;
    const std::size_t found = snippets.find(rest);
    const std::size_t next_link = links.find(rest);
    if (found != npos && (next_link == npos || found < next_link + kLink.size())) {
      const std::size_t start = snippet_starts.find(found + kSnippet.size());
      if (start != npos) {
        if (const std::size_t end = cell_ends.find(start + 1); end != npos) {
          snippet = strip_tags(page.substr(start + 1, end - start - 1));
        }
      }
    }

    out.push_back({std::move(title), std::move(*url), std::move(snippet)});
  }
  return out;
}

std::string strip_tags(std::string_view html) {
  // Every "<" up to and including the next ">" goes, and so does a ">" outside a tag; a "<" never
  // closed takes the rest with it. Text between is copied a stretch at a time.
  std::string text;
  text.reserve(html.size());
  std::size_t at = 0;
  std::size_t next_open = html.find('<');
  std::size_t next_close = html.find('>');
  while (at < html.size()) {
    if (next_open != npos && next_open < at) next_open = html.find('<', at);
    if (next_close != npos && next_close < at) next_close = html.find('>', at);
    const std::size_t stop = std::min(next_open, next_close);
    if (stop == npos) {
      text.append(html, at);
      break;
    }
    text.append(html, at, stop - at);
    if (stop == next_close) {
      at = stop + 1;
      continue;
    }
    next_close = html.find('>', stop + 1);
    if (next_close == npos) break;
    at = next_close + 1;
  }

  // In this order, each over the whole text: "&amp;" first, so that "&amp;lt;" on the page comes
  // out as "<".
  if (text.find('&') != npos) {
    text = replace_all(std::move(text), "&amp;", "&");
    text = replace_all(std::move(text), "&lt;", "<");
    text = replace_all(std::move(text), "&gt;", ">");
    text = replace_all(std::move(text), "&quot;", "\"");
    text = replace_all(std::move(text), "&#x27;", "'");
    text = replace_all(std::move(text), "&#39;", "'");
    text = replace_all(std::move(text), "&nbsp;", " ");
  }

  // Runs of white space (any Unicode white space) become one space, and none is left at either end.
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  at = 0;
  while (at < text.size()) {
    const auto b = static_cast<unsigned char>(text[at]);
    std::size_t len = 1;
    bool space = false;
    if (b < 0x80) {
      if (kPlainAscii[b]) {
        // A stretch of ASCII that is not white space is copied whole.
        const char* p = text.data() + at + 1;
        const char* end = text.data() + text.size();
        while (p != end && kPlainAscii[static_cast<unsigned char>(*p)]) ++p;
        len = static_cast<std::size_t>(p - (text.data() + at));
      } else {
        space = true;
      }
    } else {
      const auto [c, n] = orvex_json::decode_utf8_at(text, at);
      len = n;
      space = orvex_text::is_white_space(c);
    }
    if (space) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(text, at, len);
    }
    at += len;
  }
  return out;
}

std::vector<SearchResult> parse_brave(const orvex_json::Value& answer, std::size_t limit) {
  const orvex_json::Value* web = answer.find("web");
  return read_list(web != nullptr ? web->find("results") : nullptr, limit, "description");
}

std::vector<SearchResult> parse_searxng(const orvex_json::Value& answer, std::size_t limit) {
  return read_list(answer.find("results"), limit, "content");
}

}  // namespace orvex_browser::search
