#include "desktop/canvas/annotation_export.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <fmt/format.h>

#include "libs/platform/text/white_space.h"

namespace orvex_canvas::annotations::export_ {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Appends `s` with every run of white space as one space, none at either end. ASCII text is
// walked directly; text with other bytes goes through the Unicode word split.
void append_collapsed(std::string& out, std::string_view s) {
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == '\x1c' ||
                                                             c == '\x1d' || c == '\x1e' || c == '\x1f'; })) {
    bool first = true;
    for (const std::string_view word : orvex_text::words(s)) {
      if (!first) out.push_back(' ');
      first = false;
      out.append(word);
    }
    return;
  }
  std::size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !ascii_space(s[i])) ++i;
    if (i == start) break;
    if (!first) out.push_back(' ');
    first = false;
    out.append(s.substr(start, i - start));
  }
}

std::string collapsed(std::string_view s) {
  std::string out;
  append_collapsed(out, s);
  return out;
}

// A fraction of the page as a whole percentage, halves to even.
std::string percent(double fraction) {
  const double p = std::nearbyint(fraction * 100.0);  // the default rounding mode: halves to even
  return fmt::format("{:.0f}", p == 0.0 ? 0.0 : p);
}

void anchor_lines(std::string& md, const Annotation& a) {
  if (const auto* e = std::get_if<ElementAnchor>(&a.anchor.value)) {
    md += "  - element: `";
    md += e->selector;
    md += '`';
    if (!e->label.empty()) {
      md += " (";
      append_collapsed(md, e->label);
      md += ')';
    }
    md += '\n';
  } else if (const auto* r = std::get_if<RegionAnchor>(&a.anchor.value)) {
    md += fmt::format("  - region: page {}, {}% across, {}% down\n", r->page, percent(r->xf), percent(r->yf));
  } else {
    md += "  - on the whole resource\n";
  }
}

std::string markdown_of(const std::vector<ExportResource>& list) {
  std::string md = "# Annotations\n";
  std::size_t size = 64;
  for (const ExportResource& r : list) size += 256 + r.annotations.size() * 256;
  md.reserve(size);
  if (list.empty()) {
    md += "\nNo annotations are kept.\n";
    return md;
  }
  for (const ExportResource& r : list) {
    const std::string& heading = r.title ? *r.title : !r.location.empty() ? r.location : r.resource;
    md += fmt::format("\n## {}\n\n", heading);
    md += r.location.empty() ? r.resource : r.location;
    if (r.windows.empty()) {
      md += " (no window open)\n";
    } else {
      md += " (open in ";
      for (std::size_t i = 0; i < r.windows.size(); ++i) {
        if (i > 0) md += ", ";
        md += r.windows[i];
      }
      md += ")\n";
    }
    md += fmt::format("resource: `{}`\n\n", r.resource);
    for (const Annotation& a : r.annotations) {
      md += a.status == Status::resolved ? "- [x] " : "- [ ] ";
      append_collapsed(md, a.text);
      md += '\n';
      anchor_lines(md, a);
      if (a.unanchored) md += "  - unanchored: the page no longer has this element\n";
      if (a.author && !a.author->empty()) md += fmt::format("  - by {}\n", collapsed(*a.author));
      md += "  - id: `";
      md += a.id;
      md += "`, created ";
      md += a.created;
      md += '\n';
      for (const Reply& reply : a.replies) {
        md += "  - reply from ";
        if (reply.author) {
          append_collapsed(md, *reply.author);
        } else {
          md += "someone";
        }
        md += ": ";
        append_collapsed(md, reply.text);
        md += '\n';
      }
    }
  }
  return md;
}

}  // namespace

Export build(const std::vector<Resource>& resources, const std::vector<OpenView>& views) {
  std::vector<std::pair<std::size_t, ExportResource>> ranked;
  for (const Resource& r : resources) {
    if (r.annotations.empty()) continue;
    ExportResource e{.resource = r.key,
                     .kind = r.kind,
                     .location = r.location,
                     .title = std::nullopt,
                     .windows = {},
                     .annotations = r.annotations};
    std::size_t rank = std::numeric_limits<std::size_t>::max();
    std::optional<std::string> view_title;
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (views[i].key != r.key) continue;
      rank = std::min(rank, i);
      e.windows.push_back(views[i].window);
      if (!view_title && views[i].title) view_title = views[i].title;
    }
    e.title = view_title ? view_title : r.title;
    ranked.emplace_back(rank, std::move(e));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Export out;
  out.resources.reserve(ranked.size());
  for (auto& [rank, e] : ranked) {
    out.count += e.annotations.size();
    out.resources.push_back(std::move(e));
  }
  out.markdown = markdown_of(out.resources);
  return out;
}

Value to_json(const ExportResource& r) {
  Object o;
  o.push_back("resource", Value(r.resource));
  o.push_back("kind", Value(kind_name(r.kind)));
  o.push_back("location", Value(r.location));
  if (r.title) o.push_back("title", Value(*r.title));
  Array windows;
  for (const std::string& w : r.windows) windows.push_back(Value(w));
  o.push_back("windows", Value(std::move(windows)));
  Array list;
  list.reserve(r.annotations.size());
  for (const Annotation& a : r.annotations) list.push_back(records::to_json(a));
  o.push_back("annotations", Value(std::move(list)));
  return Value(std::move(o));
}

Value to_json(const Export& e) {
  Object o;
  o.push_back("count", Value(static_cast<std::uint64_t>(e.count)));
  o.push_back("markdown", Value(e.markdown));
  Array list;
  for (const ExportResource& r : e.resources) list.push_back(to_json(r));
  o.push_back("resources", Value(std::move(list)));
  return Value(std::move(o));
}

}  // namespace orvex_canvas::annotations::export_
