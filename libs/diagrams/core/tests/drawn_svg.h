// What a reader sees in a rendered diagram, read back from the SVG text alone: the node drawings
// (their outlines and labels), the container boxes and titles, the edge paths and the edge labels;
// and the checks of a sound drawing over them, each counted.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/diagrams/ir/measure.h"
#include "libs/platform/graph-layout/graph_layout.h"

namespace orvex_diagrams_drawn {

struct P {
  double x = 0;
  double y = 0;
};

struct Box {
  double left = std::numeric_limits<double>::infinity();
  double top = left;
  double right = -left;
  double bottom = -left;
  void take(P p) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  bool empty() const { return !(left <= right && top <= bottom); }
  bool holds(P p, double slack = 0) const {
    return p.x >= left - slack && p.x <= right + slack && p.y >= top - slack && p.y <= bottom + slack;
  }
};

// ---- the document as elements ----

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // all text inside, tspans' lines joined by "\n"
  std::vector<std::string> lines;
  std::size_t depth = 0;
  std::string attr(const std::string& key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  }
  double number(const std::string& key) const { return std::strtod(attr(key).c_str(), nullptr); }
};

inline std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t end = s.find(';', i);
    if (end == std::string_view::npos) {
      out += s.substr(i);
      break;
    }
    const std::string_view entity = s.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (!entity.empty() && entity[0] == '#') {
      const long code = entity.size() > 1 && entity[1] == 'x' ? std::strtol(std::string(entity.substr(2)).c_str(), nullptr, 16)
                                                              : std::strtol(std::string(entity.substr(1)).c_str(), nullptr, 10);
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    i = end;
  }
  return out;
}

// The elements in document order (a `text` element carries the text of its `tspan`s, one line each).
inline std::vector<Element> elements_of(std::string_view svg) {
  std::vector<Element> out;
  std::vector<std::size_t> open;  // positions in `out` of the open elements
  std::size_t i = 0;
  while (i < svg.size()) {
    if (svg[i] != '<') {
      const std::size_t next = std::min(svg.find('<', i), svg.size());
      std::string_view raw = svg.substr(i, next - i);
      i = next;
      // The writer puts each text on a line of its own, indented by two spaces per open element,
      // but for a line whose spaces count (code), written in place inside its `text`.
      const std::size_t last = raw.rfind('\n');
      if (open.empty()) continue;
      if (last == std::string_view::npos) {
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
          if (out[*it].name == "tspan") continue;
          if (out[*it].name == "text") {
            if (out[*it].lines.empty()) out[*it].lines.emplace_back();
            out[*it].lines.back() += unescaped(raw);
          }
          break;
        }
        continue;
      }
      raw = raw.substr(0, last);
      if (raw.starts_with('\n')) raw.remove_prefix(1);
      const std::size_t indent = 2 * open.size();
      if (raw.size() < indent || raw.substr(0, indent).find_first_not_of(' ') != std::string_view::npos) continue;
      raw.remove_prefix(indent);
      // Text belongs to the innermost `text`, directly or through its `tspan`s.
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        Element& holder = out[*it];
        if (holder.name == "tspan") continue;
        if (holder.name == "text") {
          if (holder.lines.empty()) holder.lines.emplace_back();
          holder.lines.back() += unescaped(raw);
        }
        break;
      }
      continue;
    }
    const std::size_t end = svg.find('>', i);
    if (end == std::string_view::npos) break;
    std::string_view tag = svg.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.starts_with('/')) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (tag.starts_with('?') || tag.starts_with('!')) continue;
    const bool self_closing = tag.ends_with('/');
    if (self_closing) tag.remove_suffix(1);
    Element e;
    std::size_t k = 0;
    while (k < tag.size() && tag[k] != ' ' && tag[k] != '\n') ++k;
    e.name = std::string(tag.substr(0, k));
    while (k < tag.size()) {
      while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\n')) ++k;
      const std::size_t eq = tag.find('=', k);
      if (eq == std::string_view::npos) break;
      const std::string key(tag.substr(k, eq - k));
      const std::size_t q1 = tag.find('"', eq);
      const std::size_t q2 = tag.find('"', q1 + 1);
      e.attributes[key] = unescaped(tag.substr(q1 + 1, q2 - q1 - 1));
      k = q2 + 1;
    }
    e.depth = open.size();
    if (e.name == "tspan" && e.attributes.contains("dy")) {
      // A tspan placed on a line of its own starts a line of its text.
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (out[*it].name == "text") {
          out[*it].lines.emplace_back();
          break;
        }
      }
    }
    out.push_back(std::move(e));
    if (!self_closing) open.push_back(out.size() - 1);
  }
  for (Element& e : out) {
    for (std::size_t l = 0; l < e.lines.size(); ++l) e.text += (l ? "\n" : "") + e.lines[l];
  }
  return out;
}

// ---- geometry ----

using Polyline = std::vector<P>;

inline std::vector<double> numbers_in(std::string_view s) {
  std::vector<double> out;
  std::string text(s);
  const char* at = text.c_str();
  while (*at) {
    if ((*at >= '0' && *at <= '9') || *at == '-' || *at == '.') {
      char* next = nullptr;
      out.push_back(std::strtod(at, &next));
      at = next;
    } else {
      ++at;
    }
  }
  return out;
}

// An elliptical arc (no rotation) as points, from the SVG endpoint form.
inline void arc_points(Polyline& line, P from, double rx, double ry, bool large, bool sweep, P to) {
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx < 1e-9 || ry < 1e-9) {
    line.push_back(to);
    return;
  }
  const double x1 = (from.x - to.x) / 2, y1 = (from.y - to.y) / 2;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  double c = den > 0 ? std::sqrt(std::max(num, 0.0) / den) : 0;
  if (large == sweep) c = -c;
  const double cx1 = c * rx * y1 / ry, cy1 = -c * ry * x1 / rx;
  const double cx = cx1 + (from.x + to.x) / 2, cy = cy1 + (from.y + to.y) / 2;
  const double a0 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
  double da = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - a0;
  if (sweep && da < 0) da += 2 * M_PI;
  if (!sweep && da > 0) da -= 2 * M_PI;
  for (int k = 1; k <= 16; ++k) {
    const double a = a0 + da * k / 16;
    line.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
}

// The subpaths of path data (absolute M, L, Q, C, A and Z, as the renderer writes them) as points.
inline std::vector<Polyline> path_lines(std::string_view d) {
  std::vector<Polyline> out;
  std::size_t i = 0;
  P at, start;
  while (i < d.size()) {
    const char command = d[i];
    std::size_t next = i + 1;
    while (next < d.size() && std::string_view("MLQCAZ").find(d[next]) == std::string_view::npos) ++next;
    const std::vector<double> v = numbers_in(d.substr(i + 1, next - i - 1));
    i = next;
    switch (command) {
      case 'M':
        if (v.size() < 2) break;
        at = start = {v[0], v[1]};
        out.push_back({at});
        for (std::size_t k = 2; k + 1 < v.size(); k += 2) out.back().push_back(at = {v[k], v[k + 1]});
        break;
      case 'L':
        for (std::size_t k = 0; k + 1 < v.size(); k += 2) out.back().push_back(at = {v[k], v[k + 1]});
        break;
      case 'Q':
        for (std::size_t k = 0; k + 3 < v.size(); k += 4) {
          const P c{v[k], v[k + 1]}, e{v[k + 2], v[k + 3]};
          for (int s = 1; s <= 8; ++s) {
            const double t = s / 8.0, u = 1 - t;
            out.back().push_back({u * u * at.x + 2 * u * t * c.x + t * t * e.x, u * u * at.y + 2 * u * t * c.y + t * t * e.y});
          }
          at = e;
        }
        break;
      case 'C':
        for (std::size_t k = 0; k + 5 < v.size(); k += 6) {
          const P b{v[k], v[k + 1]}, c{v[k + 2], v[k + 3]}, e{v[k + 4], v[k + 5]};
          for (int s = 1; s <= 12; ++s) {
            const double t = s / 12.0, u = 1 - t;
            out.back().push_back({u * u * u * at.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * e.x,
                                  u * u * u * at.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * e.y});
          }
          at = e;
        }
        break;
      case 'A':
        // rx ry rotation large sweep x y
        for (std::size_t k = 0; k + 6 < v.size(); k += 7) {
          const P e{v[k + 5], v[k + 6]};
          arc_points(out.back(), at, v[k], v[k + 1], v[k + 3] != 0, v[k + 4] != 0, e);
          at = e;
        }
        break;
      case 'Z':
        if (!out.empty()) out.back().push_back(at = start);
        break;
      default: break;
    }
  }
  return out;
}

inline double distance_to_segment(P p, P a, P b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l = dx * dx + dy * dy;
  const double t = l > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l, 0.0, 1.0) : 0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

inline double distance_to(P p, const std::vector<Polyline>& lines) {
  double best = std::numeric_limits<double>::infinity();
  for (const Polyline& l : lines) {
    if (l.size() == 1) best = std::min(best, std::hypot(p.x - l[0].x, p.y - l[0].y));
    for (std::size_t k = 1; k < l.size(); ++k) best = std::min(best, distance_to_segment(p, l[k - 1], l[k]));
  }
  return best;
}

inline Polyline convex_hull(std::vector<P> points) {
  std::sort(points.begin(), points.end(), [](P a, P b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (points.size() < 3) return points;
  const auto cross = [](P o, P a, P b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
  Polyline hull(2 * points.size());
  std::size_t k = 0;
  for (const P& p : points) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  for (std::size_t i = points.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  hull.resize(k);
  return hull;  // closed: the last point is the first
}

// The part of the segment inside the box, as the interval of its parameter (empty: t0 >= t1).
inline std::pair<double, double> clipped(P a, P b, const Box& box) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - box.left, box.right - a.x, a.y - box.top, box.bottom - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return {1, 0};
      continue;
    }
    const double v = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, v);
    else t1 = std::min(t1, v);
    if (t0 > t1) return {1, 0};
  }
  return {t0, t1};
}

// Whether the segment runs through the inside of the box shrunk by `slack` on every side.
inline bool crosses_inside(P a, P b, const Box& box, double slack) {
  const Box inner{box.left + slack, box.top + slack, box.right - slack, box.bottom - slack};
  if (inner.left >= inner.right || inner.top >= inner.bottom) return false;
  const auto [t0, t1] = clipped(a, b, inner);
  return t1 - t0 > 1e-9;
}

// The length of the segment inside the box.
inline double length_inside(P a, P b, const Box& box) {
  const auto [t0, t1] = clipped(a, b, box);
  return t1 > t0 ? (t1 - t0) * std::hypot(b.x - a.x, b.y - a.y) : 0;
}

// How far the segment comes to the box: 0 when it meets it.
inline double distance_to_box(P a, P b, const Box& box) {
  if (box.holds(a) || box.holds(b) || crosses_inside(a, b, box, 0)) return 0;
  double best = std::numeric_limits<double>::infinity();
  for (const P& corner : {P{box.left, box.top}, P{box.right, box.top}, P{box.right, box.bottom}, P{box.left, box.bottom}}) {
    best = std::min(best, distance_to_segment(corner, a, b));
  }
  for (const P& end : {a, b}) {
    const double dx = std::max({box.left - end.x, 0.0, end.x - box.right});
    const double dy = std::max({box.top - end.y, 0.0, end.y - box.bottom});
    best = std::min(best, std::hypot(dx, dy));
  }
  return best;
}

inline double distance_to_box(const std::vector<Polyline>& lines, const Box& box) {
  double best = std::numeric_limits<double>::infinity();
  for (const Polyline& l : lines) {
    for (std::size_t q = 1; q < l.size(); ++q) best = std::min(best, distance_to_box(l[q - 1], l[q], box));
  }
  return best;
}

// The width of a line of text in a wide fallback face, as a machine without the diagram's font
// draws it: Latin-1 as the built-in table, wide characters (East Asian, emoji) a whole em, every
// other character, of whatever script, 0.6 em (0.72 for a capital).
inline double fallback_width(std::string_view line, double size) {
  double ems = 0;
  for (std::size_t at = 0; at < line.size();) {
    const unsigned char lead = static_cast<unsigned char>(line[at]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n && at + k < line.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(line[at + k]) & 0x3F);
    at += n;
    if (c <= 0xFF) {
      ems += orvex_diagrams_ir::font_metrics::bold_advance(c);
    } else if (orvex_diagrams_ir::font_metrics::is_wide(c)) {
      ems += 1;
    } else if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) {
      // marks and joiners take no room
    } else {
      const bool capital = (c >= 0x391 && c <= 0x3AB) || (c >= 0x400 && c <= 0x42F);
      ems += capital ? 0.72 : 0.6;
    }
  }
  return ems * size;
}

// Whitespace runs as one space, none at the ends: an edge label wrapped onto lines reads as written.
inline std::string words_of(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// ---- the drawing ----

struct Fill {
  std::vector<std::string> colours;  // a gradient's stops, or the one colour
};

struct DrawnShape {
  std::vector<Polyline> lines;  // outline strokes
  Box box;
  std::string fill;             // the fill attribute ("none" for an outline only)
};

struct DrawnNode {
  std::string label;
  std::vector<DrawnShape> shapes;  // in drawing order
  std::vector<Polyline> outline;
  Polyline hull;
  Box box;
  // The label's lines: anchor point and colour.
  std::vector<std::pair<P, std::string>> text_at;
  double reach = 0;  // how far from its outline an edge may end: text with no shape has no line to meet
  Box text_box;  // where the label's lines stand (empty for a code label)
};

struct DrawnContainer {
  Box box;
  std::string title;
  P title_at;
};

struct DrawnEdge {
  std::vector<Polyline> lines;
  P start, end;
  // The route as laid out (`route_of`), from `start` to `end`.
  Polyline corners;
};

// The route a path draws, as laid out: its points, each rounded corner at its control point (the
// renderer rounds a corner from a line's end, through the corner, on along the next line).
inline Polyline route_of(std::string_view d) {
  Polyline out;
  char last = 0;
  for (std::size_t i = 0; i < d.size();) {
    const char command = d[i];
    const std::size_t next = std::min(d.find_first_of("MLQCAZ", i + 1), d.size());
    const std::vector<double> v = numbers_in(d.substr(i + 1, next - i - 1));
    i = next;
    if (command == 'M' || command == 'L') {
      for (std::size_t k = 0; k + 1 < v.size(); k += 2) out.push_back({v[k], v[k + 1]});
    } else if (command == 'Q' && v.size() >= 2) {
      if (last == 'L' && !out.empty()) out.back() = {v[0], v[1]};
      else out.push_back({v[0], v[1]});
    }
    last = command;
  }
  return out;
}

struct Drawing {
  std::vector<DrawnNode> nodes;
  std::vector<DrawnContainer> containers;
  std::vector<DrawnEdge> edges;
  std::vector<std::string> edge_labels;
  std::vector<Box> edge_label_boxes;  // the background of each edge label
  std::vector<std::optional<Box>> edge_label_backs;  // of each of `edge_labels`, its background when drawn
  std::map<std::string, Fill> gradients;
  std::string background;
  std::string edge_label_colour;
  std::string container_fill;
  std::string container_label_colour;
  bool sketch = false;
};

// The value of `property` in the first rule of `selector` in the stylesheet (the light one).
inline std::string style_value(const std::string& sheet, const std::string& selector, const std::string& property) {
  const std::size_t rule = sheet.find(selector + " {");
  if (rule == std::string::npos) return {};
  const std::size_t end = sheet.find('}', rule);
  const std::size_t at = sheet.find(property + ": ", rule);
  if (at == std::string::npos || at > end) return {};
  const std::size_t from = at + property.size() + 2;
  return sheet.substr(from, sheet.find(';', from) - from);
}

inline DrawnShape shape_of(const Element& e) {
  DrawnShape s;
  s.fill = e.attr("fill");
  if (e.name == "rect") {
    const double x = e.number("x"), y = e.number("y"), w = e.number("width"), h = e.number("height");
    s.lines.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}});
  } else if (e.name == "circle" || e.name == "ellipse") {
    const double cx = e.number("cx"), cy = e.number("cy");
    const double rx = e.name == "circle" ? e.number("r") : e.number("rx");
    const double ry = e.name == "circle" ? e.number("r") : e.number("ry");
    Polyline l;
    for (int k = 0; k <= 48; ++k) l.push_back({cx + rx * std::cos(2 * M_PI * k / 48), cy + ry * std::sin(2 * M_PI * k / 48)});
    s.lines.push_back(std::move(l));
  } else if (e.name == "polygon") {
    const std::vector<double> v = numbers_in(e.attr("points"));
    Polyline l;
    for (std::size_t k = 0; k + 1 < v.size(); k += 2) l.push_back({v[k], v[k + 1]});
    if (!l.empty()) l.push_back(l.front());
    s.lines.push_back(std::move(l));
  } else if (e.name == "path") {
    s.lines = path_lines(e.attr("d"));
  }
  for (const Polyline& l : s.lines) {
    for (const P& p : l) s.box.take(p);
  }
  return s;
}

inline void finish_node(DrawnNode& n) {
  std::vector<P> all;
  for (const DrawnShape& s : n.shapes) {
    for (const Polyline& l : s.lines) {
      n.outline.push_back(l);
      for (const P& p : l) {
        n.box.take(p);
        all.push_back(p);
      }
    }
  }
  n.hull = convex_hull(all);
  if (!n.hull.empty()) n.hull.push_back(n.hull.front());
}

inline Drawing read_drawing(std::string_view svg) {
  Drawing d;
  const std::vector<Element> all = elements_of(svg);
  std::vector<DrawnShape> pending;
  bool in_defs = false;
  std::size_t defs_depth = 0;
  // Of each marker set by its base: how far it reaches on past the end of its line, at the end and
  // at the start.
  std::map<std::string, std::pair<double, double>> reaches;
  std::string gradient;
  bool last_was_code = false;
  bool seen_background = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Element& e = all[i];
    if (in_defs && e.depth <= defs_depth) in_defs = false;
    if (e.name == "style") {
      const std::size_t from = svg.find("<style>");
      const std::size_t to = svg.find("</style>");
      const std::string sheet(svg.substr(from, to - from));
      d.edge_label_colour = style_value(sheet, ".edge-label", "fill");
      d.container_fill = style_value(sheet, ".container", "fill");
      d.container_label_colour = style_value(sheet, ".container-label", "fill");
      d.sketch = style_value(sheet, ".shape-text", "font-family").find("Virgil") != std::string::npos;
      continue;
    }
    if (e.name == "defs") {
      in_defs = true;
      defs_depth = e.depth;
      continue;
    }
    if (in_defs) {
      // A head set on its line's end by its base (an id of "-base", in any colour) draws the edge on
      // to its tip: the length from the marker's reference point to its far side, at the marker's
      // scale, ahead of the end (for a marker at the start, back from it).
      if (e.name == "marker" && e.attr("id").find("-base") != std::string::npos) {
        const std::vector<double> box = numbers_in(e.attr("viewBox"));
        if (box.size() == 4 && box[2] > 0) {
          const double scale = e.number("markerWidth") / box[2];
          reaches[e.attr("id")] = {(box[2] - e.number("refX")) * scale, e.number("refX") * scale};
        }
      }
      if (e.name == "linearGradient") gradient = e.attr("id");
      if (e.name == "stop") d.gradients[gradient].colours.push_back(e.attr("stop-color"));
      continue;
    }
    const std::string cls = e.attr("class");
    if (e.name == "rect" && !seen_background) {
      seen_background = true;
      d.background = e.attr("fill");
      continue;
    }
    if (cls == "container") {
      DrawnContainer c;
      c.box.take({e.number("x"), e.number("y")});
      c.box.take({e.number("x") + e.number("width"), e.number("y") + e.number("height")});
      d.containers.push_back(c);
      continue;
    }
    if (cls == "container-label") {
      if (!d.containers.empty()) {
        d.containers.back().title = e.text;
        d.containers.back().title_at = {e.number("x"), e.number("y")};
      }
      continue;
    }
    if (cls == "edge") {
      if (e.name != "path" || e.attributes.contains("fill")) continue;  // arrowheads of the hand-drawn style
      DrawnEdge edge;
      edge.lines = path_lines(e.attr("d"));
      if (edge.lines.empty() || edge.lines.front().empty()) continue;
      // The end moved on along its segment by the length a head set on it by its base reaches.
      const auto on_to_tip = [&](const std::string& marker, Polyline& line, bool start) {
        if (!marker.starts_with("url(#") || !marker.ends_with(")") || line.size() < 2) return;
        const auto head = reaches.find(marker.substr(5, marker.size() - 6));
        if (head == reaches.end()) return;
        P& end = start ? line.front() : line.back();
        const P from = start ? line[1] : line[line.size() - 2];
        const double length = std::hypot(end.x - from.x, end.y - from.y);
        const double by = start ? head->second.second : head->second.first;
        if (length <= 0) return;
        end = {end.x + (end.x - from.x) / length * by, end.y + (end.y - from.y) / length * by};
      };
      on_to_tip(e.attr("marker-end"), edge.lines.back(), false);
      on_to_tip(e.attr("marker-start"), edge.lines.front(), true);
      edge.start = edge.lines.front().front();
      edge.end = edge.lines.back().back();
      edge.corners = route_of(e.attr("d"));
      if (edge.corners.size() >= 2) {
        edge.corners.front() = edge.start;
        edge.corners.back() = edge.end;
      }
      d.edges.push_back(std::move(edge));
      continue;
    }
    if (cls == "edge-label") {
      d.edge_labels.push_back(e.text);
      const bool backed = i > 0 && all[i - 1].name == "rect" && all[i - 1].attr("rx") == "3" && !d.edge_label_boxes.empty();
      d.edge_label_backs.push_back(backed ? std::optional<Box>(d.edge_label_boxes.back()) : std::nullopt);
      continue;
    }
    if (e.name == "rect" && e.attr("rx") == "3" && i + 1 < all.size() && all[i + 1].attr("class") == "edge-label") {
      Box b;
      b.take({e.number("x"), e.number("y")});
      b.take({e.number("x") + e.number("width"), e.number("y") + e.number("height")});
      d.edge_label_boxes.push_back(b);
      continue;
    }
    if (cls == "shape-text" || (e.name == "text" && e.attributes.contains("font-family"))) {
      const bool code = cls != "shape-text";
      if (code && pending.empty() && last_was_code && !d.nodes.empty()) {
        d.nodes.back().label += "\n" + e.text;
        d.nodes.back().text_at.push_back({{e.number("x"), e.number("y")}, e.attr("fill")});
        continue;
      }
      DrawnNode n;
      n.label = e.text;
      n.shapes = std::move(pending);
      pending.clear();
      // A shape's text carries its colour first in its style ("fill: #212121; text-anchor: start").
      const std::string style = e.attr("style");
      const std::string colour =
          code ? e.attr("fill") : style.substr(6, style.find(';') == std::string::npos ? std::string::npos : style.find(';') - 6);
      const bool from_left = style.find("text-anchor: start") != std::string::npos;
      const double size = std::strtod(e.attr("font-size").c_str(), nullptr);
      for (std::size_t l = 0; l < std::max<std::size_t>(e.lines.size(), 1); ++l) {
        n.text_at.push_back({{e.number("x"), e.number("y") + (code ? -0.35 * size : 1.3 * size * static_cast<double>(l))}, colour});
      }
      finish_node(n);
      if (!code) {
        // Lines each 1.3 sizes high, centred, or from the left for a document's text.
        const orvex_diagrams_ir::BuiltinFontMeasurer measure;
        const std::size_t count = std::max<std::size_t>(e.lines.size(), 1);
        for (std::size_t l = 0; l < count; ++l) {
          const std::string line = l < e.lines.size() ? e.lines[l] : e.text;
          const double width = std::max(measure.measure_text(line, false, size).first, fallback_width(line, size));
          const double cy = e.number("y") + 1.3 * size * static_cast<double>(l);
          if (width <= 0) continue;
          const double left = from_left ? e.number("x") : e.number("x") - width / 2;
          n.text_box.take({left, cy - 0.65 * size});
          n.text_box.take({left + width, cy + 0.65 * size});
        }
        // Text drawn with no shape (a document) is its own outline: its edges end within a line's
        // height of it (its headings are drawn larger than the lines measured here).
        if (n.box.empty() && !n.text_box.empty()) {
          const Box& t = n.text_box;
          n.box = t;
          n.reach = 1.3 * size;
          n.hull = {P{t.left, t.top}, P{t.right, t.top}, P{t.right, t.bottom}, P{t.left, t.bottom}, P{t.left, t.top}};
        }
        // A label standing apart from its shape (a figure's name under it) is part of the node.
        const Box& t = n.text_box;
        if (!t.empty() && !n.box.empty() && !(t.left >= n.box.left && t.right <= n.box.right && t.top >= n.box.top && t.bottom <= n.box.bottom)) {
          std::vector<P> all(n.hull.begin(), n.hull.end());
          for (const P& p : {P{t.left, t.top}, P{t.right, t.top}, P{t.right, t.bottom}, P{t.left, t.bottom}}) all.push_back(p);
          n.hull = convex_hull(all);
          if (!n.hull.empty()) n.hull.push_back(n.hull.front());
        }
      }
      d.nodes.push_back(std::move(n));
      last_was_code = code;
      continue;
    }
    if (e.name == "rect" || e.name == "circle" || e.name == "ellipse" || e.name == "polygon" || e.name == "path") {
      pending.push_back(shape_of(e));
    }
  }
  return d;
}

// ---- what the drawing should show, and the counts of what it does not ----

struct LabelledEdge {
  std::string from, to, label;
};

// An edge label stands within this of its own edge (its background's distance from the line).
inline constexpr double kLabelReach = 12;
// A route keeps this far from the box of every node that is not its end, over a stretch longer than
// `kAlongBorder`: closer, it runs along the node's border.
inline constexpr double kBorderClearance = 6;
inline constexpr double kAlongBorder = 15;
// Two routes cross this far or further from every end and corner of both: nearer, a reader cannot
// tell which arrowhead or which turn belongs to which.
inline constexpr double kCrossingClearance = 12;
// A route nearer than this to another's corner touches it there.
inline constexpr double kTouch = 4;
// A route keeps this far from the side of a container it runs along (and does not cross).
inline constexpr double kContainerClearance = 8;
// Routes carrying different labels run side by side this far apart or more: a track's width.
inline constexpr double kTrackWidth = 10;

struct Expected {
  std::vector<std::string> nodes{};                          // labels, each unique
  std::vector<std::pair<std::string, std::string>> edges{};  // by the labels of their ends
  std::vector<std::string> edge_labels{};
  std::vector<std::string> titles{};                         // container labels
  // The flow's direction (0 down, 1 right, 2 left, 3 up): every edge but those that run back in a
  // loop (in the order the nodes and edges are listed above) goes along it.
  std::optional<int> flow{};
  // Edges with a container at an end or both, by the labels of their nodes or the titles of their
  // containers.
  std::vector<std::pair<std::string, std::string>> container_edges{};
  // The labels of nodes' loops to themselves: (node label, edge label), each to stand beside its loop.
  std::vector<std::pair<std::string, std::string>> loop_labels{};
  // Edge labels by the ends of their edges: each to stand by its own edge.
  std::vector<LabelledEdge> labelled{};
  // Room for further expectations of other checks.
};

struct Counts {
  std::size_t missing_nodes = 0;   // a node of the source not drawn
  std::size_t duplicates = 0;      // drawings beyond the first of one node
  std::size_t overlaps = 0;        // node boxes over each other, or across a container's side
  std::size_t detached = 0;        // edges not drawn from their source's outline to their target's
  std::size_t through = 0;         // edge paths through another node's box
  std::size_t lost_labels = 0;     // edge labels and container titles not in the drawing
  std::size_t low_contrast = 0;    // label lines below 4.5:1 on what they sit on
  std::size_t titles_out = 0;      // container titles reaching past their container or over what it holds
  std::size_t against_flow = 0;    // edges, but those running back in a loop, against the flow
  std::size_t container_ends = 0;  // edges with a container end not drawn to its outline
  std::size_t labels_covered = 0;  // edge labels on a node or on another edge label
  std::size_t shapes_broken = 0;   // labels out of their shape or crossed by its strokes
  std::size_t across_containers = 0;  // edges across the side of a container that holds neither end
  std::size_t shared_runs = 0;     // pairs of edges drawn on one line, side by side for over 15 units
  std::size_t loop_labels_apart = 0;  // labels of a node's loop to itself standing away from the loop
  std::size_t labels_astray = 0;   // edge labels out of reach of their own edge, or nearer another
  std::size_t along_borders = 0;   // edges running along the border of a node that is not their end
  std::size_t through_titles = 0;  // edges through a container's title
  std::size_t crossings_near_ends = 0;  // crossings nearer than 12 to an end or a corner of either route
  std::size_t bends_touching = 0;       // pairs of routes touching at a corner of one of them
  std::size_t along_containers = 0;     // runs within 8 of a container's side they do not cross
  std::size_t back_edges_away = 0;      // edges back leaving their node by a side facing away from the target
  std::size_t labelled_runs_close = 0;  // routes of different labels side by side less than a track apart
  std::size_t loop_labels_inside = 0;   // labels inside a node's loop that is not theirs

  std::size_t total() const {
    return missing_nodes + duplicates + overlaps + detached + through + lost_labels + low_contrast + titles_out +
           against_flow + container_ends + labels_covered + shapes_broken + across_containers + shared_runs +
           loop_labels_apart;
  }
  // Where labels and routes stand among the other edges and the boxes: each label by its own edge,
  // no route along a box it does not join, none through a container's title.
  std::size_t placement() const { return labels_astray + along_borders + through_titles; }
  // Whether a reader can follow each route without zooming: crossings away from ends and corners,
  // no two routes meeting at a corner, runs clear of containers' sides, an edge back leaving its
  // node towards its target, differently labelled routes a track apart, every loop's label out of
  // the other loops.
  std::size_t routes() const {
    return crossings_near_ends + bends_touching + along_containers + back_edges_away + labelled_runs_close + loop_labels_inside;
  }
  Counts& operator+=(const Counts& o) {
    missing_nodes += o.missing_nodes;
    duplicates += o.duplicates;
    overlaps += o.overlaps;
    detached += o.detached;
    through += o.through;
    lost_labels += o.lost_labels;
    low_contrast += o.low_contrast;
    titles_out += o.titles_out;
    against_flow += o.against_flow;
    container_ends += o.container_ends;
    labels_covered += o.labels_covered;
    shapes_broken += o.shapes_broken;
    across_containers += o.across_containers;
    shared_runs += o.shared_runs;
    loop_labels_apart += o.loop_labels_apart;
    labels_astray += o.labels_astray;
    along_borders += o.along_borders;
    through_titles += o.through_titles;
    crossings_near_ends += o.crossings_near_ends;
    bends_touching += o.bends_touching;
    along_containers += o.along_containers;
    back_edges_away += o.back_edges_away;
    labelled_runs_close += o.labelled_runs_close;
    loop_labels_inside += o.loop_labels_inside;
    return *this;
  }
  // Every count with its name, for a failing test's message.
  std::string text() const {
    return "missing nodes " + std::to_string(missing_nodes) + ", duplicates " + std::to_string(duplicates) +
           ", overlaps " + std::to_string(overlaps) + ", detached edges " + std::to_string(detached) +
           ", edges through nodes " + std::to_string(through) + ", lost labels " + std::to_string(lost_labels) +
           ", low contrast " + std::to_string(low_contrast) + ", titles out " + std::to_string(titles_out) +
           ", against the flow " + std::to_string(against_flow) + ", container ends " + std::to_string(container_ends) +
           ", labels covered " + std::to_string(labels_covered) + ", shapes broken " + std::to_string(shapes_broken) +
           ", edges across containers " + std::to_string(across_containers) + ", shared runs " +
           std::to_string(shared_runs) + ", loop labels apart " + std::to_string(loop_labels_apart) + ", labels astray " +
           std::to_string(labels_astray) + ", edges along borders " + std::to_string(along_borders) +
           ", edges through titles " + std::to_string(through_titles) + ", crossings near ends " +
           std::to_string(crossings_near_ends) + ", routes touching at corners " + std::to_string(bends_touching) +
           ", runs along containers " + std::to_string(along_containers) + ", edges back leaving away " +
           std::to_string(back_edges_away) + ", labelled runs close " + std::to_string(labelled_runs_close) +
           ", loop labels inside other loops " + std::to_string(loop_labels_inside);
  }
};

inline std::optional<double> luminance_of(const std::string& colour) {
  std::string c = colour;
  while (!c.empty() && c[0] == '#') c.erase(0, 1);
  if (c.size() == 3) c = {c[0], c[0], c[1], c[1], c[2], c[2]};
  if (c.size() != 6) return std::nullopt;
  double l = 0;
  const double weight[3] = {0.2126, 0.7152, 0.0722};
  for (int k = 0; k < 3; ++k) {
    const double v = std::strtol(c.substr(2 * k, 2).c_str(), nullptr, 16) / 255.0;
    l += weight[k] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return l;
}

// The lowest contrast of the text colour on the fill (on each stop of a gradient).
inline double contrast(const Drawing& d, const std::string& text, const std::string& fill) {
  std::vector<std::string> under{fill};
  if (fill.starts_with("url(#")) {
    const auto it = d.gradients.find(fill.substr(5, fill.size() - 6));
    if (it != d.gradients.end()) under = it->second.colours;
  }
  const auto t = luminance_of(text);
  if (!t) return 0;
  double least = std::numeric_limits<double>::infinity();
  for (const std::string& f : under) {
    const auto l = luminance_of(f);
    if (!l) return 0;
    least = std::min(least, (std::max(*l, *t) + 0.05) / (std::min(*l, *t) + 0.05));
  }
  return least;
}

struct Findings {
  Counts counts;
  std::vector<std::string> notes;  // what was counted, for the failure message
};

inline Findings check(const Drawing& d, const Expected& want) {
  Findings f;
  Counts& c = f.counts;
  const double slack = d.sketch ? 8 : 2;
  auto note = [&](std::string text) {
    if (f.notes.size() < 12) f.notes.push_back(std::move(text));
  };

  // Every node once.
  // By their words: a label too long for one line is drawn wrapped.
  std::map<std::string, std::vector<std::size_t>> drawn;
  for (std::size_t i = 0; i < d.nodes.size(); ++i) drawn[words_of(d.nodes[i].label)].push_back(i);
  std::map<std::string, std::size_t> node_of;
  for (const std::string& label : want.nodes) {
    const auto it = drawn.find(words_of(label));
    if (it == drawn.end()) {
      ++c.missing_nodes;
      note("not drawn: " + label);
      continue;
    }
    node_of[label] = it->second.back();
    if (it->second.size() > 1) {
      c.duplicates += it->second.size() - 1;
      note("drawn " + std::to_string(it->second.size()) + " times: " + label);
    }
  }

  // No box over another; a container holds what it overlaps.
  const auto inner = [&](const Box& b) { return Box{b.left + slack, b.top + slack, b.right - slack, b.bottom - slack}; };
  const auto meet = [](const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  const auto inside = [&](const Box& a, const Box& outer) {
    return a.left >= outer.left - slack && a.right <= outer.right + slack && a.top >= outer.top - slack &&
           a.bottom <= outer.bottom + slack;
  };
  for (std::size_t i = 0; i < d.nodes.size(); ++i) {
    for (std::size_t j = i + 1; j < d.nodes.size(); ++j) {
      if (meet(inner(d.nodes[i].box), inner(d.nodes[j].box))) {
        ++c.overlaps;
        note("over each other: " + d.nodes[i].label + " / " + d.nodes[j].label);
      }
    }
    for (const DrawnContainer& k : d.containers) {
      if (meet(inner(d.nodes[i].box), inner(k.box)) && !inside(d.nodes[i].box, k.box)) {
        ++c.overlaps;
        note("across the side of " + k.title + ": " + d.nodes[i].label);
      }
    }
  }
  for (std::size_t i = 0; i < d.containers.size(); ++i) {
    for (std::size_t j = i + 1; j < d.containers.size(); ++j) {
      const Box& a = d.containers[i].box;
      const Box& b = d.containers[j].box;
      if (meet(inner(a), inner(b)) && !inside(a, b) && !inside(b, a)) {
        ++c.overlaps;
        note("containers across each other: " + d.containers[i].title + " / " + d.containers[j].title);
      }
    }
  }

  // Every edge from its source's outline to its target's, through no other node.
  const auto on_outline = [&](P p, const DrawnNode& n) {
    return distance_to(p, n.outline) <= slack || distance_to(p, {n.hull}) <= slack + n.reach;
  };
  std::vector<bool> used(d.edges.size(), false);
  std::vector<std::optional<std::size_t>> drawn_edge(want.edges.size());  // of each edge wanted, its drawing
  for (std::size_t w = 0; w < want.edges.size(); ++w) {
    const auto& [from, to] = want.edges[w];
    const auto s = node_of.find(from);
    const auto t = node_of.find(to);
    bool found = false;
    if (s != node_of.end() && t != node_of.end()) {
      for (std::size_t k = 0; k < d.edges.size() && !found; ++k) {
        if (used[k] || !on_outline(d.edges[k].start, d.nodes[s->second]) || !on_outline(d.edges[k].end, d.nodes[t->second]))
          continue;
        used[k] = found = true;
        drawn_edge[w] = k;
        for (std::size_t n = 0; n < d.nodes.size(); ++n) {
          if (n == s->second || n == t->second) continue;
          bool through = false;
          for (const Polyline& l : d.edges[k].lines) {
            for (std::size_t q = 1; q < l.size() && !through; ++q) through = crosses_inside(l[q - 1], l[q], d.nodes[n].box, slack);
          }
          if (through) {
            ++c.through;
            note("edge " + from + " -> " + to + " through " + d.nodes[n].label);
          }
        }
      }
    }
    if (!found) {
      ++c.detached;
      note("no path from " + from + " to " + to);
    }
  }

  // Every label kept.
  std::multiset<std::string> edge_labels;
  for (const std::string& label : d.edge_labels) edge_labels.insert(words_of(label));
  for (const std::string& label : want.edge_labels) {
    const auto it = edge_labels.find(words_of(label));
    if (it == edge_labels.end()) {
      ++c.lost_labels;
      note("edge label lost: " + label);
    } else {
      edge_labels.erase(it);
    }
  }
  std::multiset<std::string> titles;
  for (const DrawnContainer& k : d.containers) titles.insert(k.title);
  for (const std::string& title : want.titles) {
    const auto it = titles.find(title);
    if (it == titles.end()) {
      ++c.lost_labels;
      note("title lost: " + title);
    } else {
      titles.erase(it);
    }
  }

  // Labels readable on what they sit on, titles inside their containers.
  for (const DrawnNode& n : d.nodes) {
    for (const auto& [at, colour] : n.text_at) {
      std::string under = d.background;
      for (const DrawnShape& s : n.shapes) {
        if (s.fill.empty() || s.fill == "none" || s.lines.empty() || !s.box.holds(at)) continue;
        under = s.fill;
      }
      if (contrast(d, colour, under) < 4.5) {
        ++c.low_contrast;
        note("low contrast: " + n.label + " (" + colour + " on " + under + ")");
      }
    }
  }
  if (!d.edge_labels.empty() && contrast(d, d.edge_label_colour, d.background) < 4.5) {
    c.low_contrast += d.edge_labels.size();
    note("edge labels of low contrast");
  }
  const orvex_diagrams_ir::BuiltinFontMeasurer measure;
  // Where a container's title stands: its lines (1.3 of the size apart) from its baseline up.
  const auto title_box = [&](const DrawnContainer& k) {
    const double width = measure.measure_text(k.title, true, 14).first;
    const double lines = static_cast<double>(std::count(k.title.begin(), k.title.end(), '\n'));
    return Box{k.title_at.x, k.title_at.y - 14 * 0.8, k.title_at.x + width, k.title_at.y + lines * 14 * 1.3 + 14 * 0.25};
  };
  for (const DrawnContainer& k : d.containers) {
    if (k.title.empty()) continue;
    if (contrast(d, d.container_label_colour, d.container_fill) < 4.5) {
      ++c.low_contrast;
      note("title of low contrast: " + k.title);
    }
    const double width = measure.measure_text(k.title, true, 14).first;
    if (k.title_at.x + width > k.box.right + 0.5) {
      ++c.titles_out;
      note("title past its container: " + k.title);
    }
    // Above what the container holds.
    const Box title = title_box(k);
    const auto under_title = [&](const Box& b, const std::string& name) {
      if (&b == &k.box || !inside(b, k.box) || !meet(title, b)) return;
      ++c.titles_out;
      note("title of " + k.title + " over " + name);
    };
    for (const DrawnNode& n : d.nodes) under_title(n.box, n.label);
    for (const DrawnContainer& inner : d.containers) under_title(inner.box, inner.title);
  }

  // Along the flow, once the edges that run back in a loop are taken out.
  if (want.flow) {
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < want.nodes.size(); ++i) position.emplace(want.nodes[i], i);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& [from, to] : want.edges) pairs.emplace_back(position[from], position[to]);
    const std::vector<bool> back = orvex_graph_layout::feedback_edges(want.nodes.size(), pairs);
    for (std::size_t e = 0; e < want.edges.size(); ++e) {
      const auto& [from, to] = want.edges[e];
      const auto s = node_of.find(from);
      const auto t = node_of.find(to);
      if (back[e] || from == to || s == node_of.end() || t == node_of.end()) continue;
      const Box& a = d.nodes[s->second].box;
      const Box& b = d.nodes[t->second].box;
      const double along = *want.flow == 0   ? (b.top + b.bottom) - (a.top + a.bottom)
                           : *want.flow == 1 ? (b.left + b.right) - (a.left + a.right)
                           : *want.flow == 2 ? (a.left + a.right) - (b.left + b.right)
                                             : (a.top + a.bottom) - (b.top + b.bottom);
      if (along <= 0) {
        ++c.against_flow;
        note("edge against the flow: " + from + " -> " + to);
      }
    }
  }

  // Edges with container ends: from the outline of one end to the other's.
  {
    const auto on_box = [&](P p, const Box& b) {
      const bool within = b.holds(p, slack);
      const double side = std::min({std::abs(p.x - b.left), std::abs(p.x - b.right), std::abs(p.y - b.top), std::abs(p.y - b.bottom)});
      return within && side <= slack;
    };
    const auto on_end = [&](P p, const std::string& name) {
      if (const auto n = node_of.find(name); n != node_of.end() && on_outline(p, d.nodes[n->second])) return true;
      return std::any_of(d.containers.begin(), d.containers.end(),
                         [&](const DrawnContainer& k) { return k.title == name && on_box(p, k.box); });
    };
    for (const auto& [from, to] : want.container_edges) {
      bool found = false;
      for (std::size_t k = 0; k < d.edges.size() && !found; ++k) {
        if (used[k] || !on_end(d.edges[k].start, from) || !on_end(d.edges[k].end, to)) continue;
        used[k] = found = true;
        // Through no node but its ends, wherever they are.
        for (const DrawnNode& n : d.nodes) {
          if (words_of(n.label) == words_of(from) || words_of(n.label) == words_of(to)) continue;
          bool through = false;
          for (const Polyline& l : d.edges[k].lines) {
            for (std::size_t q = 1; q < l.size() && !through; ++q) through = crosses_inside(l[q - 1], l[q], n.box, slack);
          }
          if (through) {
            ++c.through;
            note("edge " + from + " -> " + to + " through " + n.label);
          }
        }
      }
      if (!found) {
        ++c.container_ends;
        note("no path from " + from + " to " + to + " (a container end)");
      }
    }
  }

  // No edge across the side of a container that holds neither of its ends (an end on the
  // container's outline is held by it).
  for (const DrawnEdge& e : d.edges) {
    for (const DrawnContainer& k : d.containers) {
      if (k.box.holds(e.start, slack) || k.box.holds(e.end, slack)) continue;
      bool across = false;
      for (const Polyline& l : e.lines) {
        for (std::size_t q = 1; q < l.size() && !across; ++q) across = crosses_inside(l[q - 1], l[q], k.box, slack);
      }
      if (across) {
        ++c.across_containers;
        note("edge across " + (k.title.empty() ? std::string("a container") : k.title));
      }
    }
  }

  // No two edges on one line: their axis-aligned runs more than 15 units side by side within 2.
  // (Hand-drawn strokes wander by more than that; their tracks are the plain drawing's.)
  if (!d.sketch) {
    struct Straight {
      bool upright;
      double at, lo, hi;
    };
    std::vector<std::vector<Straight>> straights(d.edges.size());
    for (std::size_t k = 0; k < d.edges.size(); ++k) {
      for (const Polyline& l : d.edges[k].lines) {
        for (std::size_t q = 1; q < l.size(); ++q) {
          const P a = l[q - 1], b = l[q];
          if (std::abs(a.x - b.x) < 0.5 && std::abs(a.y - b.y) > 0.5) {
            straights[k].push_back({true, a.x, std::min(a.y, b.y), std::max(a.y, b.y)});
          } else if (std::abs(a.y - b.y) < 0.5 && std::abs(a.x - b.x) > 0.5) {
            straights[k].push_back({false, a.y, std::min(a.x, b.x), std::max(a.x, b.x)});
          }
        }
      }
    }
    for (std::size_t i = 0; i < d.edges.size(); ++i) {
      for (std::size_t j = i + 1; j < d.edges.size(); ++j) {
        double longest = 0;
        for (const Straight& a : straights[i]) {
          for (const Straight& b : straights[j]) {
            if (a.upright != b.upright || std::abs(a.at - b.at) >= 2) continue;
            longest = std::max(longest, std::min(a.hi, b.hi) - std::max(a.lo, b.lo));
          }
        }
        if (longest > 15) {
          ++c.shared_runs;
          const auto where = [&](const DrawnEdge& e) {
            return "(" + std::to_string(static_cast<int>(e.start.x)) + "," + std::to_string(static_cast<int>(e.start.y)) + ")";
          };
          note("edges from " + where(d.edges[i]) + " and " + where(d.edges[j]) + " on one line for " +
               std::to_string(static_cast<int>(longest)));
        }
      }
    }
  }

  // A loop's label beside its loop: within 12 units of the loop's path.
  for (const auto& [node, text] : want.loop_labels) {
    const auto n = node_of.find(node);
    std::vector<const Box*> labels;
    for (std::size_t i = 0; i < d.edge_label_boxes.size() && i < d.edge_labels.size(); ++i) {
      if (words_of(d.edge_labels[i]) == words_of(text)) labels.push_back(&d.edge_label_boxes[i]);
    }
    bool beside = false;
    if (n != node_of.end()) {
      for (const DrawnEdge& e : d.edges) {
        if (!on_outline(e.start, d.nodes[n->second]) || !on_outline(e.end, d.nodes[n->second])) continue;
        for (const Box* b : labels) {
          double nearest = std::numeric_limits<double>::infinity();
          for (const P& p : {P{b->left, b->top}, P{b->right, b->top}, P{b->right, b->bottom}, P{b->left, b->bottom},
                             P{(b->left + b->right) / 2, b->top}, P{(b->left + b->right) / 2, b->bottom},
                             P{b->left, (b->top + b->bottom) / 2}, P{b->right, (b->top + b->bottom) / 2}}) {
            nearest = std::min(nearest, distance_to(p, e.lines));
          }
          beside = beside || nearest <= 12;
        }
      }
    }
    if (!beside) {
      ++c.loop_labels_apart;
      note("label " + text + " away from the loop of " + node);
    }
  }

  // Each edge label by its own edge: within reach of it, and nearer it than any other edge. The labels
  // of one text and the edges of one pair of ends are matched, nearest first.
  {
    struct Match {
      double distance;
      std::size_t want, label, edge;
    };
    std::vector<Match> matches;
    for (std::size_t w = 0; w < want.labelled.size(); ++w) {
      const LabelledEdge& l = want.labelled[w];
      const auto s = node_of.find(l.from);
      const auto t = node_of.find(l.to);
      if (s == node_of.end() || t == node_of.end()) continue;
      for (std::size_t b = 0; b < d.edge_labels.size() && b < d.edge_label_backs.size(); ++b) {
        if (!d.edge_label_backs[b] || words_of(d.edge_labels[b]) != words_of(l.label)) continue;
        for (std::size_t k = 0; k < d.edges.size(); ++k) {
          if (!on_outline(d.edges[k].start, d.nodes[s->second]) || !on_outline(d.edges[k].end, d.nodes[t->second])) continue;
          matches.push_back({distance_to_box(d.edges[k].lines, *d.edge_label_backs[b]), w, b, k});
        }
      }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.distance < b.distance; });
    std::vector<bool> want_done(want.labelled.size(), false), label_done(d.edge_labels.size(), false), edge_done(d.edges.size(), false);
    for (const Match& m : matches) {
      if (want_done[m.want] || label_done[m.label] || edge_done[m.edge]) continue;
      want_done[m.want] = label_done[m.label] = edge_done[m.edge] = true;
      const LabelledEdge& l = want.labelled[m.want];
      double other = std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k < d.edges.size(); ++k) {
        if (k != m.edge) other = std::min(other, distance_to_box(d.edges[k].lines, *d.edge_label_backs[m.label]));
      }
      if (m.distance > kLabelReach || other <= m.distance) {
        ++c.labels_astray;
        note("label " + l.label + " of " + l.from + " -> " + l.to + " " + std::to_string(static_cast<int>(m.distance)) +
             " from its edge, " + std::to_string(static_cast<int>(other)) + " from another");
      }
    }
  }

  // No edge along the border of a node that is not its end, nor through a container's title.
  // (Hand-drawn strokes wander; their tracks are the plain drawing's.)
  if (!d.sketch) {
    for (const DrawnEdge& e : d.edges) {
      for (const DrawnNode& n : d.nodes) {
        if (n.box.empty() || on_outline(e.start, n) || on_outline(e.end, n)) continue;
        const Box near{n.box.left - kBorderClearance, n.box.top - kBorderClearance, n.box.right + kBorderClearance,
                       n.box.bottom + kBorderClearance};
        bool along = false;
        for (const Polyline& l : e.lines) {
          for (std::size_t q = 1; q < l.size() && !along; ++q) {
            along = !crosses_inside(l[q - 1], l[q], n.box, slack) && length_inside(l[q - 1], l[q], near) > kAlongBorder;
          }
        }
        if (along) {
          ++c.along_borders;
          note("edge from (" + std::to_string(static_cast<int>(e.start.x)) + "," + std::to_string(static_cast<int>(e.start.y)) +
               ") along the border of " + n.label);
        }
      }
    }
  }
  for (const DrawnContainer& k : d.containers) {
    if (k.title.empty()) continue;
    const Box title = title_box(k);
    for (const DrawnEdge& e : d.edges) {
      bool through = false;
      for (const Polyline& l : e.lines) {
        for (std::size_t q = 1; q < l.size() && !through; ++q) through = crosses_inside(l[q - 1], l[q], title, 0);
      }
      if (through) {
        ++c.through_titles;
        note("edge from (" + std::to_string(static_cast<int>(e.start.x)) + "," + std::to_string(static_cast<int>(e.start.y)) +
             ") through the title " + k.title);
      }
    }
  }

  // Edge labels clear of every node and of each other.
  {
    const auto shrunk = [](const Box& b) { return Box{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1}; };
    for (std::size_t i = 0; i < d.edge_label_boxes.size(); ++i) {
      const Box label = shrunk(d.edge_label_boxes[i]);
      const std::string name = i < d.edge_labels.size() ? d.edge_labels[i] : std::string();
      for (const DrawnNode& n : d.nodes) {
        if (meet(label, n.box) || (!n.text_box.empty() && meet(label, n.text_box))) {
          ++c.labels_covered;
          note("edge label " + name + " on " + n.label);
        }
      }
      for (std::size_t j = i + 1; j < d.edge_label_boxes.size(); ++j) {
        if (meet(label, shrunk(d.edge_label_boxes[j]))) {
          ++c.labels_covered;
          note("edge labels on each other: " + name + " / " + (j < d.edge_labels.size() ? d.edge_labels[j] : std::string()));
        }
      }
    }
  }

  // Each label inside its shape, no stroke of the shape across it.
  for (const DrawnNode& n : d.nodes) {
    if (n.text_box.empty() || n.shapes.empty()) continue;
    const Box text{n.text_box.left + slack, n.text_box.top + slack, n.text_box.right - slack, n.text_box.bottom - slack};
    if (text.empty()) continue;
    bool broken = false;
    for (const DrawnShape& shape : n.shapes) {
      for (const Polyline& l : shape.lines) {
        for (std::size_t q = 1; q < l.size() && !broken; ++q) broken = crosses_inside(l[q - 1], l[q], text, 0);
      }
    }
    // Inside the outline: each corner on the inner side of every edge of the convex hull, unless the
    // label stands wholly outside it (a figure's label under the figure).
    const auto inside_hull = [&](P p) {
      if (n.hull.size() < 4) return true;
      double turn = 0;
      for (std::size_t k = 1; k < n.hull.size(); ++k) {
        const P a = n.hull[k - 1], b = n.hull[k];
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        if (std::abs(cross) < 1e-9) continue;
        if (turn == 0) turn = cross;
        if ((cross > 0) != (turn > 0)) return false;
      }
      return true;
    };
    const P corners[] = {{text.left, text.top}, {text.right, text.top}, {text.right, text.bottom}, {text.left, text.bottom}};
    std::size_t in = 0;
    for (const P& p : corners) in += inside_hull(p) ? 1 : 0;
    const bool apart = !meet(text, n.box);
    if (broken || (in < 4 && !apart)) {
      ++c.shapes_broken;
      note("label " + n.label + (broken ? " crossed by its shape's strokes" : " out of its shape"));
    }
  }

  // Routes a reader can follow without zooming. (Hand-drawn strokes wander; their tracks are the
  // plain drawing's.)
  if (!d.sketch) {
    const auto segments_of = [](const DrawnEdge& e) {
      std::vector<std::pair<P, P>> out;
      for (std::size_t q = 1; q < e.corners.size(); ++q) {
        if (std::hypot(e.corners[q].x - e.corners[q - 1].x, e.corners[q].y - e.corners[q - 1].y) > 1e-6) {
          out.emplace_back(e.corners[q - 1], e.corners[q]);
        }
      }
      return out;
    };
    std::vector<std::vector<std::pair<P, P>>> segments(d.edges.size());
    for (std::size_t k = 0; k < d.edges.size(); ++k) segments[k] = segments_of(d.edges[k]);
    const auto where = [&](std::size_t k) {
      return "(" + std::to_string(static_cast<int>(d.edges[k].start.x)) + "," + std::to_string(static_cast<int>(d.edges[k].start.y)) + ")";
    };
    // Where two segments cross, each passing through the other's inside (touching ends do not).
    const auto crossing = [](P a, P b, P c, P e) -> std::optional<P> {
      const auto side = [](P o, P p, P q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
      const double d1 = side(c, e, a), d2 = side(c, e, b), d3 = side(a, b, c), d4 = side(a, b, e);
      const double eps = 1e-6 * (1 + std::hypot(b.x - a.x, b.y - a.y) * std::hypot(e.x - c.x, e.y - c.y));
      if (!(((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) && ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps)))) return std::nullopt;
      const double t = d1 / (d1 - d2);
      return P{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    for (std::size_t i = 0; i < d.edges.size(); ++i) {
      for (std::size_t j = i + 1; j < d.edges.size(); ++j) {
        // Crossings clear of every end and corner of both routes.
        for (const auto& [a, b] : segments[i]) {
          for (const auto& [c2, e2] : segments[j]) {
            const std::optional<P> x = crossing(a, b, c2, e2);
            if (!x) continue;
            double nearest = std::numeric_limits<double>::infinity();
            for (const std::size_t k : {i, j}) {
              for (const P& p : d.edges[k].corners) nearest = std::min(nearest, std::hypot(p.x - x->x, p.y - x->y));
            }
            if (nearest < kCrossingClearance) {
              ++c.crossings_near_ends;
              note("edges from " + where(i) + " and " + where(j) + " cross " + std::to_string(nearest).substr(0, 4) +
                   " from an end or a corner");
            }
          }
        }
        // No route at another's corner.
        bool touching = false;
        for (const auto& [corner_of, other] : {std::pair{i, j}, std::pair{j, i}}) {
          const Polyline& corners = d.edges[corner_of].corners;
          const Polyline& line = d.edges[other].corners;
          for (std::size_t q = 1; q + 1 < corners.size() && !touching; ++q) {
            for (std::size_t r = 1; r < line.size() && !touching; ++r) touching = distance_to_segment(corners[q], line[r - 1], line[r]) < kTouch;
          }
        }
        if (touching) {
          ++c.bends_touching;
          note("edges from " + where(i) + " and " + where(j) + " touch at a corner");
        }
      }
    }
    // Runs clear of the sides of containers: along a side closer than 8 for longer than 15, a run
    // reads as the container's border.
    for (std::size_t k = 0; k < d.edges.size(); ++k) {
      for (const DrawnContainer& box : d.containers) {
        const Box& b = box.box;
        const std::pair<P, P> sides[] = {{{b.left, b.top}, {b.right, b.top}}, {{b.left, b.bottom}, {b.right, b.bottom}},
                                         {{b.left, b.top}, {b.left, b.bottom}}, {{b.right, b.top}, {b.right, b.bottom}}};
        bool along = false;
        for (const auto& [p, q] : sides) {
          const bool level = p.y == q.y;
          const Box band = level ? Box{p.x, p.y - kContainerClearance, q.x, p.y + kContainerClearance}
                                 : Box{p.x - kContainerClearance, p.y, p.x + kContainerClearance, q.y};
          for (const auto& [a, e] : segments[k]) {
            const bool crosses = level ? (a.y - p.y) * (e.y - p.y) < 0 : (a.x - p.x) * (e.x - p.x) < 0;
            along = along || (!crosses && length_inside(a, e, band) > kAlongBorder);
          }
        }
        if (along) {
          ++c.along_containers;
          note("edge from " + where(k) + " along the side of " + (box.title.empty() ? std::string("a container") : box.title));
        }
      }
    }
    // An edge back leaves its node by a side facing its target: not by one that the whole target
    // lies behind.
    if (!want.edges.empty()) {
      std::map<std::string, std::size_t> position;
      for (std::size_t i = 0; i < want.nodes.size(); ++i) position.emplace(want.nodes[i], i);
      std::vector<std::pair<std::size_t, std::size_t>> pairs;
      bool known = true;
      for (const auto& [from, to] : want.edges) {
        known = known && position.contains(from) && position.contains(to);
        pairs.emplace_back(known ? position[from] : 0, known ? position[to] : 0);
      }
      const std::vector<bool> back = known ? orvex_graph_layout::feedback_edges(want.nodes.size(), pairs) : std::vector<bool>{};
      for (std::size_t w = 0; w < back.size(); ++w) {
        const auto& [from, to] = want.edges[w];
        if (!back[w] || from == to || !drawn_edge[w]) continue;
        const Box& s = d.nodes[node_of.at(from)].box;
        const Box& t = d.nodes[node_of.at(to)].box;
        const P start = d.edges[*drawn_edge[w]].start;
        const double cx = (s.left + s.right) / 2, cy = (s.top + s.bottom) / 2;
        const double ux = (start.x - cx) / std::max((s.right - s.left) / 2, 1.0), uy = (start.y - cy) / std::max((s.bottom - s.top) / 2, 1.0);
        const bool away = std::abs(ux) >= std::abs(uy) ? (ux > 0 ? t.right < cx : t.left > cx) : (uy > 0 ? t.bottom < cy : t.top > cy);
        if (away) {
          ++c.back_edges_away;
          note("edge back " + from + " -> " + to + " leaves by a side facing away from " + to);
        }
      }
    }
    // Each label stands by the edge nearest it; the routes of two different labels run a track
    // apart or more where they run side by side.
    std::vector<std::set<std::string>> carries(d.edges.size());
    for (std::size_t l = 0; l < d.edge_labels.size() && l < d.edge_label_backs.size(); ++l) {
      if (!d.edge_label_backs[l]) continue;
      std::optional<std::size_t> nearest;
      double best = kLabelReach;
      for (std::size_t k = 0; k < d.edges.size(); ++k) {
        const double at = distance_to_box(d.edges[k].lines, *d.edge_label_backs[l]);
        if (at <= best) {
          best = at;
          nearest = k;
        }
      }
      if (nearest) carries[*nearest].insert(words_of(d.edge_labels[l]));
    }
    for (std::size_t i = 0; i < d.edges.size(); ++i) {
      for (std::size_t j = i + 1; j < d.edges.size(); ++j) {
        if (carries[i].empty() || carries[j].empty() || carries[i] == carries[j]) continue;
        double longest = 0;
        for (const auto& [a, b] : segments[i]) {
          for (const auto& [p, q] : segments[j]) {
            const bool upright = std::abs(a.x - b.x) < 0.5, level = std::abs(a.y - b.y) < 0.5;
            if (!(upright && std::abs(p.x - q.x) < 0.5) && !(level && std::abs(p.y - q.y) < 0.5)) continue;
            const double apart = upright ? std::abs(a.x - p.x) : std::abs(a.y - p.y);
            if (apart >= kTrackWidth) continue;
            const double lo = upright ? std::max(std::min(a.y, b.y), std::min(p.y, q.y)) : std::max(std::min(a.x, b.x), std::min(p.x, q.x));
            const double hi = upright ? std::min(std::max(a.y, b.y), std::max(p.y, q.y)) : std::min(std::max(a.x, b.x), std::max(p.x, q.x));
            longest = std::max(longest, hi - lo);
          }
        }
        if (longest > kAlongBorder) {
          ++c.labelled_runs_close;
          note("edges of " + *carries[i].begin() + " and " + *carries[j].begin() + " side by side less than a track apart");
        }
      }
    }
    // No label inside a node's loop but its own: a loop's own label is the one nearest it.
    std::vector<std::size_t> loops;
    for (std::size_t k = 0; k < d.edges.size(); ++k) {
      for (const DrawnNode& n : d.nodes) {
        if (!n.box.empty() && on_outline(d.edges[k].start, n) && on_outline(d.edges[k].end, n) &&
            std::hypot(d.edges[k].start.x - d.edges[k].end.x, d.edges[k].start.y - d.edges[k].end.y) > 1) {
          loops.push_back(k);
          break;
        }
      }
    }
    for (std::size_t l = 0; l < d.edge_label_boxes.size(); ++l) {
      const Box& label = d.edge_label_boxes[l];
      const P centre{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
      std::optional<std::size_t> own;
      double best = std::numeric_limits<double>::infinity();
      for (const std::size_t k : loops) {
        const double at = distance_to_box(d.edges[k].lines, label);
        if (at < best) {
          best = at;
          own = k;
        }
      }
      for (const std::size_t k : loops) {
        Box region;
        for (const P& p : d.edges[k].corners) region.take(p);
        if (k == own || !region.holds(centre)) continue;
        ++c.loop_labels_inside;
        note("label " + (l < d.edge_labels.size() ? d.edge_labels[l] : std::string()) + " inside the loop from " + where(k));
      }
    }
  }
  return f;
}

}  // namespace orvex_diagrams_drawn
