// Routes kept clear of the nodes they do not join and of the containers that hold neither end:
// every route's ends are put back on their boxes, and a route that runs through another node's box
// or across such a container's side is drawn again, down the flow through the gaps between the
// boxes in its way.
#include <algorithm>
#include <span>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <ranges>
#include <set>
#include <tuple>
#include <unordered_map>

#include "libs/diagrams/layout/layout.h"
#include "libs/platform/graph-layout/graph_layout.h"

namespace orvex_diagrams_layout {

namespace {

constexpr double kClearance = 10;  // how far a detour keeps from the boxes it passes
constexpr double kInside = 1;      // a route this far inside a box runs through it
constexpr double kNear = 8;        // a route closer than this to a node's box runs along it
constexpr std::size_t kMaxTurns = 64;
constexpr double kEndInset = 4;    // a route's end moved along its box's side keeps this far from a corner
constexpr double kLabelGap = 4;  // kept between a label and a box or another label
constexpr double kContainerClear = 8;  // a run along a container's side keeps further than this from it

struct Rect {
  double left, top, right, bottom;
};

Rect rect_of(const PositionedNode& b) { return {b.x, b.y, b.x + b.width, b.y + b.height}; }

// A frame in which the route runs downwards: optionally the axes exchanged, then y turned over.
struct Frame {
  bool transpose = false;
  bool flip = false;

  Point in(Point p) const {
    if (transpose) std::swap(p.x, p.y);
    if (flip) p.y = -p.y;
    return p;
  }
  Point out(Point p) const {
    if (flip) p.y = -p.y;
    if (transpose) std::swap(p.x, p.y);
    return p;
  }
  Rect in(const Rect& r) const {
    Rect t = transpose ? Rect{r.top, r.left, r.bottom, r.right} : r;
    if (flip) t = {t.left, -t.bottom, t.right, -t.top};
    return t;
  }
};

// The node boxes in the cells of a grid over the drawing, about one box a cell (or `per_box` cells
// a box, for the short segments of one move), for the boxes near a segment.
class BoxIndex {
 public:
  explicit BoxIndex(const std::vector<PositionedNode>& boxes, double per_box = 1) : boxes_(boxes), stamp_(boxes.size(), 0) {
    Rect all{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Rect r = rect_of(boxes[i]);
      if (!(std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom))) continue;
      usable.push_back(i);
      all = {std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right), std::max(all.bottom, r.bottom)};
    }
    if (usable.empty()) return;
    origin_x_ = all.left;
    origin_y_ = all.top;
    const double area = std::max((all.right - all.left) * (all.bottom - all.top), 1.0);
    cell_ = std::max(kMinCell, std::sqrt(area / static_cast<double>(usable.size()) / per_box));
    columns_ = static_cast<long>((all.right - all.left) / cell_) + 1;
    rows_ = static_cast<long>((all.bottom - all.top) / cell_) + 1;
    // The boxes of cell c are members_[starts_[c]] up to members_[starts_[c + 1]].
    starts_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
    // The cells each box covers, found once for the two walks over them.
    struct Cells {
      long x0, x1, y0, y1;
    };
    std::vector<Cells> covered;
    covered.reserve(usable.size());
    for (std::size_t i : usable) {
      const Rect r = rect_of(boxes[i]);
      covered.push_back(Cells{column(r.left), column(r.right), row(r.top), row(r.bottom)});
    }
    const auto each_cell = [&](std::size_t k, auto&& f) {
      const Cells& c = covered[k];
      for (long cy = c.y0; cy <= c.y1; ++cy) {
        for (long cx = c.x0; cx <= c.x1; ++cx) f(static_cast<std::size_t>(cy * columns_ + cx));
      }
    };
    for (std::size_t k = 0; k < usable.size(); ++k) each_cell(k, [&](std::size_t c) { ++starts_[c + 1]; });
    for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    members_.resize(starts_.back());
    std::vector<std::size_t> fill(starts_.begin(), starts_.end() - 1);
    for (std::size_t k = 0; k < usable.size(); ++k) each_cell(k, [&](std::size_t c) { members_[fill[c]++] = usable[k]; });
  }

  // Calls `f` once with each box that may meet the rectangle, until it returns true.
  template <typename F>
  void near(const Rect& r, F&& f) const {
    if (members_.empty() || r.right < origin_x_ || r.bottom < origin_y_) return;
    ++round_;
    const long x0 = column(r.left), x1 = column(r.right), y0 = row(r.top), y1 = row(r.bottom);
    for (long cy = y0; cy <= y1; ++cy) {
      for (long cx = x0; cx <= x1; ++cx) {
        const std::size_t cell = static_cast<std::size_t>(cy * columns_ + cx);
        for (std::size_t k = starts_[cell]; k < starts_[cell + 1]; ++k) {
          const std::size_t i = members_[k];
          if (stamp_[i] == round_) continue;
          stamp_[i] = round_;
          if (f(i)) return;
        }
      }
    }
  }

  // Calls `f` with the boxes of the cells across [lo, hi] on the other axis, one line of cells at a
  // time along `along_x` (or y) from `from` towards `to` (either way); stops after the line in which
  // `f` returned true.
  template <typename F>
  void scan(bool along_x, double lo, double hi, double from, double to, F&& f) const {
    if (members_.empty()) return;
    ++round_;
    const long c0 = along_x ? row(lo) : column(lo), c1 = along_x ? row(hi) : column(hi);
    const long l0 = along_x ? column(from) : row(from), l1 = along_x ? column(to) : row(to);
    const long step = l1 >= l0 ? 1 : -1;
    for (long line = l0;; line += step) {
      bool stop = false;
      for (long c = c0; c <= c1; ++c) {
        const long cx = along_x ? line : c, cy = along_x ? c : line;
        const std::size_t cell = static_cast<std::size_t>(cy * columns_ + cx);
        for (std::size_t k = starts_[cell]; k < starts_[cell + 1]; ++k) {
          const std::size_t i = members_[k];
          if (stamp_[i] == round_) continue;
          stamp_[i] = round_;
          stop = f(i) || stop;
        }
      }
      if (stop || line == l1) return;
    }
  }

  const std::vector<PositionedNode>& boxes() const { return boxes_; }

 private:
  static constexpr double kMinCell = 32;
  // The cell holding a coordinate, the edge cells for one beyond the grid (or not a number).
  static long cell_of(double v, double origin, double cell, long count) {
    const double c = (v - origin) / cell;
    if (!(c >= 1)) return 0;
    return c >= static_cast<double>(count - 1) ? count - 1 : static_cast<long>(c);
  }
  long column(double x) const { return cell_of(x, origin_x_, cell_, columns_); }
  long row(double y) const { return cell_of(y, origin_y_, cell_, rows_); }

  const std::vector<PositionedNode>& boxes_;
  double origin_x_ = 0, origin_y_ = 0, cell_ = 1;
  long columns_ = 0, rows_ = 0;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> members_;
  mutable std::vector<std::size_t> stamp_;
  mutable std::size_t round_ = 0;
};

// The boxes no route may pass but its ends': the node boxes, and the containers' titles, which no
// route is an end of.
std::vector<PositionedNode> obstacles(const LayoutResult& result) {
  std::vector<PositionedNode> boxes = result.nodes;
  for (const PositionedContainer& c : result.containers) {
    if (const std::optional<PositionedNode> title = title_box(c)) boxes.push_back(*title);
  }
  return boxes;
}

// Whether the segment runs through the inside of the rectangle (its border excepted).
bool segment_enters(Point a, Point b, const Rect& r) {
  const Rect in{r.left + kInside, r.top + kInside, r.right - kInside, r.bottom - kInside};
  if (in.left >= in.right || in.top >= in.bottom) return false;
  // An axis-aligned segment beside the rectangle, or before or past it along its axis, stays out
  // (as the clipping below finds, without its divisions).
  if (a.x == b.x && (a.x < in.left || a.x > in.right || std::max(a.y, b.y) <= in.top || std::min(a.y, b.y) >= in.bottom)) return false;
  if (a.y == b.y && (a.y < in.top || a.y > in.bottom || std::max(a.x, b.x) <= in.left || std::min(a.x, b.x) >= in.right)) return false;
  // Liang–Barsky clipping of the segment to the shrunk rectangle.
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - in.left, in.right - a.x, a.y - in.top, in.bottom - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  return t1 - t0 > 1e-9;
}

// The boxes one route may pass: its ends' own, and the containers that hold either end. Every
// other box, a container's included, is in its way.
struct Passage {
  std::size_t source = 0;
  std::size_t target = 0;
  std::size_t first_container = 0;     // the boxes from here on are containers'
  std::vector<std::size_t> containers;  // the indices of the containers holding an end, ascending

  bool open_container(std::size_t i) const { return i >= first_container && std::binary_search(containers.begin(), containers.end(), i); }
  bool passes(std::size_t i, const std::vector<PositionedNode>& boxes) const {
    return boxes[i].node == source || boxes[i].node == target || open_container(i);
  }
};

// Whether the route runs through a box it may not pass, or along a node's border closer than
// `near`.
bool route_blocked(const std::vector<Point>& points, const BoxIndex& index, const Passage& passage, double near = kNear) {
  const auto& boxes = index.boxes();
  for (std::size_t k = 1; k < points.size(); ++k) {
    const Point a = points[k - 1], b = points[k];
    bool hit = false;
    index.near({std::min(a.x, b.x) - near, std::min(a.y, b.y) - near, std::max(a.x, b.x) + near, std::max(a.y, b.y) + near},
               [&](std::size_t i) {
      if (passage.passes(i, boxes)) return false;
      Rect r = rect_of(boxes[i]);
      if (i < passage.first_container) r = {r.left - near, r.top - near, r.right + near, r.bottom + near};
      return hit = segment_enters(a, b, r);
    });
    if (hit) return true;
  }
  return false;
}

// The route in a frame where it runs down from the source's bottom to the target's top. Empty when
// there is no such route.
// The taken spans of the bands of boxes met so far, by band (top and bottom in the frame): many
// routes pass the same layers.
using Bands = std::map<std::pair<double, double>, std::vector<std::pair<double, double>>>;

class DownRouter {
 public:
  DownRouter(const BoxIndex& index, const Frame& frame, const Passage& passage, Bands& bands)
      : index_(index), frame_(frame), passage_(passage), bands_(bands) {}

  // The route, leaving the source straight past a box in its way where one can and the rest of
  // the way is found from there, else turning where the box is met.
  std::vector<Point> route(const Rect& s, const Rect& t, double start_x, double end_x) const {
    std::vector<Point> points = route(s, t, start_x, end_x, true);
    return points.empty() ? route(s, t, start_x, end_x, false) : points;
  }

  std::vector<Point> route(const Rect& s, const Rect& t, double start_x, double end_x, bool may_slide) const {
    if (t.top < s.bottom) return {};
    // The ends on the sides the route leaves and enters by, clear of their corners: an end at a
    // corner reads as leaving by either side.
    const auto on_side = [](double at, const Rect& r) {
      const double inset = std::min(kEndInset, (r.right - r.left) / 2);
      return std::clamp(at, r.left + inset, r.right - inset);
    };
    double x = on_side(start_x, s);
    double y = s.bottom;
    const double tx = on_side(end_x, t);
    const double ty = t.top;
    std::vector<Point> points{{x, y}};
    bool slid = !may_slide;
    for (std::size_t turn = 0; turn < kMaxTurns; ++turn) {
      std::optional<Rect> in_way = first_below(x, y, ty);
      if (!in_way) {
        if (std::abs(x - tx) < 0.5) {
          points.push_back({tx, ty});
          return points;
        }
        // One jog across to the target's column, at a height where nothing is in the way: just
        // above the target first (the shortest way down to test), then further up. Where there is
        // none (a container's title stands over the target's column) and the route already runs
        // over the target, it ends there, straight: a jog close above the target would cross the
        // routes ending beside it by their arrowheads. Last, that jog, below the title.
        const double heights[] = {ty - std::min(30.0, (ty - y) / 2), (y + ty) / 2, y + std::min(30.0, (ty - y) / 2),
                                  ty - std::min(kClearance, (ty - y) / 4)};
        const auto jog = [&](double at, double end) {
          points.push_back({x, at});
          points.push_back({end, at});
          points.push_back({end, ty});
          return points;
        };
        for (const double& at : heights) {
          if (&at == &heights[3]) {
            if (std::abs(on_side(x, t) - x) < 0.5) {
              points.push_back({x, ty});
              return points;
            }
            // The target's column taken by a box (a container's title over the target): the end
            // moves along the target's side to a column clear of it, and the route turns before it
            // enters the containers that hold the target alone, in the gap outside them, rather
            // than in the band between a title and the row under it.
            const double entry = std::max(entered_top(s, t), y);
            const double outside[] = {heights[1] < entry - kContainerClear ? heights[1] : (y + entry) / 2, heights[2], heights[1], heights[0]};
            for (const double before : outside) {
              if (before <= y || before >= ty || (entry < ty && std::abs(before - entry) < kContainerClear + 1)) continue;
              const std::optional<Rect> over = first_below(tx, before, ty);
              if (!over) continue;
              const double end = free_column(before, *over, x, tx);
              if (std::abs(on_side(end, t) - end) > 0.5 || !across_clear(x, end, before) || first_below(end, before, ty)) continue;
              return jog(before, end);
            }
          }
          if (!across_clear(x, tx, at) || first_below(tx, at, ty)) continue;
          return jog(at, tx);
        }
        in_way = first_below(tx, y, ty);
        if (!in_way) return {};
      }
      // Still on the source's side, where a line down from it passes the box in the way: the route
      // leaves from there, straight.
      const Rect b = *in_way;
      bool moved = false;
      if (points.size() == 1 && !slid) {
        const double gap_x = free_column(y, b, x, x);
        if (gap_x >= s.left + kEndInset && gap_x <= s.right - kEndInset) {
          points.front().x = x = gap_x;
          slid = moved = true;
        }
      }
      // Else across, above the box in the way, to the gap nearest the target's column through which
      // a line down from there passes the box; where the way across is blocked, to the gap nearest
      // the route.
      for (const double at : {b.top - std::min(30.0, (b.top - y) / 2), (y + b.top) / 2, y + std::min(kClearance, (b.top - y) / 4)}) {
        if (moved || at <= y) continue;
        for (const double gap_x : {free_column(at, b, x, tx), free_column(at, b, x, x)}) {
          if (!across_clear(x, gap_x, at)) continue;
          points.push_back({x, at});
          points.push_back({gap_x, at});
          x = gap_x;
          y = at;
          moved = true;
          break;
        }
      }
      if (!moved) return {};
    }
    return {};
  }

 private:
  // The top of the outermost container the route enters (one holding the target and not the
  // source), in the frame; the target's own top where there is none.
  double entered_top(const Rect& s, const Rect& t) const {
    double top = t.top;
    const auto holds = [](const Rect& outer, const Rect& inner) {
      return outer.left <= inner.left + 0.5 && outer.right >= inner.right - 0.5 && outer.top <= inner.top + 0.5 && outer.bottom >= inner.bottom - 0.5;
    };
    const auto& boxes = index_.boxes();
    for (const std::size_t i : passage_.containers) {
      if (i >= boxes.size()) continue;
      const Rect r = frame_.in(rect_of(boxes[i]));
      if (holds(r, t) && !holds(r, s)) top = std::min(top, r.top);
    }
    return top;
  }

  template <typename F>
  void each_box(const Rect& area, F&& f) const {
    // The index holds the boxes as drawn; the area is turned back into the drawing's frame.
    const Point a = frame_.out({area.left, area.top});
    const Point b = frame_.out({area.right, area.bottom});
    const Rect drawn{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    const auto& boxes = index_.boxes();
    index_.near(drawn, [&](std::size_t i) {
      if (passage_.passes(i, boxes)) return false;
      return f(frame_.in(rect_of(boxes[i])));
    });
  }

  // The box met first going down at x from y to `until`, with the clearance either side.
  std::optional<Rect> first_below(double x, double y, double until) const {
    std::optional<Rect> best;
    // Down the frame is along the drawing's y (or x when the axes are exchanged), upwards when
    // turned over; the lines of cells are met in the order the route meets them.
    const double from = frame_.flip ? -y : y, to = frame_.flip ? -until : until;
    const auto& boxes = index_.boxes();
    index_.scan(frame_.transpose, x - kClearance, x + kClearance, from, to, [&](std::size_t i) {
      if (passage_.passes(i, boxes)) return false;
      const Rect r = frame_.in(rect_of(boxes[i]));
      if (r.left - kClearance >= x || r.right + kClearance <= x || r.bottom <= y || r.top >= until) return false;
      if (!best || r.top < best->top) best = r;
      return true;
    });
    return best;
  }

  bool across_clear(double x0, double x1, double at) const {
    bool clear = true;
    const double lo = std::min(x0, x1), hi = std::max(x0, x1);
    each_box({lo, at - kNear, hi, at + kNear}, [&](const Rect& r) {
      if (r.top - kNear < at && r.bottom + kNear > at && r.left < hi && r.right > lo) clear = false;
      return !clear;
    });
    return clear;
  }

  // The x nearest the way to `tx` at which a line down from `from` passes the band of boxes beside
  // `b` (and those above it from there on). The ends' own boxes count too, so that a band's spans
  // serve every route with the same containers open to it.
  double free_column(double from, const Rect& b, double x, double tx) const {
    const double top = std::min(from, b.top);
    const auto [found, added] = bands_.try_emplace({top, b.bottom});
    std::vector<std::pair<double, double>>& merged = found->second;
    if (added) {
      std::vector<std::pair<double, double>> taken;
      const double wide = 1e12;
      const Point a = frame_.out({-wide, top});
      const Point c = frame_.out({wide, b.bottom});
      index_.near({std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)}, [&](std::size_t i) {
        const Rect r = frame_.in(rect_of(index_.boxes()[i]));
        if (!(r.bottom > top && r.top < b.bottom)) return false;
        if (passage_.open_container(i)) {
          // A container the route may pass: down along its side, the route would read as its border.
          const double side = kContainerClear + 1;
          taken.emplace_back(r.left - side, r.left + side);
          taken.emplace_back(r.right - side, r.right + side);
        } else {
          taken.emplace_back(r.left - kClearance, r.right + kClearance);
        }
        return false;
      });
      std::sort(taken.begin(), taken.end());
      for (const auto& span : taken) {
        if (!merged.empty() && span.first <= merged.back().second) {
          merged.back().second = std::max(merged.back().second, span.second);
        } else {
          merged.push_back(span);
        }
      }
    }
    // The gaps between the merged spans, the two open ends included, nearest `tx` first.
    double best = x, best_cost = std::numeric_limits<double>::infinity();
    const auto consider = [&](double lo, double hi) {
      if (lo > hi) return;
      const double at = std::clamp(tx, lo, hi);
      const double cost = std::abs(at - x) + std::abs(at - tx);
      if (cost < best_cost) {
        best_cost = cost;
        best = at;
      }
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Only the gaps next to the spans around x and tx can be the nearest.
    const auto gap_at = [&](double v) {
      const auto it = std::lower_bound(merged.begin(), merged.end(), std::pair{v, inf});
      const std::size_t k = static_cast<std::size_t>(it - merged.begin());  // spans before k start at or before v
      for (std::size_t g = k > 1 ? k - 1 : 0; g <= std::min(k + 1, merged.size()); ++g) {
        consider(g == 0 ? -inf : merged[g - 1].second, g == merged.size() ? inf : merged[g].first);
      }
    };
    gap_at(x);
    gap_at(tx);
    // Between the two, any gap costs the same least amount: the first one found is taken.
    return best;
  }

  const BoxIndex& index_;
  const Frame& frame_;
  const Passage& passage_;
  Bands& bands_;
};

// Puts an end of a route back on its box: an end off the box comes to its nearest border point,
// moving the next point along when the first segment is straight along an axis.
void attach(std::vector<Point>& points, bool first, const PositionedNode& box) {
  if (points.size() < 2) return;
  Point& end = first ? points.front() : points.back();
  Point& next = first ? points[1] : points[points.size() - 2];
  const Rect r = rect_of(box);
  const bool on_side = (std::abs(end.x - r.left) < 0.5 || std::abs(end.x - r.right) < 0.5) && end.y >= r.top - 0.5 &&
                       end.y <= r.bottom + 0.5;
  const bool on_top = (std::abs(end.y - r.top) < 0.5 || std::abs(end.y - r.bottom) < 0.5) && end.x >= r.left - 0.5 &&
                      end.x <= r.right + 0.5;
  if (on_side || on_top) return;
  const bool upright = std::abs(end.x - next.x) < 0.5;
  const bool level = std::abs(end.y - next.y) < 0.5;
  Point moved{std::clamp(end.x, r.left, r.right), std::clamp(end.y, r.top, r.bottom)};
  const bool inside = moved.x == end.x && moved.y == end.y;
  if (inside) {
    // Inside the box: out to the border the route leaves by.
    if (upright) {
      moved.y = next.y > end.y ? r.bottom : r.top;
    } else if (level) {
      moved.x = next.x > end.x ? r.right : r.left;
    } else {
      const double to_side = std::min(end.x - r.left, r.right - end.x);
      const double to_top = std::min(end.y - r.top, r.bottom - end.y);
      if (to_side < to_top) {
        moved.x = end.x - r.left < r.right - end.x ? r.left : r.right;
      } else {
        moved.y = end.y - r.top < r.bottom - end.y ? r.top : r.bottom;
      }
    }
  }
  if (upright && points.size() > 2) next.x = moved.x;
  if (level && points.size() > 2) next.y = moved.y;
  end = moved;
}


// The box of a label centred at `at`, as the renderer draws its background.
Rect label_rect(Point at, double width, double height) { return {at.x - width / 2, at.y - height / 2, at.x + width / 2, at.y + height / 2}; }

double overlap_area(const Rect& a, const Rect& b) {
  const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The labels placed so far, in the cells of a coarse grid: a label meets only those near it.
class PlacedLabels {
 public:
  void add(const Rect& r) {
    const std::size_t i = rects_.size();
    rects_.push_back(r);
    each_cell(r, [&](std::pair<long, long> c) { cells_[c].push_back(i); });
  }
  // Calls `f` once with each placed label that may meet `r`.
  template <typename F>
  void near(const Rect& r, F&& f) const {
    seen_.assign(rects_.size(), false);
    each_cell(r, [&](std::pair<long, long> c) {
      const auto found = cells_.find(c);
      if (found == cells_.end()) return;
      for (std::size_t i : found->second) {
        if (seen_[i]) continue;
        seen_[i] = true;
        f(rects_[i]);
      }
    });
  }

 private:
  static constexpr double kCell = 256;
  template <typename F>
  static void each_cell(const Rect& r, F&& f) {
    const auto cell = [](double v) { return static_cast<long>(std::floor(std::clamp(v, -1e9, 1e9) / kCell)); };
    for (long y = cell(r.top); y <= cell(r.bottom); ++y) {
      for (long x = cell(r.left); x <= cell(r.right); ++x) f({x, y});
    }
  }
  std::vector<Rect> rects_;
  std::map<std::pair<long, long>, std::vector<std::size_t>> cells_;
  mutable std::vector<bool> seen_;
};

// The point at `along` (0 to 1) of the route's length, and the segment it lies on.
std::pair<Point, std::size_t> point_along(const std::vector<Point>& points, double along) {
  double total = 0;
  for (std::size_t k = 1; k < points.size(); ++k) total += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
  double left = total * along;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const Point& a = points[k - 1];
    const Point& b = points[k];
    const double l = std::hypot(b.x - a.x, b.y - a.y);
    if (left <= l || k + 1 == points.size()) {
      const double t = l > 0 ? std::clamp(left / l, 0.0, 1.0) : 0;
      return {{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}, k};
    }
    left -= l;
  }
  return {points.front(), 1};
}

}  // namespace

void place_labels(const DiagramGraph& graph, LayoutResult& result) {
  std::set<std::size_t> messages;
  for (const SequenceMessage& m : result.messages) messages.insert(m.edge);
  const BoxIndex index(result.nodes);
  // The segments of every route, by their bounds, for the routes a label would lie on.
  std::vector<PositionedNode> spans;
  std::vector<std::pair<Point, Point>> segments;
  for (std::size_t r = 0; r < result.edges.size(); ++r) {
    const std::vector<Point>& points = result.edges[r].points;
    for (std::size_t k = 1; k < points.size(); ++k) {
      const Point& a = points[k - 1];
      const Point& b = points[k];
      spans.push_back(PositionedNode{std::min(a.x, b.x), std::min(a.y, b.y), r, std::abs(a.x - b.x), std::abs(a.y - b.y)});
      segments.emplace_back(a, b);
    }
  }
  const BoxIndex routes(spans);
  PlacedLabels placed;
  // Where along the route a label is tried, from its middle outwards: first at a few places, then,
  // where none of them is clear, at every fiftieth of the route.
  static constexpr double kAlong[] = {0.5,  0.45, 0.55, 0.4, 0.6,  0.35, 0.65, 0.3, 0.7,  0.25,
                                      0.75, 0.2,  0.8,  0.15, 0.85, 0.1,  0.9};
  static const std::vector<double> kAlongFinely = [] {
    std::vector<double> out{0.5};
    for (int k = 1; k <= 24; ++k) {
      out.push_back(0.5 - 0.02 * k);
      out.push_back(0.5 + 0.02 * k);
    }
    return out;
  }();
  for (RoutedEdge& routed : result.edges) {
    if (!routed.label_position || routed.points.size() < 2 || routed.edge >= graph.edges.size() ||
        messages.contains(routed.edge) || !graph.edges[routed.edge].label) {
      continue;
    }
    const auto [width, height] = label_size(graph.edges[routed.edge]);
    const bool loop = graph.edges[routed.edge].from == graph.edges[routed.edge].to;
    // How much of the label lies on boxes and on the labels placed before it, then how many
    // segments of other edges' routes run across it or nearer it than the gap (each would read as
    // the label's edge).
    // Counted only as far as it takes to know the place is worse than `bound`.
    constexpr std::pair<double, std::size_t> kUnbounded{std::numeric_limits<double>::infinity(), 0};
    const auto covered = [&](Point at, std::pair<double, std::size_t> bound) {
      const Rect r = label_rect(at, width, height);
      double area = 0;
      index.near({r.left - kLabelGap, r.top - kLabelGap, r.right + kLabelGap, r.bottom + kLabelGap}, [&](std::size_t i) {
        const Rect box = rect_of(index.boxes()[i]);
        area += overlap_area(r, {box.left - kLabelGap, box.top - kLabelGap, box.right + kLabelGap, box.bottom + kLabelGap});
        return false;
      });
      placed.near(r, [&](const Rect& other) { area += overlap_area(r, other); });
      std::size_t crossing = 0;
      // A loop's label stands where its loops leave it room, between its own loop and the next.
      if (loop || area > bound.first) return std::pair{area, crossing};
      const std::size_t enough = area < bound.first ? std::numeric_limits<std::size_t>::max() : bound.second;
      const Rect near{r.left - kLabelGap - kInside, r.top - kLabelGap - kInside, r.right + kLabelGap + kInside,
                      r.bottom + kLabelGap + kInside};
      const std::size_t own = static_cast<std::size_t>(&routed - result.edges.data());
      routes.near(near, [&](std::size_t i) {
        if (spans[i].node != own && segment_enters(segments[i].first, segments[i].second, near)) ++crossing;
        return crossing >= enough;
      });
      return std::pair{area, crossing};
    };
    Point best = *routed.label_position;
    constexpr std::pair<double, std::size_t> kClear{0, 0};
    std::pair<double, std::size_t> least = covered(best, kUnbounded);
    // On the line or beside it on either side first; beside a label on the line only where that
    // covers less of the boxes and labels (not merely for fewer routes across it: so far from its
    // own route, the label reads as another's).
    enum class Pass { kFew, kFinely, kFar };
    for (const Pass pass : {Pass::kFew, Pass::kFinely, Pass::kFar}) {
      if (pass == Pass::kFar && least.first <= 0) break;
      const bool far = pass == Pass::kFar;
      const std::span<const double> along = pass == Pass::kFinely ? std::span<const double>(kAlongFinely) : std::span<const double>(kAlong);
      for (std::size_t k = 0; k < along.size() && least != kClear; ++k) {
        const auto [on, segment] = point_along(routed.points, along[k]);
        const Point& a = routed.points[segment - 1];
        const Point& b = routed.points[segment];
        const bool upright = std::abs(b.x - a.x) < std::abs(b.y - a.y);
        const double side = upright ? width / 2 + kLabelGap : height / 2 + kLabelGap;
        const double further = side + (upright ? width : height) / 2 + kLabelGap;
        const auto beside = [&](double by) { return upright ? Point{on.x + by, on.y} : Point{on.x, on.y - by}; };
        const std::array<Point, 3> near_tries{on, beside(side), beside(-side)};
        const std::array<Point, 2> far_tries{beside(further), beside(-further)};
        for (const Point& at : far ? std::span<const Point>(far_tries) : std::span<const Point>(near_tries)) {
          const std::pair<double, std::size_t> cost = covered(at, least);
          if (far ? cost.first < least.first : cost < least) {
            least = cost;
            best = at;
            if (cost == kClear) break;
          }
        }
      }
    }
    routed.label_position = best;
    placed.add(label_rect(best, width, height));
  }
}


std::vector<Point> simplified(const std::vector<Point>& points) {
  std::vector<Point> simple;
  for (const Point& p : points) {
    if (!simple.empty() && std::abs(p.x - simple.back().x) < 1e-9 && std::abs(p.y - simple.back().y) < 1e-9) continue;
    if (simple.size() >= 2) {
      const Point& a = simple[simple.size() - 2];
      const Point& b = simple.back();
      const bool same_line = (std::abs(a.x - b.x) < 1e-9 && std::abs(b.x - p.x) < 1e-9) ||
                             (std::abs(a.y - b.y) < 1e-9 && std::abs(b.y - p.y) < 1e-9);
      if (same_line) {
        simple.back() = p;
        continue;
      }
    }
    simple.push_back(p);
  }
  return simple;
}

void clear_routes(const DiagramGraph& graph, LayoutResult& result, std::optional<bool> vertical_flow) {
  const EndBoxes box_of(result);
  // Node boxes (with the containers' titles, or without them), then container boxes: a route
  // keeps out of them but for its own ends and the containers it leaves or enters. A route with
  // no way past the titles takes one past the rest.
  struct Field {
    std::vector<PositionedNode> boxes;
    std::size_t first_container = 0;
    std::map<std::tuple<bool, bool, std::vector<std::size_t>>, Bands> bands;  // by frame and open containers
  };
  Field fields[2] = {{obstacles(result), 0, {}}, {result.nodes, 0, {}}};
  for (Field& field : fields) {
    field.first_container = field.boxes.size();
    for (const PositionedContainer& c : result.containers) field.boxes.push_back(PositionedNode{c.x, c.y, c.node, c.width, c.height});
  }
  const BoxIndex indices[2] = {BoxIndex(fields[0].boxes), BoxIndex(fields[1].boxes)};
  for (RoutedEdge& routed : result.edges) {
    if (routed.edge >= graph.edges.size() || routed.points.size() < 2) continue;
    const GraphEdge& e = graph.edges[routed.edge];
    const PositionedNode* const from = box_of.find(e.from);
    const PositionedNode* const to = box_of.find(e.to);
    if (!from || !to || e.from == e.to) continue;
    const PositionedNode& s = *from;
    const PositionedNode& t = *to;
    if (encloses(s, t) || encloses(t, s)) continue;
    attach(routed.points, true, s);
    attach(routed.points, false, t);
    const auto passage_in = [&](const Field& field) {
      Passage passage{.source = e.from, .target = e.to, .first_container = field.first_container, .containers = {}};
      for (std::size_t i = field.first_container; i < field.boxes.size(); ++i) {
        if (encloses(field.boxes[i], s) || encloses(field.boxes[i], t)) passage.containers.push_back(i);
      }
      return passage;
    };
    const double dx = (t.x + t.width / 2) - (s.x + s.width / 2);
    const double dy = (t.y + t.height / 2) - (s.y + s.height / 2);
    const bool vertical = vertical_flow.value_or(std::abs(dy) > std::abs(dx) * 0.5);
    // Along the flow first, across it when the ends lie beside each other that way; none when the
    // route is clear as it stands.
    const auto way_in = [&](std::size_t f) -> std::optional<std::vector<Point>> {
      const Passage passage = passage_in(fields[f]);
      if (!route_blocked(routed.points, indices[f], passage)) return std::nullopt;
      for (const bool down : {vertical, !vertical}) {
        const Frame frame{.transpose = !down, .flip = down ? dy < 0 : dx < 0};
        const DownRouter router(indices[f], frame, passage, fields[f].bands[{frame.transpose, frame.flip, passage.containers}]);
        const Point start = frame.in(routed.points.front());
        const Point end = frame.in(routed.points.back());
        std::vector<Point> points = router.route(frame.in(rect_of(s)), frame.in(rect_of(t)), start.x, end.x);
        if (points.empty()) continue;
        for (Point& p : points) p = frame.out(p);
        // Every run down was tested for boxes in its way, every run across too; where a way found
        // past one box still meets another, there is none.
        points = simplified(points);
        if (points.size() < 2 || route_blocked(points, indices[f], passage, 0)) continue;
        return points;
      }
      return std::vector<Point>{};
    };
    std::optional<std::vector<Point>> found = way_in(0);
    if (!found) continue;
    if (found->empty()) found = way_in(1);
    if (!found || found->empty()) continue;
    std::vector<Point> points = std::move(*found);
    routed.points = std::move(points);
    if (routed.label_position) {
      // The label on the middle of the longest segment, above it.
      std::size_t longest = 1;
      double length = -1;
      for (std::size_t k = 1; k < routed.points.size(); ++k) {
        const double l = std::hypot(routed.points[k].x - routed.points[k - 1].x, routed.points[k].y - routed.points[k - 1].y);
        if (l > length) {
          length = l;
          longest = k;
        }
      }
      const Point& a = routed.points[longest - 1];
      const Point& b = routed.points[longest];
      routed.label_position = Point{(a.x + b.x) / 2, (a.y + b.y) / 2 - 12};
    }
  }
}

namespace {

constexpr double kTrack = kRouteTrack;  // between routes that run side by side
constexpr double kShared = 4;       // routes side by side for less than this only cross
constexpr double kCorner = 12;      // a run made longer may pass another this far by a corner
constexpr double kSideInset = 4;    // an end moved along its box's side keeps this far from a corner
constexpr double kShortest = 4;     // the least length a segment next to a moved one keeps
constexpr int kTracksTried = 6;    // half tracks tried (twice this many) on either side of a run no whole track is free for
constexpr int kTracksFarthest = 64;  // half tracks tried on either side of a run on another's line
constexpr int kTracksAcross = kTracksFarthest / 2;  // whole tracks tried on either side of a run, as far as those half tracks
constexpr int kPasses = 2;          // over all runs, at most
constexpr int kOrderSteps = 1;      // tracks tried beyond the nearest free one for fewer crossings in a channel
constexpr double kSlantCell = 64;  // the cells slanted segments are looked up in
constexpr double kCrowded = 12;          // ends on one side closer than this are spread along it
constexpr int kSpreadSteps = 4;          // half tracks either side of an end's even place tried
constexpr double kCrossingClear = 12;    // a crossing keeps this far from every end and corner of both routes
constexpr double kTouch = 4;             // a route nearer than this to another's end or corner meets it there
constexpr int kCrossingSteps = 8;        // half tracks either side tried for a run crossing too near an end
constexpr std::size_t kFewCrossings = 16;  // a run meeting more runs so than this is left where it is (a long run in a channel meets every bend there)
constexpr std::size_t kCrossingTries = 2;  // places tried for such runs, for each run of the drawing
// Crossings are moved off ends and corners in drawings of up to this many runs, the most a reader
// follows without zooming (a drawing of a few hundred edges); a larger one keeps its tracks.
constexpr std::size_t kReadableRuns = 1200;
constexpr std::size_t kChannelRuns = 24;  // the most runs of one channel put in order together
constexpr std::size_t kOnOneLine = 1000;  // what two routes on one line cost a channel's order

// An axis-aligned segment of a route: points k and k + 1 of route `route`.
struct Run {
  std::size_t route;
  std::size_t k;
  bool upright;  // along y (at x = `at`), else along x (at y = `at`)
  double at, lo, hi;
};

std::optional<Run> run_of(const std::vector<Point>& points, std::size_t route, std::size_t k) {
  const Point& a = points[k];
  const Point& b = points[k + 1];
  if (std::abs(a.x - b.x) < 0.5 && std::abs(a.y - b.y) >= 0.5) return Run{route, k, true, a.x, std::min(a.y, b.y), std::max(a.y, b.y)};
  if (std::abs(a.y - b.y) < 0.5 && std::abs(a.x - b.x) >= 0.5) return Run{route, k, false, a.y, std::min(a.x, b.x), std::max(a.x, b.x)};
  return std::nullopt;
}

// Whether the box is a node drawn with straight sides, along which a route's end may move and stay
// on the shape's outline.
bool straight_sided(const DiagramGraph& graph, const PositionedNode& box) {
  if (box.node >= graph.nodes.size()) return false;
  const auto shape = graph.nodes[box.node].shape;
  return shape == orvex_diagrams_ast::ShapeKind::Rectangle || shape == orvex_diagrams_ast::ShapeKind::RoundedRectangle;
}

// Whether an end of a route may slide across to `at`: it stands on a side of its box that the run
// leaves at a right angle, and stays on that side.
bool end_slides(const Point& end, bool upright, double at, const PositionedNode& box) {
  if (upright) {
    const bool on_top_or_bottom = std::abs(end.y - box.y) < 0.5 || std::abs(end.y - (box.y + box.height)) < 0.5;
    return on_top_or_bottom && at >= box.x + kSideInset && at <= box.x + box.width - kSideInset;
  }
  const bool on_a_side = std::abs(end.x - box.x) < 0.5 || std::abs(end.x - (box.x + box.width)) < 0.5;
  return on_a_side && at >= box.y + kSideInset && at <= box.y + box.height - kSideInset;
}

// The runs in the cells of a grid over the drawing, by where they run and the span they cover:
// the runs near one are found without walking every run on its line (a layer's routes all cross
// at one height). The cells are kept in an open-addressed table: a query looks in a few cells and
// most runs move once, so each lookup costs a multiplication and a probe or two.
class RunGrid {
 public:
  explicit RunGrid(const std::vector<Run>& runs) : runs_(runs) {
    std::size_t capacity = 64;
    while (capacity < 4 * runs.size()) capacity *= 2;
    resize_table(capacity);
    cells_.reserve(2 * runs.size());
  }

  void add(std::size_t id) {
    const Entry entry{runs_[id].at, ++stamp_, id};
    each_cell(runs_[id], [&](std::uint64_t key) {
      auto& cell = cells_[cell_for(key)];
      cell.insert(std::upper_bound(cell.begin(), cell.end(), entry.at, [](double at, const Entry& e) { return at < e.at; }), entry);
    });
  }
  // Every run, in the order of their numbers, as `add` would put them in one by one.
  void add_all() {
    for (std::size_t id = 0; id < runs_.size(); ++id) {
      const Entry entry{runs_[id].at, ++stamp_, id};
      each_cell(runs_[id], [&](std::uint64_t key) { cells_[cell_for(key)].push_back(entry); });
    }
    for (std::vector<Entry>& cell : cells_) {
      std::sort(cell.begin(), cell.end(), [](const Entry& a, const Entry& b) { return a.at < b.at || (a.at == b.at && a.stamp < b.stamp); });
    }
  }
  void remove(std::size_t id) { remove_as(runs_[id], id); }
  // Run `id`, whose span along has changed from that of `before` (where it runs across has not):
  // where its cells stay the same it stays in them, as if it had just come in.
  void stretched(std::size_t id, const Run& before) {
    const Run& run = runs_[id];
    if (span_cell(before.lo) != span_cell(run.lo) || span_cell(before.hi) != span_cell(run.hi)) {
      remove_as(before, id);
      add(id);
      return;
    }
    ++stamp_;
    each_cell(run, [&](std::uint64_t key) {
      for (Entry& e : cells_[*find(key)]) {
        if (e.id == id) {
          e.stamp = stamp_;
          break;
        }
      }
    });
  }
  // Whether `f` holds for a run of the orientation within (at_lo, at_hi) that may overlap [lo, hi].
  // The cells are looked in from the one across the middle of (at_lo, at_hi) outwards, where a run
  // beside is most often found.
  template <typename F>
  bool any(bool upright, double at_lo, double at_hi, double lo, double hi, F&& f) const {
    const long a0 = at_cell(at_lo), a1 = at_cell(at_hi), b0 = span_cell(lo), b1 = span_cell(hi);
    const long middle = std::clamp(at_cell(at_lo + (at_hi - at_lo) / 2), a0, a1);
    const auto in_cells = [&](long a) {
      for (long b = b0; b <= b1; ++b) {
        const std::optional<std::uint32_t> found = find(key(upright, a, b));
        if (!found) continue;
        const std::vector<Entry>& cell = cells_[*found];
        auto e = std::upper_bound(cell.begin(), cell.end(), at_lo, [](double at, const Entry& entry) { return at < entry.at; });
        for (; e != cell.end() && e->at < at_hi; ++e) {
          if (f(runs_[e->id], e->id)) return true;
        }
      }
      return false;
    };
    if (in_cells(middle)) return true;
    for (long a = a0; a <= a1; ++a) {
      if (a != middle && in_cells(a)) return true;
    }
    return false;
  }
  // The first run for which `f` holds, as `any` would meet them in a grid whose cells keep their
  // runs in the order they came in: in the cells across, then along, and in a cell the one that came
  // into it first.
  template <typename F>
  std::optional<std::size_t> first(bool upright, double at_lo, double at_hi, double lo, double hi, F&& f) const {
    std::optional<std::size_t> best;
    std::uint64_t best_stamp = 0;
    each_within(upright, at_lo, at_hi, lo, hi, [&](const Entry* from, const Entry* to) {
      for (const Entry* e = from; e != to; ++e) {
        if ((!best || e->stamp < best_stamp) && f(runs_[e->id], e->id)) {
          best = e->id;
          best_stamp = e->stamp;
        }
      }
      return best.has_value();
    });
    return best;
  }

 private:
  // A run in a cell, with where it runs (as it stands in `runs_` while it is in the grid) and when it
  // came in; a cell's runs are kept in the order of where they run.
  struct Entry {
    double at;
    std::uint64_t stamp;
    std::size_t id;
  };
  void remove_as(const Run& as, std::size_t id) {
    each_cell(as, [&](std::uint64_t key) {
      auto& cell = cells_[*find(key)];
      cell.erase(std::find_if(cell.begin(), cell.end(), [&](const Entry& e) { return e.id == id; }));
    });
  }
  // Calls `f` with the runs within (at_lo, at_hi) of each cell that [lo, hi] reaches, across then
  // along, until it returns true.
  template <typename F>
  void each_within(bool upright, double at_lo, double at_hi, double lo, double hi, F&& f) const {
    const long a1 = at_cell(at_hi), b0 = span_cell(lo), b1 = span_cell(hi);
    for (long a = at_cell(at_lo); a <= a1; ++a) {
      for (long b = b0; b <= b1; ++b) {
        const std::optional<std::uint32_t> found = find(key(upright, a, b));
        if (!found) continue;
        const std::vector<Entry>& cell = cells_[*found];
        const auto from = std::upper_bound(cell.begin(), cell.end(), at_lo, [](double at, const Entry& e) { return at < e.at; });
        const auto to = std::lower_bound(from, cell.end(), at_hi, [](const Entry& e, double at) { return e.at < at; });
        if (from != to && f(&*from, &*from + (to - from))) return;
      }
    }
  }

  // Narrow across the runs, wide along them: a query looks a track either side of a long run.
  static constexpr double kAtCell = 8;
  static constexpr double kSpanCell = 2048;
  // floor(v / cell) for v kept within ±1e9.
  static long cell_index(double v, double cell) {
    const double q = std::clamp(v, -1e9, 1e9) / cell;
    const long c = static_cast<long>(q);
    return q < static_cast<double>(c) ? c - 1 : c;
  }
  static long at_cell(double v) { return cell_index(v, kAtCell); }
  static long span_cell(double v) { return cell_index(v, kSpanCell); }
  // Never 0, the mark of an empty slot.
  static std::uint64_t key(bool upright, long a, long b) {
    return (static_cast<std::uint64_t>(upright) << 63) | (static_cast<std::uint64_t>(a + (1L << 30)) << 31) |
           static_cast<std::uint64_t>(b + (1L << 30));
  }
  template <typename F>
  void each_cell(const Run& run, F&& f) const {
    const long a = at_cell(run.at);
    const long b1 = span_cell(run.hi);
    for (long b = span_cell(run.lo); b <= b1; ++b) f(key(run.upright, a, b));
  }

  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t cell = 0;
  };
  std::size_t home(std::uint64_t key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_); }
  std::optional<std::uint32_t> find(std::uint64_t key) const {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].cell;
      if (slots_[i].key == 0) return std::nullopt;
    }
  }
  // The cell of `key`, made empty when there is none yet.
  std::uint32_t cell_for(std::uint64_t key) {
    std::size_t i = home(key);
    for (; slots_[i].key != 0; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].cell;
    }
    const auto cell = static_cast<std::uint32_t>(cells_.size());
    cells_.emplace_back();
    slots_[i] = Slot{key, cell};
    // At most half the slots taken, so that a probe ends soon.
    if (2 * cells_.size() > slots_.size()) {
      const std::vector<Slot> old = std::move(slots_);
      resize_table(2 * old.size());
      for (const Slot& slot : old) {
        if (slot.key == 0) continue;
        std::size_t j = home(slot.key);
        while (slots_[j].key != 0) j = (j + 1) & mask_;
        slots_[j] = slot;
      }
    }
    return cell;
  }
  void resize_table(std::size_t capacity) {
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  }

  const std::vector<Run>& runs_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::vector<std::vector<Entry>> cells_;
  std::uint64_t stamp_ = 0;
};

}  // namespace

// The routes that track separation and the clean-up of jogs take part in, with the boxes each may
// pass: every route but a sequence's messages.
struct TrackedRoute {
  std::size_t at;  // in result.edges
  const PositionedNode* source;
  const PositionedNode* target;
  Passage passage;
  std::string_view label;  // empty when the edge carries no text
};
struct TrackedRoutes {
  EndBoxes box_of;
  std::vector<PositionedNode> boxes;  // node boxes and titles, then the containers' from `first_container` on
  std::size_t first_container;
  BoxIndex index;
  std::vector<TrackedRoute> routes;

  TrackedRoutes(const DiagramGraph& graph, const LayoutResult& result, std::span<const std::string_view> carried)
      : box_of(result), boxes(with_containers(result)), first_container(boxes.size() - result.containers.size()),
        // Smaller cells than for whole routes: a move tests a run and its neighbours, most of them short.
        index(boxes, 4) {
    std::set<std::size_t> messages;
    for (const SequenceMessage& m : result.messages) messages.insert(m.edge);
    for (std::size_t i = 0; i < result.edges.size(); ++i) {
      const RoutedEdge& routed = result.edges[i];
      if (routed.edge >= graph.edges.size() || routed.points.size() < 2 || messages.contains(routed.edge)) continue;
      const GraphEdge& e = graph.edges[routed.edge];
      const PositionedNode* const from = box_of.find(e.from);
      const PositionedNode* const to = box_of.find(e.to);
      if (!from || !to) continue;
      Passage passage{.source = e.from, .target = e.to, .first_container = first_container, .containers = {}};
      for (std::size_t b = first_container; b < boxes.size(); ++b) {
        if (encloses(boxes[b], *from) || encloses(boxes[b], *to)) passage.containers.push_back(b);
      }
      const std::string_view label = routed.edge < carried.size() ? carried[routed.edge] : e.label ? std::string_view(*e.label) : std::string_view();
      routes.push_back(TrackedRoute{i, from, to, std::move(passage), label});
    }
  }

 private:
  static std::vector<PositionedNode> with_containers(const LayoutResult& result) {
    std::vector<PositionedNode> boxes = obstacles(result);
    for (const PositionedContainer& c : result.containers) boxes.push_back(PositionedNode{c.x, c.y, c.node, c.width, c.height});
    return boxes;
  }
};

void separate_tracks(const DiagramGraph& graph, LayoutResult& result, std::span<const std::string_view> carried) {
  const TrackedRoutes tracked(graph, result, carried);
  const BoxIndex& index = tracked.index;
  const std::vector<TrackedRoute>& routes = tracked.routes;
  using Route = TrackedRoute;

  // Routes drawn on one identical line (parallel edges the layout gave one route): each moved off
  // the line along its normal, one track from the next, its ends put back on their boxes.
  {
    // Only routes between one pair of ends can be identical.
    using Ends = std::pair<const PositionedNode*, const PositionedNode*>;
    std::vector<std::pair<Ends, std::size_t>> by_pair(routes.size());
    for (std::size_t r = 0; r < routes.size(); ++r) by_pair[r] = {std::minmax(routes[r].source, routes[r].target), r};
    std::sort(by_pair.begin(), by_pair.end());
    std::vector<std::vector<std::size_t>> same;
    std::vector<std::size_t> members;
    for (std::size_t start = 0, end = 0; start < by_pair.size(); start = end) {
      const Ends ends = by_pair[start].first;
      while (end < by_pair.size() && by_pair[end].first == ends) ++end;
      if (end - start < 2 || ends.first == ends.second) continue;
      members.clear();
      for (std::size_t m = start; m < end; ++m) members.push_back(by_pair[m].second);
      std::vector<bool> grouped(members.size(), false);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (grouped[i]) continue;
        std::vector<std::size_t> group{members[i]};
        for (std::size_t j = i + 1; j < members.size(); ++j) {
          if (!grouped[j] && result.edges[routes[members[j]].at].points == result.edges[routes[members[i]].at].points) {
            grouped[j] = true;
            group.push_back(members[j]);
          }
        }
        if (group.size() >= 2) same.push_back(std::move(group));
      }
    }
    for (const std::vector<std::size_t>& group : same) {
      const std::vector<Point> key = result.edges[routes[group.front()].at].points;
      const double dx = key.back().x - key.front().x, dy = key.back().y - key.front().y;
      const double length = std::max(std::hypot(dx, dy), 1.0);
      for (std::size_t k = 0; k < group.size(); ++k) {
        const double by = (static_cast<double>(k) - (static_cast<double>(group.size()) - 1) / 2) * kTrack;
        const Route& route = routes[group[k]];
        std::vector<Point> moved = result.edges[route.at].points;
        for (Point& p : moved) {
          p.x += by * -dy / length;
          p.y += by * dx / length;
        }
        attach(moved, true, *route.source);
        attach(moved, false, *route.target);
        result.edges[route.at].points = std::move(moved);
      }
    }
  }

  // Runs side by side: the runs on nearly one line (within a track of each other, along one axis)
  // are taken in the order they start, and each one beside a run of another route placed before it
  // moves to a free track a fixed gap away, where its ends and the runs next to it allow and no box
  // is in its way.
  std::vector<Run> runs;
  // The runs of route r are runs[first_run[r]] up to runs[first_run[r + 1]].
  std::vector<std::size_t> first_run(routes.size() + 1, 0);
  for (std::size_t r = 0; r < routes.size(); ++r) {
    const std::vector<Point>& points = result.edges[routes[r].at].points;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      // A run no longer than a corner's stretch can share no more than that with another.
      if (const auto run = run_of(points, r, k); run && run->hi - run->lo > kCorner) runs.push_back(*run);
    }
    first_run[r + 1] = runs.size();
  }
  const auto runs_of = [&](std::size_t r) { return std::views::iota(first_run[r], first_run[r + 1]); };
  RunGrid grid(runs);
  grid.add_all();
  const auto overlap = [](const Run& a, const Run& b) { return std::min(a.hi, b.hi) - std::max(a.lo, b.lo); };
  // How far apart two routes' runs side by side keep at the least: half a track, and a whole one
  // between routes carrying different labels (closer, a reader pairs a label with either).
  const auto least_apart = [&](std::size_t a, std::size_t b) {
    return orvex_diagrams_layout::least_apart(routes[a].label, routes[b].label);
  };
  // Whether another route's run lies within `gap` of `at` (or, with `labels`, the least their
  // labels keep, if more) beside `run` for longer than `shared`.
  const auto beside_another = [&](const Run& run, double at, double gap, double shared, bool labels = true) {
    const double reach = labels ? std::max(gap, kTrack) : gap;
    return grid.any(run.upright, at - reach + 1e-6, at + reach - 1e-6, run.lo, run.hi, [&](const Run& other, std::size_t) {
      const double least = labels ? std::max(gap, least_apart(run.route, other.route)) : gap;
      return other.route != run.route && std::abs(other.at - at) < least - 1e-6 && overlap(run, other) > shared;
    });
  };
  // Where run `id` may go at all: the span its ends' box sides and the runs next to it allow (none
  // when an end cannot slide or a neighbour does not run across).
  const auto reach = [&](std::size_t id) -> std::optional<std::pair<double, double>> {
    const Run& run = runs[id];
    const Route& route = routes[run.route];
    const std::vector<Point>& points = result.edges[route.at].points;
    const std::size_t k = run.k;
    const std::size_t last = points.size() - 1;
    double lo = -std::numeric_limits<double>::infinity(), hi = -lo;
    const auto along_side = [&](const Point& end, const PositionedNode& box) {
      if (!end_slides(end, run.upright, run.upright ? box.x + box.width / 2 : box.y + box.height / 2, box)) return false;
      lo = std::max(lo, (run.upright ? box.x : box.y) + kSideInset);
      hi = std::min(hi, (run.upright ? box.x + box.width : box.y + box.height) - kSideInset);
      return true;
    };
    if (k == 0 && !along_side(points[0], *route.source)) return std::nullopt;
    if (k + 1 == last && !along_side(points[last], *route.target)) return std::nullopt;
    const auto beyond = [&](std::size_t far, std::size_t near) {
      const Point& f = points[far];
      const bool across = run.upright ? std::abs(f.y - points[near].y) < 0.5 : std::abs(f.x - points[near].x) < 0.5;
      if (!across) return false;
      const double at = run.upright ? f.x : f.y;
      if (run.at > at) {
        lo = std::max(lo, at + kShortest);
      } else {
        hi = std::min(hi, at - kShortest);
      }
      return true;
    };
    if (k > 0 && !beyond(k - 1, k)) return std::nullopt;
    if (k + 1 < last && !beyond(k + 2, k + 1)) return std::nullopt;
    if (lo > hi) return std::nullopt;
    return std::pair{lo, hi};
  };
  std::vector<Point> scratch;
  // Whether run `id` may move to `at`: its ends and its neighbours allow it, no box comes into its
  // way, and the runs next to it come beside no other route's; freely, or only closer to a box than
  // the clearance.
  enum class Move { No, BesideBox, Free };
  const auto may_move = [&](std::size_t id, double at) {
    const Run& run = runs[id];
    const Route& route = routes[run.route];
    const std::vector<Point>& points = result.edges[route.at].points;
    const std::size_t k = run.k;
    const std::size_t last = points.size() - 1;
    const auto coordinate = [&](Point& p) -> double& { return run.upright ? p.x : p.y; };
    if (k == 0 && !end_slides(points[0], run.upright, at, *route.source)) return Move::No;
    if (k + 1 == last && !end_slides(points[last], run.upright, at, *route.target)) return Move::No;
    // A neighbour runs across: it keeps its direction and some length.
    const auto keeps = [&](std::size_t far, std::size_t near) {
      const Point& f = points[far];
      const double before = (run.upright ? points[k].x : points[k].y) - (run.upright ? f.x : f.y);
      const double after = at - (run.upright ? f.x : f.y);
      const bool across = run.upright ? std::abs(f.y - points[near].y) < 0.5 : std::abs(f.x - points[near].x) < 0.5;
      return across && std::abs(after) >= kShortest && (before > 0) == (after > 0);
    };
    if (k > 0 && !keeps(k - 1, k)) return Move::No;
    if (k + 1 < last && !keeps(k + 2, k + 1)) return Move::No;
    // The run and the segments next to it, moved.
    const std::size_t from = k > 0 ? k - 1 : 0;
    const std::size_t to = std::min(k + 2, last);
    std::vector<Point>& part = scratch;
    part.assign(points.begin() + static_cast<long>(from), points.begin() + static_cast<long>(to + 1));
    coordinate(part[k - from]) = at;
    coordinate(part[k + 1 - from]) = at;
    const bool beside_box = route_blocked(part, index, route.passage);
    if (beside_box && route_blocked(part, index, route.passage, 0)) return Move::No;
    // The runs next to it, when longer now, come beside no other route's run they were not beside
    // before, but for a stretch no longer than a corner's (where two routes cross).
    for (const std::size_t other : runs_of(run.route)) {
      const Run& o = runs[other];
      if (o.k + 1 != k && o.k != k + 1) continue;
      Run longer = o;
      const Point& a = part[o.k - from];
      const Point& b = part[o.k + 1 - from];
      longer.lo = o.upright ? std::min(a.y, b.y) : std::min(a.x, b.x);
      longer.hi = o.upright ? std::max(a.y, b.y) : std::max(a.x, b.x);
      if (longer.lo >= o.lo && longer.hi <= o.hi) continue;
      const bool comes_beside = grid.any(o.upright, o.at - kTrack + 1e-6, o.at + kTrack - 1e-6, longer.lo, longer.hi, [&](const Run& q, std::size_t) {
        return q.route != o.route && overlap(longer, q) > kCorner && overlap(o, q) <= kCorner;
      });
      if (comes_beside) return Move::No;
    }
    return beside_box ? Move::BesideBox : Move::Free;
  };
  // The slanted segments of the routes (the dagre-style provider's, from a node's side to its
  // first bend), in the cells of a coarse grid by the box each spans: a run moved off crossings near
  // ends weighs its crossings with them too. A run moved moves the ends of the slants next to it.
  struct Slant {
    std::size_t route, k;
    std::vector<std::uint64_t> cells;
  };
  std::vector<Slant> slants;
  std::vector<std::vector<std::size_t>> slants_of(routes.size());
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> slant_cells;
  const auto slant_cell = [](double v) { return static_cast<long>(std::floor(std::clamp(v, -1e9, 1e9) / kSlantCell)); };
  const auto slant_key = [](long a, long b) {
    return (static_cast<std::uint64_t>(a + (1L << 31)) << 32) | (static_cast<std::uint64_t>(b + (1L << 31)) & 0xffffffffULL);
  };
  const auto slant_ends = [&](std::size_t s) -> std::pair<const Point&, const Point&> {
    const std::vector<Point>& points = result.edges[routes[slants[s].route].at].points;
    return {points[slants[s].k], points[slants[s].k + 1]};
  };
  const auto index_slant = [&](std::size_t s) {
    const auto [p, q] = slant_ends(s);
    for (long a = slant_cell(std::min(p.x, q.x)); a <= slant_cell(std::max(p.x, q.x)); ++a) {
      for (long b = slant_cell(std::min(p.y, q.y)); b <= slant_cell(std::max(p.y, q.y)); ++b) {
        slant_cells[slant_key(a, b)].push_back(s);
        slants[s].cells.push_back(slant_key(a, b));
      }
    }
  };
  for (std::size_t r = 0; r < routes.size(); ++r) {
    const std::vector<Point>& points = result.edges[routes[r].at].points;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      if (std::abs(points[k].x - points[k + 1].x) < 0.5 || std::abs(points[k].y - points[k + 1].y) < 0.5) continue;
      slants_of[r].push_back(slants.size());
      slants.push_back(Slant{r, k, {}});
      index_slant(slants.size() - 1);
    }
  }
  // Run `id` and the runs next to it take their new places.
  std::vector<bool> moved_route(routes.size(), false);
  // Runs to look at in the next pass: those a move left beside another route's run.
  std::vector<bool> changed(runs.size(), false);
  std::vector<bool> stuck(runs.size(), false);  // found no free track, and not changed since: not tried again
  const auto take = [&](std::size_t id, double at) {
    Run& run = runs[id];
    grid.remove(id);
    run.at = at;
    grid.add(id);
    std::vector<Point>& points = result.edges[routes[run.route].at].points;
    (run.upright ? points[run.k].x : points[run.k].y) = at;
    (run.upright ? points[run.k + 1].x : points[run.k + 1].y) = at;
    for (const std::size_t slant : slants_of[run.route]) {
      if (slants[slant].k + 1 != run.k && slants[slant].k != run.k + 1) continue;
      for (const std::uint64_t key : slants[slant].cells) std::erase(slant_cells[key], slant);
      slants[slant].cells.clear();
      index_slant(slant);
    }
    for (const std::size_t other : runs_of(run.route)) {
      Run& o = runs[other];
      if (o.k + 1 != run.k && o.k != run.k + 1) continue;
      stuck[other] = false;
      const Run before = o;
      const Point& a = points[o.k];
      const Point& b = points[o.k + 1];
      o.lo = o.upright ? std::min(a.y, b.y) : std::min(a.x, b.x);
      o.hi = o.upright ? std::max(a.y, b.y) : std::max(a.x, b.x);
      grid.stretched(other, before);
      if (beside_another(o, o.at, kTrack / 2, kCorner)) changed[other] = true;
    }
    moved_route[run.route] = true;
  };
  // Run `id` moved to a free track: a whole track away where there is room, else half of one where
  // runs are crowded; the nearest first, on either side.
  std::vector<std::pair<double, double>> met;  // where the runs found beside the one being moved stand, and how far they keep
  // A node's loop to itself keeps its place: moved, it would run across its other loops and their
  // labels.
  const auto is_loop = [&](std::size_t id) { return routes[runs[id].route].source == routes[runs[id].route].target; };
  // Where each end of a run turns: along the run, and where the segment from it goes across (NaN
  // at a route's end).
  const auto turns_of = [&](const Run& run) {
    const std::vector<Point>& points = result.edges[routes[run.route].at].points;
    const auto along = [&](const Point& p) { return run.upright ? p.y : p.x; };
    const auto across = [&](const Point& p) { return run.upright ? p.x : p.y; };
    const double none = std::numeric_limits<double>::quiet_NaN();
    return std::array{std::pair{along(points[run.k]), run.k > 0 ? across(points[run.k - 1]) : none},
                      std::pair{along(points[run.k + 1]), run.k + 2 < points.size() ? across(points[run.k + 2]) : none}};
  };
  // How many times run `id` drawn at `at`, with the segments either side of it, crosses the runs of
  // other routes along its line within (lo, hi), and their segments either side: a segment from one
  // run's end inside the other's span crosses it where it goes past the other's line.
  const auto crossings_in_channel = [&](std::size_t id, double at, double lo, double hi) {
    const Run& run = runs[id];
    const auto mine = turns_of(run);
    std::size_t n = 0;
    grid.any(run.upright, lo, hi, run.lo, run.hi, [&](const Run& other, std::size_t) {
      if (other.route == run.route || overlap(run, other) <= kShared) return false;
      const auto past = [](double from, double to, double line) { return !std::isnan(to) && std::min(from, to) < line - 0.5 && line + 0.5 < std::max(from, to); };
      for (const auto& [end, far] : turns_of(other)) n += end > run.lo + 0.5 && end < run.hi - 0.5 && past(other.at, far, at) ? 1 : 0;
      for (const auto& [end, far] : mine) n += end > other.lo + 0.5 && end < other.hi - 0.5 && past(at, far, other.at) ? 1 : 0;
      return false;
    });
    return n;
  };
  // Whether run `run` drawn at `at` stands inside a container holding one of its route's ends and
  // not the other, or along its side: the middle of the run within the container's box or nearer
  // its side than `kContainerClear`.
  const auto inside_one_end_container = [&](const Run& run, double at) {
    const Route& route = routes[run.route];
    const double mid = (run.lo + run.hi) / 2;
    const Point p = run.upright ? Point{at, mid} : Point{mid, at};
    for (const std::size_t c : route.passage.containers) {
      const PositionedNode& box = tracked.boxes[c];
      if (encloses(box, *route.source) == encloses(box, *route.target)) continue;
      const double near = kContainerClear;
      if (p.x > box.x - near && p.x < box.x + box.width + near && p.y > box.y - near && p.y < box.y + box.height + near) return true;
    }
    return false;
  };
  std::vector<double> free_tracks;
  const auto to_free_track = [&](std::size_t id) {
    const Run& run = runs[id];
    if (stuck[id] || is_loop(id)) return false;
    stuck[id] = true;
    const auto room = reach(id);
    if (!room) return false;
    // As `beside_another(run, at, gap, kShared)`: the grid holds still until a track is taken, so a
    // run found beside one track tried is beside every other whose reach holds it.
    met.clear();
    const auto taken = [&](double at, double gap, bool labels) {
      const auto near = [&](double other_at, double least) { return std::abs(other_at - at) < std::max(gap, labels ? least : 0) - 1e-6; };
      if (std::any_of(met.begin(), met.end(), [&](const std::pair<double, double>& m) { return near(m.first, m.second); })) return true;
      const double reach = labels ? std::max(gap, kTrack) : gap;
      return grid.any(run.upright, at - reach + 1e-6, at + reach - 1e-6, run.lo, run.hi, [&](const Run& other, std::size_t) {
        if (other.route == run.route || overlap(run, other) <= kShared) return false;
        const double least = least_apart(run.route, other.route);
        if (!near(other.at, least)) return false;
        met.emplace_back(other.at, least);
        return true;
      });
    };
    // Clear of the boxes beside it first; where routes are crowded, beside a box rather than on
    // another route's line. The runs of other labels a whole track away where there is room; where
    // there is none, half a track still parts a run from one on its line. A whole track is looked for
    // across as much of the run's reach as half a track on another's line: a crowded channel spreads
    // its runs over its depth (a wide gap between two rows holds them all) instead of packing them
    // half a track apart by their first turns.
    const bool on_a_line = beside_another(run, run.at, kTrack / 2, kCorner, false);
    std::optional<double> crowded;
    for (const auto [gap, labels] : {std::pair{kTrack, true}, std::pair{kTrack / 2, true}, std::pair{kTrack / 2, false}}) {
      if (!labels && !on_a_line) break;
      // A run on another's line looks further, across all its reach: drawn there, the two read as one.
      const int steps = gap == kTrack ? kTracksAcross : labels ? 2 * kTracksTried : kTracksFarthest;
      // Of the free tracks from the nearest to a step beyond it, the one where the run and the
      // segments either side of it cross the fewest runs of the channel; the nearest of those.
      free_tracks.clear();
      std::optional<int> first_free;
      for (int step = 1; step <= steps && (!first_free || step <= *first_free + kOrderSteps); ++step) {
        if (run.at - gap * step < room->first && run.at + gap * step > room->second) break;
        for (const double side : {1.0, -1.0}) {
          const double at = run.at + side * gap * step;
          if (at < room->first || at > room->second) continue;
          if (taken(at, gap, labels)) continue;
          const Move move = may_move(id, at);
          if (move == Move::Free) {
            if (!first_free) first_free = step;
            free_tracks.push_back(at);
          }
          if (!crowded && move == Move::BesideBox) crowded = at;
        }
      }
      if (!free_tracks.empty()) {
        // The runs beyond every track tried stand on one side of all of them: only those among the
        // tracks tell them apart.
        const auto [lo, hi] = std::minmax_element(free_tracks.begin(), free_tracks.end());
        double at = free_tracks.front();
        if (free_tracks.size() > 1) {
          std::pair<bool, std::size_t> fewest{true, std::numeric_limits<std::size_t>::max()};
          for (const double track : free_tracks) {
            // A track inside a container that holds one end of the route only (in the band between
            // its side and what it holds), or along its side, counts after every track clear of it.
            const std::pair crossings{inside_one_end_container(run, track), crossings_in_channel(id, track, *lo - 1e-6, *hi + 1e-6)};
            if (crossings < fewest) {
              fewest = crossings;
              at = track;
            }
          }
        }
        take(id, at);
        stuck[id] = false;
        return true;
      }
    }
    if (!crowded) return false;
    take(id, *crowded);
    stuck[id] = false;
    return true;
  };
  // The first pass takes every line of runs in turn; a later one only the runs a move left beside
  // another route's (a neighbour made longer beside one it was beside before).
  const auto first_pass = [&] {
    bool moved_in_pass = false;
    // By orientation (level ones first), then where they run.
    std::vector<std::pair<double, std::size_t>> places[2];
    for (std::size_t id = 0; id < runs.size(); ++id) places[runs[id].upright].emplace_back(runs[id].at, id);
    std::vector<std::size_t> order;
    order.reserve(runs.size());
    for (auto& on_axis : places) {
      std::sort(on_axis.begin(), on_axis.end());
      for (const auto& [at, id] : on_axis) order.push_back(id);
    }
    std::vector<std::pair<double, std::size_t>> starts;
    // The runs placed so far that may still reach the ones after them.
    std::vector<std::size_t> placed;
    for (std::size_t first = 0; first < order.size();) {
      // The runs on nearly one line.
      std::size_t end = first + 1;
      while (end < order.size() && runs[order[end]].upright == runs[order[first]].upright &&
             runs[order[end]].at - runs[order[end - 1]].at < kTrack) {
        ++end;
      }
      if (end - first < 2) {
        first = end;
        continue;
      }
      // In the order they start, those starting together in their order on the line.
      starts.clear();
      for (std::size_t i = first; i < end; ++i) starts.emplace_back(runs[order[i]].lo, i);
      std::sort(starts.begin(), starts.end());
      first = end;
      placed.clear();
      for (const auto& start : starts) {
        const std::size_t id = order[start.second];
        const Run& run = runs[id];
        std::erase_if(placed, [&](std::size_t p) { return runs[p].hi <= run.lo + kShared; });
        // Within half a track of another for longer than a corner's stretch: moved to a track of its
        // own, or when it cannot move, the run it lies beside moved instead.
        for (const std::size_t p : placed) {
          const Run& o = runs[p];
          if (o.route == run.route || std::abs(o.at - run.at) >= least_apart(o.route, run.route) - 1e-6 || overlap(run, o) <= kCorner) continue;
          moved_in_pass = to_free_track(id) || to_free_track(p) || moved_in_pass;
          break;
        }
        placed.push_back(id);
      }
    }
    return moved_in_pass;
  };
  const auto later_pass = [&] {
    bool moved_in_pass = false;
    const std::vector<bool> look = changed;
    std::fill(changed.begin(), changed.end(), false);
    for (std::size_t id = 0; id < runs.size(); ++id) {
      if (!look[id]) continue;
      const Run& run = runs[id];
      const std::optional<std::size_t> beside =
          grid.first(run.upright, run.at - kTrack + 1e-6, run.at + kTrack - 1e-6, run.lo, run.hi, [&](const Run& o, std::size_t) {
            return o.route != run.route && std::abs(o.at - run.at) < least_apart(o.route, run.route) - 1e-6 && overlap(run, o) > kCorner;
          });
      if (beside) moved_in_pass = to_free_track(id) || to_free_track(*beside) || moved_in_pass;
    }
    return moved_in_pass;
  };
  bool moving = first_pass();
  for (int pass = 1; moving && pass < kPasses; ++pass) moving = later_pass();
  // Ends crowded on one side of one box (arrowheads nearly meeting): spread evenly along the side,
  // in the order they stand, each where its route stays on a track of its own and off other boxes.
  // The ends on one side of a box in an order in which their routes cross beside it: their runs,
  // in the order in which none of them cross there.
  std::vector<std::vector<std::size_t>> tangled;
  {
    struct End {
      std::size_t run;
      double at;
      // Where the route goes from the side: its first turn towards the lower coordinates along
      // the side (-1), none (0) or towards the higher ones (1), and how far out it turns.
      int turn = 0;
      double out = 0;
    };
    // By the box's node (its place in memory would order them differently each run) and side, in
    // the order they are met.
    struct AtSide {
      std::pair<std::size_t, int> side;
      std::size_t met;  // how many were met before it
      const PositionedNode* box;
      End end;
    };
    std::vector<AtSide> at_sides;
    // How many routes end on each side, those whose end is no run that may move (a short or slanted
    // segment) included.
    std::map<std::pair<std::size_t, int>, std::size_t> ending;
    for (std::size_t r = 0; r < routes.size(); ++r) {
      const std::vector<Point>& points = result.edges[routes[r].at].points;
      const std::size_t last = points.size() - 1;
      if (routes[r].source == routes[r].target) continue;
      for (const bool first : {true, false}) {
        const PositionedNode& box = first ? *routes[r].source : *routes[r].target;
        const Point& end = first ? points.front() : points.back();
        const bool across = end.x >= box.x - 0.5 && end.x <= box.x + box.width + 0.5;
        const bool along = end.y >= box.y - 0.5 && end.y <= box.y + box.height + 0.5;
        if (across && std::abs(end.y - box.y) < 0.5) ++ending[{box.node, 2}];
        if (across && std::abs(end.y - (box.y + box.height)) < 0.5) ++ending[{box.node, 3}];
        if (along && std::abs(end.x - box.x) < 0.5) ++ending[{box.node, 0}];
        if (along && std::abs(end.x - (box.x + box.width)) < 0.5) ++ending[{box.node, 1}];
      }
      for (const std::size_t id : runs_of(r)) {
        const Run& run = runs[id];
        for (const bool first : {true, false}) {
          if (first ? run.k != 0 : run.k + 1 != last) continue;
          const PositionedNode& box = first ? *routes[r].source : *routes[r].target;
          const Point& end = first ? points.front() : points.back();
          // Only a box drawn with straight sides: on another shape's outline an end moved along
          // its box would come off the shape.
          if (!straight_sided(graph, box) || !end_slides(end, run.upright, run.at, box)) continue;
          const double far_side = run.upright ? box.y + box.height : box.x + box.width;
          const bool on_far = std::abs((run.upright ? end.y : end.x) - far_side) < 0.5;
          // The segment after the first run (walked from this end) turns along the side.
          End e{id, run.at};
          if (last >= 2) {
            const Point& corner = first ? points[1] : points[last - 1];
            const Point& beyond = first ? points[2] : points[last - 2];
            const double along = run.upright ? beyond.x - corner.x : beyond.y - corner.y;
            e.turn = along < -0.5 ? -1 : along > 0.5 ? 1 : 0;
            e.out = std::abs(run.upright ? corner.y - end.y : corner.x - end.x);
          }
          at_sides.push_back(AtSide{{box.node, 2 * int(run.upright) + int(on_far)}, at_sides.size(), &box, e});
        }
      }
    }
    std::sort(at_sides.begin(), at_sides.end(), [](const AtSide& a, const AtSide& b) { return std::tie(a.side, a.met) < std::tie(b.side, b.met); });
    std::vector<End> ends;
    for (std::size_t start = 0, stop = 0; start < at_sides.size(); start = stop) {
      const std::pair<std::size_t, int> side = at_sides[start].side;
      const PositionedNode* const at_box = at_sides[start].box;
      ends.clear();
      for (stop = start; stop < at_sides.size() && at_sides[stop].side == side; ++stop) ends.push_back(at_sides[stop].end);
      if (ends.size() < 2) continue;
      std::stable_sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.at < b.at; });
      bool crowded = false;
      for (std::size_t i = 1; i < ends.size(); ++i) crowded = crowded || ends[i].at - ends[i - 1].at < kCrowded;
      // In the order in which no two of them cross beside the box: those turning towards the lower
      // coordinates first, the one turning nearest the box outermost; then those going straight on;
      // then those turning the other way, the one turning nearest the box outermost again. (Two
      // routes turning one way cross where the inner one turns nearer the box than the outer.)
      const auto order = [](const End& a, const End& b) {
        if (a.turn != b.turn) return a.turn < b.turn;
        if (a.turn != 0 && std::abs(a.out - b.out) > 0.5) return a.turn < 0 ? a.out < b.out : a.out > b.out;
        return a.at < b.at;
      };
      if (!std::is_sorted(ends.begin(), ends.end(), order)) {
        std::vector<End> untangled = ends;
        std::stable_sort(untangled.begin(), untangled.end(), order);
        tangled.emplace_back();
        for (const End& e : untangled) tangled.back().push_back(e.run);
      }
      if (!crowded) continue;
      const PositionedNode& box = *at_box;
      const bool upright = side.second >= 2;
      const double lo = upright ? box.x : box.y;
      const double length = upright ? box.width : box.height;
      // Those blocked at first may move once the others have made room.
      std::vector<bool> done(ends.size(), false);
      for (int attempt = 0; attempt < 2; ++attempt) {
        for (std::size_t i = 0; i < ends.size(); ++i) {
          if (done[i]) continue;
          const std::size_t id = ends[i].run;
          // Evenly along the side; where that parts them by less than a track, a track apart (or as
          // far as the side allows) about its middle.
          const auto slot = [&](std::size_t j) {
            const double n = static_cast<double>(ends.size());
            const double even = length / (n + 1);
            // Evenly only where other routes end on the side too, at places of their own.
            if (even >= kTrack || ending[side] > ends.size()) return lo + even * static_cast<double>(j + 1);
            const double step = std::max(even, std::min(kTrack, (length - 2 * kSideInset) / (n - 1)));
            return lo + length / 2 + step * (static_cast<double>(j) - (n - 1) / 2);
          };
          // The even place, else the nearest a half track step from it still clear of the ends
          // either side of it (those before where they now stand, those after at their places).
          const auto clear_of_the_others = [&](double at) {
            for (std::size_t j = 0; j < ends.size(); ++j) {
              if (j != i && std::abs(at - (j < i ? runs[ends[j].run].at : slot(j))) < kCrowded - 1e-6) return false;
            }
            return true;
          };
          for (int step = 0; step <= kSpreadSteps && !done[i]; ++step) {
            for (const double way : {1.0, -1.0}) {
              const double at = slot(i) + way * step * kTrack / 2;
              if (std::abs(runs[id].at - at) < 1e-6) {
                done[i] = true;
                break;
              }
              if ((step > 0 && !clear_of_the_others(at)) || beside_another(runs[id], at, kTrack, kShared)) continue;
              if (may_move(id, at) == Move::Free) {
                take(id, at);
                done[i] = true;
                break;
              }
            }
          }
        }
      }
    }
  }
  // Crossings clear of the ends and corners of both routes: a run that crosses (or comes up to) a
  // run of another route across it nearer than `kCrossingClear` to an end of either moves, half a
  // track at a time either way, to where it meets fewer so, a track from the runs beside it, clear
  // of the boxes and the other routes' lines; the one it meets moves where it cannot.
  {
    // The runs across `run` of other routes that cross it or come up to it, by where they run: near
    // its own ends (a few cells to look in), or anywhere along it (every cell along it).
    const auto across_near_ends = [&](const Run& run, auto&& f) {
      for (const double end : {run.lo, run.hi}) {
        grid.any(!run.upright, end - kCrossingClear, end + kCrossingClear, run.at - kTouch, run.at + kTouch, [&](const Run& o, std::size_t other) {
          const bool meets = o.route != run.route && o.lo - kTouch < run.at && run.at < o.hi + kTouch && o.at > run.lo - kTouch &&
                             o.at < run.hi + kTouch;
          // Near the other end as well: met once, from the nearer.
          const bool nearer = std::abs(o.at - end) <= std::abs(o.at - (end == run.lo ? run.hi : run.lo));
          return meets && nearer && f(o, other);
        });
      }
    };
    // Where slant `s` crosses `run` inside it, and whether nearer than `kCrossingClear` to an end of
    // either.
    const auto crosses_near_ends = [&](const Run& run, std::size_t s) {
      const auto [p, q] = slant_ends(s);
      const double pa = run.upright ? p.x : p.y, qa = run.upright ? q.x : q.y;
      if ((pa - run.at) * (qa - run.at) >= 0) return false;
      const double t = (run.at - pa) / (qa - pa);
      const double along = run.upright ? p.y + t * (q.y - p.y) : p.x + t * (q.x - p.x);
      if (along <= run.lo || along >= run.hi) return false;
      const Point x = run.upright ? Point{run.at, along} : Point{along, run.at};
      return std::min(along - run.lo, run.hi - along) < kCrossingClear || std::hypot(x.x - p.x, x.y - p.y) < kCrossingClear ||
             std::hypot(x.x - q.x, x.y - q.y) < kCrossingClear;
    };
    // How many slants of other routes cross the run so, counted as far as `enough`.
    std::vector<std::size_t> slant_seen(slants.size(), 0);
    std::size_t slant_stamp = 0;
    const auto slants_meeting = [&](const Run& run, std::size_t enough) {
      std::size_t n = 0;
      if (slants.empty()) return n;
      ++slant_stamp;
      const double x0 = run.upright ? run.at : run.lo, x1 = run.upright ? run.at : run.hi;
      const double y0 = run.upright ? run.lo : run.at, y1 = run.upright ? run.hi : run.at;
      for (long a = slant_cell(x0); a <= slant_cell(x1) && n < enough; ++a) {
        for (long b = slant_cell(y0); b <= slant_cell(y1) && n < enough; ++b) {
          const auto cell = slant_cells.find(slant_key(a, b));
          if (cell == slant_cells.end()) continue;
          for (const std::size_t s : cell->second) {
            if (slant_seen[s] == slant_stamp) continue;
            slant_seen[s] = slant_stamp;
            if (slants[s].route != run.route && crosses_near_ends(run, s) && ++n >= enough) break;
          }
        }
      }
      return n;
    };
    // How many runs of other routes slant `s` crosses so.
    const auto meeting_slant = [&](std::size_t s, std::size_t enough) {
      std::size_t n = 0;
      const auto [p, q] = slant_ends(s);
      for (const bool upright : {true, false}) {
        const double a0 = upright ? std::min(p.x, q.x) : std::min(p.y, q.y), a1 = upright ? std::max(p.x, q.x) : std::max(p.y, q.y);
        const double b0 = upright ? std::min(p.y, q.y) : std::min(p.x, q.x), b1 = upright ? std::max(p.y, q.y) : std::max(p.x, q.x);
        grid.any(upright, a0, a1, b0, b1, [&](const Run& o, std::size_t) {
          if (o.route != slants[s].route && crosses_near_ends(o, s)) ++n;
          return n >= enough;
        });
        if (n >= enough) break;
      }
      return n;
    };
    // The sides of containers the run runs along closer than `kContainerClear` (and longer than a
    // corner), where it reads as their border.
    const auto sides_along = [&](const Run& run, auto&& f) {
      for (const PositionedContainer& c : result.containers) {
        const double lo = run.upright ? c.y : c.x, hi = run.upright ? c.y + c.height : c.x + c.width;
        if (std::min(run.hi, hi) - std::max(run.lo, lo) <= kCorner) continue;
        for (const double side : {run.upright ? c.x : c.y, run.upright ? c.x + c.width : c.y + c.height}) {
          if (std::abs(run.at - side) <= kContainerClear) f(side);
        }
      }
    };
    // How many runs of other routes meet the run nearer than `kCrossingClear` to one of its ends, and
    // (`along`) how many meet it there nearer to one of theirs; counted as far as `enough`.
    const auto conflicts_of = [&](std::size_t id, std::size_t enough, bool along) {
      const Run& run = runs[id];
      std::size_t n = 0;
      sides_along(run, [&](double) { ++n; });
      if (n >= enough) return n;
      n += slants_meeting(run, enough - n);
      if (n >= enough) return n;
      // A run of another route ending on this one's line (nearer than `kTouch`) counts twice: the
      // routes touch at its corner besides meeting near it.
      const auto to_corner = [&](const Run& o) { return std::min(std::abs(run.at - o.lo), std::abs(run.at - o.hi)); };
      across_near_ends(run, [&](const Run& o, std::size_t) {
        n += to_corner(o) < kTouch ? 2 : 1;
        return n >= enough;
      });
      if (!along || n >= enough) return n;
      grid.any(!run.upright, run.lo - kTouch, run.hi + kTouch, run.at - kTouch, run.at + kTouch, [&](const Run& o, std::size_t) {
        if (o.route == run.route || !(o.lo - kTouch < run.at && run.at < o.hi + kTouch)) return false;
        if (std::min(std::abs(o.at - run.lo), std::abs(o.at - run.hi)) < kCrossingClear) return false;  // counted above
        if (to_corner(o) < kCrossingClear) n += to_corner(o) < kTouch ? 2 : 1;
        return n >= enough;
      });
      return n;
    };
    // Of the run, and near the ends of the runs next to it, which a move makes longer or shorter.
    const auto around = [&](std::size_t id, std::size_t enough) {
      std::size_t n = conflicts_of(id, enough, true);
      for (const std::size_t other : runs_of(runs[id].route)) {
        if (n >= enough) break;
        if (runs[other].k + 1 == runs[id].k || runs[other].k == runs[id].k + 1) n += conflicts_of(other, enough - n, false);
      }
      for (const std::size_t slant : slants_of[runs[id].route]) {
        if (n >= enough) break;
        if (slants[slant].k + 1 == runs[id].k || slants[slant].k == runs[id].k + 1) n += meeting_slant(slant, enough - n);
      }
      return n;
    };
    // Each place tried costs a look along the runs moved: at most a few for each run in all.
    std::size_t tries_left = kCrossingTries * runs.size();
    // A run ending on a box moves its end along the box's side: only on a box drawn with straight
    // sides does the end stay on the shape's outline.
    const auto ends_on_straight_sides = [&](std::size_t id) {
      const Run& run = runs[id];
      const std::size_t last = result.edges[routes[run.route].at].points.size() - 1;
      for (const bool first : {true, false}) {
        if (first ? run.k != 0 : run.k + 1 != last) continue;
        if (!straight_sided(graph, first ? *routes[run.route].source : *routes[run.route].target)) return false;
      }
      return true;
    };
    // The places just clear of the turns of other routes' runs that `id`'s line passes a few pixels
    // off, on either hand.
    const auto clear_of_turns = [&](std::size_t id, std::vector<double>& places) {
      const Run& run = runs[id];
      grid.any(!run.upright, run.lo, run.hi, run.at - kCrossingClear, run.at + kCrossingClear, [&](const Run& o, std::size_t) {
        for (const double turn : {o.lo, o.hi}) {
          if (o.route == run.route || std::abs(turn - run.at) >= kCrossingClear) continue;
          for (const double way : {1.0, -1.0}) places.push_back(turn + way * (kCrossingClear + kCrossingClear / 64));
        }
        return false;
      });
    };
    std::vector<double> places_tried;
    const auto clear_crossings = [&](std::size_t id) {
      if (tries_left == 0 || is_loop(id) || !ends_on_straight_sides(id)) return false;
      --tries_left;
      const std::size_t before = around(id, kFewCrossings + 1);
      if (before == 0 || before > kFewCrossings) return false;
      const auto room = reach(id);
      if (!room) return false;
      const double from = runs[id].at;
      const bool was_moved = moved_route[runs[id].route];
      // A run keeps from the runs beside it what the tracks of a crowded channel keep (half a track,
      // a whole one between two labels' routes); one ending on a box a whole track, an arrowhead's
      // room from the ends beside it.
      const bool to_a_box = runs[id].k == 0 || runs[id].k + 2 == result.edges[routes[runs[id].route].at].points.size();
      const double keep = to_a_box ? kTrack : kTrack / 2;
      // Half a track at a time either way; then, for a run along a container's side, the places just
      // clear of the side on either hand, which half tracks may step over (a run squeezed between the
      // side and a box beside it).
      places_tried.clear();
      for (int step = 1; step <= kCrossingSteps; ++step) {
        for (const double side : {1.0, -1.0}) places_tried.push_back(from + side * step * kTrack / 2);
      }
      sides_along(runs[id], [&](double side) {
        for (const double way : {1.0, -1.0}) places_tried.push_back(side + way * (kContainerClear + 1));
      });
      // Then the places just a track from a turn that this run or a leg of it passes a few pixels
      // off, on either hand: where half tracks overshoot (a run between tracks).
      clear_of_turns(id, places_tried);
      for (const std::size_t leg : runs_of(runs[id].route)) {
        if (runs[leg].k + 1 != runs[id].k && runs[leg].k != runs[id].k + 1) continue;
        across_near_ends(runs[leg], [&](const Run& o, std::size_t) {
          if (o.upright == runs[id].upright && std::abs(o.at - from) < kCrossingClear) {
            for (const double way : {1.0, -1.0}) places_tried.push_back(o.at + way * (kCrossingClear + kCrossingClear / 64));
          }
          return false;
        });
      }
      for (const double at : places_tried) {
        if (at < room->first || at > room->second || beside_another(runs[id], at, keep, kShared)) continue;
        if (tries_left == 0) return false;
        if (may_move(id, at) != Move::Free) continue;
        --tries_left;
        take(id, at);
        if (around(id, before) < before) return true;
        take(id, from);
        moved_route[runs[id].route] = was_moved;
      }
      return false;
    };
    // The ends of one side of a box that cross beside it take each other's places, in the order in
    // which they do not, where no run comes onto a box or beside another route's and fewer runs
    // meet near an end.
    // The pairs of runs of `near` and of other routes side by side closer than they keep apart, with
    // how far apart they are.
    using Beside = std::map<std::pair<std::size_t, std::size_t>, double>;
    const auto pairs_beside = [&](const std::vector<std::size_t>& near) {
      Beside pairs;
      for (const std::size_t id : near) {
        const Run& run = runs[id];
        grid.any(run.upright, run.at - kTrack + 1e-6, run.at + kTrack - 1e-6, run.lo, run.hi, [&](const Run& o, std::size_t other) {
          const double apart = std::abs(o.at - run.at);
          if (o.route != run.route && apart < least_apart(o.route, run.route) - 1e-6 && overlap(run, o) > kCorner) {
            pairs[std::minmax(id, other)] = apart;
          }
          return false;
        });
      }
      return pairs;
    };
    // Whether `after` holds no more pairs side by side than `before`, and no pair of runs of two
    // labels' routes that was not in it.
    const auto none_more = [&](const Beside& before, const Beside& after) {
      return after.size() <= before.size() && std::all_of(after.begin(), after.end(), [&](const auto& pair) {
               const auto [a, b] = pair.first;
               return least_apart(runs[a].route, runs[b].route) < kTrack || before.contains(pair.first);
             });
    };
    // The runs a permutation of `group` moves or makes longer or shorter.
    const auto touched = [&](const std::vector<std::size_t>& group) {
      std::vector<std::size_t> all;
      for (const std::size_t id : group) {
        for (const std::size_t other : runs_of(runs[id].route)) {
          if (other == id || runs[other].k + 1 == runs[id].k || runs[other].k == runs[id].k + 1) all.push_back(other);
        }
      }
      std::sort(all.begin(), all.end());
      all.erase(std::unique(all.begin(), all.end()), all.end());
      return all;
    };
    // The runs of `group` moved to `places` (the i-th to the i-th), kept there where each run's turns
    // keep their direction and some length and its ends their sides, no run comes onto a box, no more
    // runs lie side by side than before (of two labels' routes, no new pair closer than a track) and
    // fewer runs meet near an end (with `parting`, no more do and fewer pairs of two labels' routes
    // lie closer than a track; with `clearing`, none is left meeting one so); else put back.
    const auto labelled_pairs = [&](const Beside& pairs) {
      return std::count_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return least_apart(runs[pair.first.first].route, runs[pair.first.second].route) >= kTrack; });
    };
    const auto placed_better = [&](const std::vector<std::size_t>& group, const std::vector<double>& places, bool parting = false, bool clearing = false) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        const Run& run = runs[group[i]];
        const Route& route = routes[run.route];
        const std::vector<Point>& points = result.edges[route.at].points;
        // The far ends of the segments either side of the run, where it has them.
        for (const std::size_t far : {run.k + 2, run.k > 0 ? run.k - 1 : points.size()}) {
          if (far >= points.size()) continue;
          const double f = run.upright ? points[far].x : points[far].y;
          if ((run.at - f > 0) != (places[i] - f > 0) || std::abs(places[i] - f) < kShortest) return false;
        }
        if (run.k == 0 && !end_slides(points.front(), run.upright, places[i], *route.source)) return false;
        if (run.k + 2 == points.size() && !end_slides(points.back(), run.upright, places[i], *route.target)) return false;
      }
      const std::vector<std::size_t> near = touched(group);
      std::size_t before = 0;
      for (const std::size_t id : near) before += conflicts_of(id, runs.size() + 1, true);
      const Beside beside_before = pairs_beside(near);
      std::vector<double> was;
      std::vector<bool> was_moved;
      for (const std::size_t id : group) {
        was.push_back(runs[id].at);
        was_moved.push_back(moved_route[runs[id].route]);
      }
      for (std::size_t i = 0; i < group.size(); ++i) take(group[i], places[i]);
      std::size_t after = 0;
      for (const std::size_t id : near) after += conflicts_of(id, runs.size() + 1, true);
      // No more runs side by side than before; of two labels' routes, no new pair closer than a track.
      const Beside beside_after = pairs_beside(near);
      bool blocked = !none_more(beside_before, beside_after) || (parting && labelled_pairs(beside_after) >= labelled_pairs(beside_before));
      for (const std::size_t id : group) {
        const Run& run = runs[id];
        const std::vector<Point>& points = result.edges[routes[run.route].at].points;
        const std::size_t from = run.k > 0 ? run.k - 1 : 0;
        const std::size_t to = std::min(run.k + 2, points.size() - 1);
        scratch.assign(points.begin() + static_cast<long>(from), points.begin() + static_cast<long>(to + 1));
        blocked = blocked || route_blocked(scratch, index, routes[run.route].passage);
      }
      if (!blocked && (parting ? after <= before : after < before) && (!clearing || after == 0)) return true;
      for (std::size_t i = group.size(); i-- > 0;) {
        take(group[i], was[i]);
        moved_route[runs[group[i]].route] = was_moved[i];
      }
      return false;
    };
    for (const std::vector<std::size_t>& group : runs.size() <= kReadableRuns ? tangled : std::vector<std::vector<std::size_t>>{}) {
      std::vector<double> places;
      for (const std::size_t id : group) places.push_back(runs[id].at);
      std::sort(places.begin(), places.end());
      placed_better(group, places);
    }
    // Two routes side by side in a channel, one crossing the other's run a few pixels from its own
    // turn onto the run beside it: the pair exchange their places across the channel where they then
    // meet less (routes turning one way in a channel cross twice in one order and not at all in the
    // other).
    std::vector<std::size_t> met;
    std::size_t swaps_left = kCrossingTries * runs.size();
    for (int pass = 0; pass < (runs.size() <= kReadableRuns ? kPasses : 0); ++pass) {
      bool moved_in_pass = false;
      for (std::size_t id = 0; id < runs.size() && swaps_left > 0; ++id) {
        if (is_loop(id) || conflicts_of(id, 1, false) == 0) continue;
        met.clear();
        across_near_ends(runs[id], [&](const Run&, std::size_t other) {
          met.push_back(other);
          return met.size() > kFewCrossings;
        });
        if (met.size() > kFewCrossings) continue;
        for (const std::size_t other : met) {
          if (is_loop(other) || !ends_on_straight_sides(other)) continue;
          // The run of this route that turns onto a line beside the one it crosses.
          for (const std::size_t next : runs_of(runs[id].route)) {
            const Run& n = runs[next];
            const Run& o = runs[other];
            if ((n.k + 1 != runs[id].k && n.k != runs[id].k + 1) || n.upright != o.upright || std::abs(n.at - o.at) >= kCrossingClear ||
                overlap(n, o) <= kShared || !ends_on_straight_sides(next) || swaps_left == 0) {
              continue;
            }
            --swaps_left;
            // Their places exchanged; where a run on the line it would take keeps the crossed one
            // off it, the crossed one as far beyond the other's place.
            if (placed_better({next, other}, {o.at, n.at}) || placed_better({next, other}, {o.at, 2 * n.at - o.at})) {
              moved_in_pass = true;
              break;
            }
          }
        }
      }
      if (!moved_in_pass) break;
    }
    // Two labels' routes side by side closer than a track (the ends of a crowded side of a box next
    // to each other, or two runs of a crowded channel): one of them takes the place of a run of
    // another route beside it, which takes its place, where that parts them and no more runs meet
    // near an end.
    std::vector<std::size_t> beside;
    for (std::size_t id = 0; id < (runs.size() <= kReadableRuns ? runs.size() : 0); ++id) {
      if (routes[runs[id].route].label.empty() || is_loop(id)) continue;
      const std::optional<std::size_t> close =
          grid.first(runs[id].upright, runs[id].at - kTrack + 1e-6, runs[id].at + kTrack - 1e-6, runs[id].lo, runs[id].hi, [&](const Run& o, std::size_t) {
            return o.route != runs[id].route && least_apart(o.route, runs[id].route) >= kTrack && std::abs(o.at - runs[id].at) < kTrack - 1e-6 &&
                   overlap(runs[id], o) > kCorner;
          });
      if (!close) continue;
      for (const std::size_t moving : {id, *close}) {
        const Run& m = runs[moving];
        if (is_loop(moving) || !ends_on_straight_sides(moving)) continue;
        beside.clear();
        grid.any(m.upright, m.at - 2 * kTrack, m.at + 2 * kTrack, m.lo, m.hi, [&](const Run& c, std::size_t other) {
          if (c.route != runs[id].route && c.route != runs[*close].route && overlap(m, c) > kCorner) beside.push_back(other);
          return false;
        });
        const bool parted = std::any_of(beside.begin(), beside.end(), [&](std::size_t other) {
          return !is_loop(other) && ends_on_straight_sides(other) && placed_better({moving, other}, {runs[other].at, runs[moving].at}, true);
        });
        if (parted) break;
      }
    }
    // Two routes crossing near a corner of each (a run and the leg it turns onto both a few pixels
    // off the other route's turn): moved alone, either leaves the crossing by the other's corner, so
    // the run and its leg move together, the leg a track clear of the turn it passes, the run as far
    // or a half or whole track either way.
    std::vector<double> run_places, leg_places;
    std::size_t pairs_left = kCrossingTries * runs.size();
    const auto clear_together = [&](std::size_t id) {
      if (pairs_left == 0 || is_loop(id) || !ends_on_straight_sides(id) || around(id, kFewCrossings + 1) > kFewCrossings) return false;
      const auto room = reach(id);
      if (!room) return false;
      run_places.clear();
      for (int step = 1; step <= 2; ++step) {
        for (const double side : {1.0, -1.0}) run_places.push_back(runs[id].at + side * step * kTrack / 2);
      }
      clear_of_turns(id, run_places);
      for (const std::size_t leg : runs_of(runs[id].route)) {
        if ((runs[leg].k + 1 != runs[id].k && runs[leg].k != runs[id].k + 1) || is_loop(leg) || !ends_on_straight_sides(leg)) continue;
        const auto leg_room = reach(leg);
        if (!leg_room) continue;
        leg_places.clear();
        clear_of_turns(leg, leg_places);
        for (const double at : run_places) {
          if (at < room->first || at > room->second) continue;
          for (const double leg_at : leg_places) {
            if (leg_at < leg_room->first || leg_at > leg_room->second) continue;
            if (pairs_left == 0) return false;
            --pairs_left;
            if (placed_better({id, leg}, {at, leg_at})) return true;
          }
        }
      }
      return false;
    };
    for (int pass = 0; pass < (runs.size() <= kReadableRuns ? kPasses : 0); ++pass) {
      bool moved_in_pass = false;
      for (std::size_t id = 0; id < runs.size(); ++id) {
        if (conflicts_of(id, 1, false) == 0) continue;
        if (clear_crossings(id)) {
          moved_in_pass = true;
          continue;
        }
        // The few runs it meets so, each in its turn.
        met.clear();
        across_near_ends(runs[id], [&](const Run&, std::size_t other) {
          met.push_back(other);
          return met.size() > kFewCrossings;
        });
        if (met.size() > kFewCrossings) continue;
        bool moved = false;
        for (const std::size_t other : met) moved = clear_crossings(other) || moved;
        // Where no run clears it alone, the run with a leg of it.
        moved_in_pass = moved || clear_together(id) || moved_in_pass;
      }
      if (!moved_in_pass) break;
    }
    // The runs of one channel (a gap between rows or columns of boxes), each turning at both ends
    // onto a segment that leaves the channel: on the tracks they stand on, in the order in which they
    // cross each other the fewest times and least near a bend. Two routes that cross whatever their
    // order (one's span inside the other's) cross a bend's length from the turn of one of them: a
    // track or more apart, that is clear of it.
    {
      struct Leg {
        double end;  // where along the run it turns
        int side;    // towards the lower coordinates across (-1) or the higher (1)
      };
      struct Member {
        std::size_t id;
        std::array<Leg, 2> legs;
        double far_lo, far_hi;  // the nearest far ends of its legs below and above it (infinite where none)
      };
      std::vector<Member> members;
      for (std::size_t id = 0; id < runs.size(); ++id) {
        const Run& run = runs[id];
        const std::vector<Point>& points = result.edges[routes[run.route].at].points;
        if (run.k == 0 || run.k + 2 >= points.size() || is_loop(id)) continue;
        const auto along = [&](const Point& p) { return run.upright ? p.y : p.x; };
        const auto across = [&](const Point& p) { return run.upright ? p.x : p.y; };
        // Both neighbours run straight across.
        if (std::abs(along(points[run.k - 1]) - along(points[run.k])) >= 0.5 ||
            std::abs(along(points[run.k + 2]) - along(points[run.k + 1])) >= 0.5) {
          continue;
        }
        Member m{id, {}, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        const std::array<std::pair<std::size_t, std::size_t>, 2> ends{{{run.k, run.k - 1}, {run.k + 1, run.k + 2}}};
        for (std::size_t e = 0; e < 2; ++e) {
          const double far = across(points[ends[e].second]);
          m.legs[e] = Leg{along(points[ends[e].first]), far < run.at ? -1 : 1};
          if (far < run.at) m.far_lo = std::max(m.far_lo, far);
          if (far > run.at) m.far_hi = std::min(m.far_hi, far);
        }
        members.push_back(m);
      }
      // The members, put in the order they stand (by orientation, then across), joined to those
      // after them where `joins` holds, transitively, each looked at until `beyond` holds (no later
      // member can join it): the groups, each in that order.
      const auto joined = [&](auto&& beyond, auto&& joins) {
        std::sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
          return std::tie(runs[a.id].upright, runs[a.id].at, a.id) < std::tie(runs[b.id].upright, runs[b.id].at, b.id);
        });
        std::vector<std::size_t> parent(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) parent[i] = i;
        const auto root = [&](std::size_t i) {
          while (parent[i] != i) i = parent[i] = parent[parent[i]];
          return i;
        };
        for (std::size_t i = 0; i < members.size(); ++i) {
          for (std::size_t j = i + 1; j < members.size(); ++j) {
            if (runs[members[j].id].upright != runs[members[i].id].upright || beyond(members[i], members[j])) break;
            if (runs[members[j].id].route != runs[members[i].id].route && joins(members[i], members[j])) parent[root(j)] = root(i);
          }
        }
        std::map<std::size_t, std::vector<std::size_t>> groups;
        for (std::size_t i = 0; i < members.size(); ++i) groups[root(i)].push_back(i);
        return groups;
      };
      // The members of one gap between two rows (or columns) of boxes: each standing between the
      // far ends of the other's legs and side by side with it for longer than a corner, transitively.
      // Packed apart from where the routes first turn, two of them that cross whatever their order
      // (each one's leg inside the other's span) may stand half a track apart, crossing a few pixels
      // from a turn. Where some members of a gap meet near a turn, they take their tracks together,
      // from where their legs stand: of two runs, the one nearer the lower coordinates is crossed by
      // the other's legs turning back past it within its span and crosses the other by its own legs
      // turning on past it, so the runs go in the order that crosses least, and least beside a turn
      // (as far as the pairs' preferences agree: those closing a cycle are left out), each a whole
      // track past the runs before it that it runs beside, the whole in the middle of the gap a track
      // clear of the boxes either side. Where the gap is too shallow for that, runs that do not cross
      // keep half a track apart (a whole one between two labels' routes). Taken only where then no
      // run of the gap meets another near an end.
      if (runs.size() <= kReadableRuns) {
        const auto gaps = joined([&](const Member& a, const Member& b) { return runs[b.id].at >= a.far_hi; },
                                 [&](const Member& a, const Member& b) { return runs[a.id].at > b.far_lo && overlap(runs[a.id], runs[b.id]) > kCorner; });
        // How often members x and y cross with x before y: x's legs turning on past y within y's
        // span, and y's turning back past x within x's. `weighed`: a crossing beside a turn of the
        // run crossed (the leg nearer than `kCrossingClear` to an end of that run, wherever the two
        // stand) counts five.
        const auto crossed_before = [&](std::size_t x, std::size_t y, bool weighed = false) {
          std::size_t n = 0;
          for (const auto& [m, r, way] : {std::tuple{&members[x], &runs[members[y].id], 1}, std::tuple{&members[y], &runs[members[x].id], -1}}) {
            for (const Leg& leg : m->legs) {
              if (leg.side != way || leg.end <= r->lo + 0.5 || leg.end >= r->hi - 0.5) continue;
              n += weighed && std::min(leg.end - r->lo, r->hi - leg.end) < kCrossingClear ? 5 : 1;
            }
          }
          return n;
        };
        // What x before y costs the order: its crossings, weighed, and far more a leg of x turning on
        // towards y on nearly one line with a leg of y turning back towards x (the two legs then run
        // side by side between the runs; the other way round, neither reaches the other).
        const auto cost_before = [&](std::size_t x, std::size_t y) {
          std::size_t n = crossed_before(x, y, true);
          for (const Leg& on : members[x].legs) {
            for (const Leg& back : members[y].legs) {
              const bool one_line = std::abs(on.end - back.end) < least_apart(runs[members[x].id].route, runs[members[y].id].route) - 1e-6;
              n += on.side == 1 && back.side == -1 && one_line ? kOnOneLine : 0;
            }
          }
          return n;
        };
        std::vector<std::pair<std::size_t, std::size_t>> prefer;
        std::vector<std::size_t> ids, order, waiting;
        std::vector<std::vector<std::size_t>> later;  // by member, those a kept preference puts after it
        std::vector<double> places;
        for (const auto& [root, gap] : gaps) {
          if (gap.size() < 2) continue;
          if (std::none_of(gap.begin(), gap.end(), [&](std::size_t i) { return around(members[i].id, 1) > 0; })) continue;
          double lo = -std::numeric_limits<double>::infinity(), hi = -lo;
          for (const std::size_t i : gap) {
            lo = std::max(lo, members[i].far_lo + kCrossingClear);
            hi = std::min(hi, members[i].far_hi - kCrossingClear);
          }
          // A gap between two rows: some legs reach each of them.
          if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) continue;
          const std::size_t n = gap.size();
          // The order: each pair that crosses less one way round than the other prefers that way.
          prefer.clear();
          for (std::size_t x = 0; x < n; ++x) {
            for (std::size_t y = x + 1; y < n; ++y) {
              const std::size_t forward = cost_before(gap[x], gap[y]), backward = cost_before(gap[y], gap[x]);
              if (forward < backward) prefer.emplace_back(x, y);
              if (backward < forward) prefer.emplace_back(y, x);
            }
          }
          const std::vector<bool> back = orvex_graph_layout::feedback_edges(n, prefer);
          // Of the members every kept preference has placed, the one standing first now.
          waiting.assign(n, 0);
          later.assign(n, {});
          for (std::size_t e = 0; e < prefer.size(); ++e) {
            if (back[e]) continue;
            later[prefer[e].first].push_back(prefer[e].second);
            ++waiting[prefer[e].second];
          }
          std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
          for (std::size_t x = 0; x < n; ++x) {
            if (waiting[x] == 0) ready.push(x);
          }
          order.clear();
          while (!ready.empty()) {
            const std::size_t next = ready.top();
            ready.pop();
            order.push_back(next);
            for (const std::size_t y : later[next]) {
              if (--waiting[y] == 0) ready.push(y);
            }
          }
          if (order.size() < n) continue;
          // Each a track past those before it that it runs beside; where that leaves the gap, half a
          // track past those it does not cross.
          for (const bool whole : {true, false}) {
            places.assign(n, lo);
            double deepest = lo;
            for (std::size_t p = 0; p < n; ++p) {
              const std::size_t y = order[p];
              for (std::size_t q = 0; q < p; ++q) {
                const std::size_t x = order[q];
                const Run& rx = runs[members[gap[x]].id];
                const Run& ry = runs[members[gap[y]].id];
                if (overlap(rx, ry) <= kShared) continue;
                const bool apart = whole || crossed_before(gap[x], gap[y]) > 0 || least_apart(rx.route, ry.route) >= kTrack;
                places[y] = std::max(places[y], places[x] + (apart ? kTrack : kTrack / 2));
              }
              deepest = std::max(deepest, places[y]);
            }
            if (deepest > hi) continue;
            ids.clear();
            for (std::size_t x = 0; x < n; ++x) {
              ids.push_back(members[gap[x]].id);
              places[x] += (hi - deepest) / 2;
            }
            if (placed_better(ids, places, false, true)) break;
          }
        }
      }
      // Channels: the members on tracks within a track of each other along one axis, side by side
      // for longer than a corner, transitively.
      auto channels = joined([&](const Member& a, const Member& b) { return runs[b.id].at - runs[a.id].at > kTrack + 1e-6; },
                             [&](const Member& a, const Member& b) { return overlap(runs[a.id], runs[b.id]) > kCorner; });
      // How two members' places read: each crossing costs one, one near a bend or an end of either
      // route more, two labels' routes closer than a track more still, and two routes on one line (or
      // closer than half a track) far more.
      std::vector<double> at_of(members.size());
      const auto pair_cost = [&](std::size_t x, std::size_t y) {
        const Member& a = members[x];
        const Member& b = members[y];
        const Run& ra = runs[a.id];
        const Run& rb = runs[b.id];
        const double ya = at_of[x], yb = at_of[y];
        std::size_t cost = 0;
        if (overlap(ra, rb) > kCorner) {
          if (std::abs(ya - yb) < kTrack / 2 - 1e-6) return kOnOneLine;
          if (least_apart(ra.route, rb.route) >= kTrack && std::abs(ya - yb) < kTrack - 1e-6) cost += 6;
        }
        for (const auto& [m, r, mine, theirs] : {std::tuple{&a, &rb, ya, yb}, std::tuple{&b, &ra, yb, ya}}) {
          for (const Leg& leg : m->legs) {
            if (leg.end <= r->lo + 0.5 || leg.end >= r->hi - 0.5 || (theirs - mine) * leg.side <= 0) continue;
            const double nearest = std::min({std::abs(theirs - mine), leg.end - r->lo, r->hi - leg.end});
            cost += nearest < kCrossingClear ? 5 : 1;
          }
        }
        return cost;
      };
      for (auto& [key, channel] : runs.size() <= kReadableRuns ? channels : decltype(channels){}) {
        if (channel.size() < 2 || channel.size() > kChannelRuns) continue;
        // Only members whose legs reach past every track of the channel: their crossings with each
        // other depend on the order alone.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const std::size_t i : channel) {
          lo = std::min(lo, runs[members[i].id].at);
          hi = std::max(hi, runs[members[i].id].at);
        }
        std::erase_if(channel, [&](std::size_t i) { return members[i].far_lo > lo - 0.5 || members[i].far_hi < hi + 0.5; });
        if (channel.size() < 2) continue;
        for (const std::size_t i : channel) at_of[i] = runs[members[i].id].at;
        const auto share = [&](std::size_t i) {
          std::size_t n = 0;
          for (const std::size_t k : channel) n += k == i ? 0 : pair_cost(i, k);
          return n;
        };
        // Two members exchange their places where that makes the channel read better and the
        // drawing has fewer runs meeting near an end, while some do.
        for (std::size_t round = 0; round < kChannelRuns; ++round) {
          bool better = false;
          for (std::size_t x = 0; x < channel.size(); ++x) {
            for (std::size_t y = x + 1; y < channel.size(); ++y) {
              const std::size_t i = channel[x], j = channel[y];
              if (std::abs(at_of[i] - at_of[j]) < 1e-6) continue;
              const std::size_t before = share(i) + share(j) - pair_cost(i, j);
              std::swap(at_of[i], at_of[j]);
              const std::size_t after = share(i) + share(j) - pair_cost(i, j);
              if (after < before && placed_better({members[i].id, members[j].id}, {at_of[i], at_of[j]})) {
                better = true;
              } else {
                std::swap(at_of[i], at_of[j]);
              }
            }
          }
          if (!better) break;
        }
      }
    }
  }
  // A moved route's label anchor on the middle of its middle segment again.
  for (std::size_t r = 0; r < routes.size(); ++r) {
    RoutedEdge& routed = result.edges[routes[r].at];
    if (!moved_route[r] || !routed.label_position || routes[r].source == routes[r].target) continue;
    const std::vector<Point>& points = routed.points;
    const std::size_t c = points.size();
    const std::size_t a = c / 2 - 1;
    const std::size_t b = std::min(c - 1, c / 2);
    routed.label_position = Point{(points[a].x + points[b].x) / 2, (points[a].y + points[b].y) / 2 - 12};
  }
}

void clean_up_bends(const DiagramGraph& graph, LayoutResult& result) {
  const TrackedRoutes tracked(graph, result, {});
  const BoxIndex& index = tracked.index;
  const std::vector<TrackedRoute>& routes = tracked.routes;
  std::size_t runs = 0;
  for (const TrackedRoute& route : routes) runs += result.edges[route.at].points.size() - 1;
  // How far apart two routes' runs side by side are kept, by route.
  const auto least_apart = [&](std::size_t a, std::size_t b) {
    return orvex_diagrams_layout::least_apart(routes[a].label, routes[b].label);
  };
  // Segments that touch another route (a bend on its line, or its line at one of their bends), most
  // of them jogs shorter than a track where the parts of a route were joined, which track
  // separation does not see, and segments that cross another route near a bend or an end of
  // either (or whose bend a crossing of the segment next to it comes near), or run beside another
  // label's route closer than a track (where track separation found no place, or at a slant's bend,
  // which it does not move):
  // a short jog is dropped where the route can run straight (either run beside it moved onto the
  // other's line), a segment moved across half a track at a time, or a bend between it and a slant
  // moved along it, wherever that leaves the route touching fewer other routes, or as many and
  // meeting them less (crossing near a bend or an end, side by side), and off every box, its ends
  // on their boxes' sides.
  if (runs <= kReadableRuns) {
    using Line = std::vector<Point>;
    const auto distance_to = [](const Point& p, const Point& a, const Point& b) {
      const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
      const double t = length > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0.0;
      return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
    };
    const auto crossing = [](const Point& a, const Point& b, const Point& c, const Point& e) -> std::optional<Point> {
      const auto side = [](const Point& o, const Point& p, const Point& q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
      const double d1 = side(c, e, a), d2 = side(c, e, b), d3 = side(a, b, c), d4 = side(a, b, e);
      const double eps = 1e-6 * (1 + std::hypot(b.x - a.x, b.y - a.y) * std::hypot(e.x - c.x, e.y - c.y));
      if (!(((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) && ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps)))) return std::nullopt;
      const double t = d1 / (d1 - d2);
      return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    // Whether segments a-b and c-e run side by side along one axis closer than `least`, for longer
    // than a corner.
    const auto side_by_side = [](const Point& a, const Point& b, const Point& c, const Point& e, double least) {
      const bool level = std::abs(a.y - b.y) < 0.5 && std::abs(c.y - e.y) < 0.5;
      const bool upright = std::abs(a.x - b.x) < 0.5 && std::abs(c.x - e.x) < 0.5;
      if (!level && !upright) return false;
      const double apart = level ? std::abs(a.y - c.y) : std::abs(a.x - c.x);
      const double shared = level ? std::min(std::max(a.x, b.x), std::max(c.x, e.x)) - std::max(std::min(a.x, b.x), std::min(c.x, e.x))
                                  : std::min(std::max(a.y, b.y), std::max(c.y, e.y)) - std::max(std::min(a.y, b.y), std::min(c.y, e.y));
      return apart < least - 1e-6 && shared > kCorner;
    };
    // Whether a bend of `bends` lies within a touch of `line`.
    const auto bend_on = [&](const Line& bends, const Line& line) {
      for (std::size_t q = 1; q + 1 < bends.size(); ++q) {
        for (std::size_t s = 1; s < line.size(); ++s) {
          if (distance_to(bends[q], line[s - 1], line[s]) < kTouch) return true;
        }
      }
      return false;
    };
    // How much route r drawn as `line` meets the other routes so: how many it touches at a bend,
    // weighed first (a route moved off one bend never onto another), then how often it crosses one
    // near a bend or an end or runs beside one.
    const auto meetings = [&](std::size_t r, const Line& line) {
      std::size_t touching = 0, n = 0;
      for (std::size_t o = 0; o < routes.size(); ++o) {
        if (o == r) continue;
        const Line& other = result.edges[routes[o].at].points;
        if (bend_on(line, other) || bend_on(other, line)) ++touching;
        for (std::size_t s = 1; s < line.size(); ++s) {
          for (std::size_t t = 1; t < other.size(); ++t) {
            const Point &a = line[s - 1], &b = line[s], &c = other[t - 1], &e = other[t];
            if (const auto x = crossing(a, b, c, e)) {
              double nearest = std::numeric_limits<double>::infinity();
              for (const Line* l : {&line, &other}) {
                for (const Point& p : *l) nearest = std::min(nearest, std::hypot(p.x - x->x, p.y - x->y));
              }
              if (nearest < kCrossingClear) ++n;
              continue;
            }
            if (side_by_side(a, b, c, e, least_apart(r, o))) ++n;
          }
        }
      }
      return std::pair{touching, n};
    };
    // Whether the route drawn as `line` keeps its ends on their boxes' sides and off other boxes.
    const auto sound = [&](std::size_t r, const Line& line, const Line& was) {
      for (const bool first : {true, false}) {
        const Point& end = first ? line.front() : line.back();
        const Point& old = first ? was.front() : was.back();
        if (std::abs(end.x - old.x) < 1e-9 && std::abs(end.y - old.y) < 1e-9) continue;
        const PositionedNode& box = first ? *routes[r].source : *routes[r].target;
        const Point& next = first ? line[1] : line[line.size() - 2];
        // Along its side: a slanted end's side is where it stands.
        const bool slanted = std::abs(end.x - next.x) >= 0.5 && std::abs(end.y - next.y) >= 0.5;
        const bool upright = slanted ? std::abs(old.y - box.y) < 0.5 || std::abs(old.y - (box.y + box.height)) < 0.5 : std::abs(end.x - next.x) < 0.5;
        if (!end_slides(old, upright, upright ? end.x : end.y, box)) return false;
      }
      return !route_blocked(line, index, routes[r].passage);
    };
    std::vector<Line> tried;
    for (std::size_t r = 0; r < routes.size(); ++r) {
      if (routes[r].source == routes[r].target) continue;
      for (std::size_t k = 0; k + 1 < result.edges[routes[r].at].points.size(); ++k) {
        Line& points = result.edges[routes[r].at].points;
        const std::size_t last = points.size() - 1;
        const Point &a = points[k], &b = points[k + 1];
        const bool level = std::abs(a.y - b.y) < 0.5 && std::abs(a.x - b.x) >= 0.5;
        const bool upright = std::abs(a.x - b.x) < 0.5 && std::abs(a.y - b.y) >= 0.5;
        // A slant from a route's end (the dagre-style provider's, from a node's side to the first
        // bend) may have its end slid along the side.
        const bool slant_end = !level && !upright && (k == 0 || k + 1 == last);
        if (!level && !upright && !slant_end) continue;
        const auto across = [&](const Point& p, const Point& q) { return level ? std::abs(p.x - q.x) < 0.5 : std::abs(p.y - q.y) < 0.5; };
        // The segments either side, where it has them, run across it or slant (as the dagre-style
        // provider's do from a node's side to the first bend).
        const auto slants = [](const Point& p, const Point& q) { return std::abs(p.x - q.x) >= 0.5 && std::abs(p.y - q.y) >= 0.5; };
        const bool slant_before = k > 0 && slants(points[k - 1], a);
        const bool slant_after = k + 1 < last && slants(b, points[k + 2]);
        if (!slant_end && ((k > 0 && !slant_before && !across(points[k - 1], a)) || (k + 1 < last && !slant_after && !across(b, points[k + 2])))) continue;
        // A run through the label's place (the middle of a label's node) carries the label: it stays
        // on its line, by the label.
        const std::optional<Point>& label = routes[r].label.empty() ? std::nullopt : result.edges[routes[r].at].label_position;
        const bool carries_label = label && distance_to(*label, a, b) < kTrack;
        if (carries_label && (slant_end || (!slant_before && !slant_after))) continue;
        // Its bends (not the route's ends) within a touch of another route, or another's bend on it;
        // or it crosses another route nearer than `kCrossingClear` to a bend or an end of either (or
        // a segment next to it does, near the bend between them), or runs beside one of another label
        // closer than a track.
        bool touches = false;
        for (std::size_t o = 0; o < routes.size() && !touches; ++o) {
          if (o == r) continue;
          const Line& other = result.edges[routes[o].at].points;
          touches = (k > 0 && bend_on(Line{a, a, a}, other)) || (k + 1 < last && bend_on(Line{b, b, b}, other)) || bend_on(other, Line{a, b});
          for (std::size_t t = 1; t < other.size() && !touches; ++t) {
            const Point &c = other[t - 1], &e = other[t];
            const std::optional<Point> x = crossing(a, b, c, e);
            if (!x) {
              touches = least_apart(r, o) >= kTrack && side_by_side(a, b, c, e, kTrack);
            } else {
              for (const Point& p : {a, b, c, e}) touches = touches || std::hypot(p.x - x->x, p.y - x->y) < kCrossingClear;
            }
            // A segment next to it crossing the other route nearer than that to one of its bends.
            for (std::size_t m = k > 0 ? k - 1 : k + 1; m <= k + 1 && m < last && !touches; m += 2) {
              const std::optional<Point> near = crossing(points[m], points[m + 1], c, e);
              const Point& bend = m < k ? a : b;
              touches = near && std::hypot(bend.x - near->x, bend.y - near->y) < kCrossingClear;
            }
          }
        }
        if (!touches) continue;
        tried.clear();
        const double at = level ? a.y : a.x;
        const auto far_of = [&](std::size_t m) { return level ? points[m].y : points[m].x; };
        // A jog shorter than a track whose runs go one way: straight, the run before onto the run
        // after's line, or the other way.
        const double length = level ? std::abs(a.x - b.x) : std::abs(a.y - b.y);
        if (!slant_end && k > 0 && k + 1 < last && length < kTrack && (at - far_of(k - 1) > 0) == (far_of(k + 2) - at > 0)) {
          for (const bool first : {true, false}) {
            Line line = points;
            const double to = first ? (level ? b.x : b.y) : (level ? a.x : a.y);
            for (const std::size_t m : first ? std::array{k - 1, k} : std::array{k + 1, k + 2}) (level ? line[m].x : line[m].y) = to;
            line.erase(line.begin() + static_cast<long>(k));  // a and b now one point
            tried.push_back(std::move(line));
          }
        }
        // A bend between it and a slant moved along it, half a track at a time, either bend or both
        // (the segment made shorter, longer or moved along its line), the segment keeping its
        // direction and some length: the slant turns about its other end.
        if (!slant_end && (slant_before || slant_after)) {
          const double from = level ? a.x : a.y, to = level ? b.x : b.y;
          const double way = to > from ? 1 : -1;
          constexpr std::array<std::pair<int, int>, 8> kMoves{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}};
          for (int step = 1; step <= kCrossingSteps; ++step) {
            for (const auto& [first, second] : kMoves) {
              if ((first != 0 && !slant_before) || (second != 0 && !slant_after)) continue;
              // Each bend moved towards the other by a positive amount.
              const double by_first = first * step * kTrack / 2, by_second = second * step * kTrack / 2;
              if ((to - from) * way - by_first - by_second < kShortest) continue;
              Line line = points;
              (level ? line[k].x : line[k].y) = from + way * by_first;
              (level ? line[k + 1].x : line[k + 1].y) = to - way * by_second;
              const auto long_enough = [](const Point& p, const Point& q) { return std::hypot(p.x - q.x, p.y - q.y) >= kShortest; };
              if ((first != 0 && !long_enough(line[k - 1], line[k])) || (second != 0 && !long_enough(line[k + 1], line[k + 2]))) continue;
              if (carries_label && distance_to(*label, line[k], line[k + 1]) >= kTrack) continue;
              tried.push_back(std::move(line));
            }
          }
        }
        // Moved across, half a track at a time, the segments either side (runs, or slants turning
        // about their other ends) keeping their direction and some length, and a segment carrying
        // its route's label still passing the label.
        for (int step = 1; step <= (slant_end ? 0 : kCrossingSteps); ++step) {
          for (const double side : {1.0, -1.0}) {
            const double to = at + side * step * kTrack / 2;
            const auto keeps = [&](std::size_t m) { return (at - far_of(m) > 0) == (to - far_of(m) > 0) && std::abs(to - far_of(m)) >= kShortest; };
            if ((k > 0 && !keeps(k - 1)) || (k + 1 < last && !keeps(k + 2))) continue;
            Line line = points;
            (level ? line[k].y : line[k].x) = to;
            (level ? line[k + 1].y : line[k + 1].x) = to;
            if (carries_label && distance_to(*label, line[k], line[k + 1]) >= kTrack) continue;
            tried.push_back(std::move(line));
          }
        }
        // A slant's end slid along its box's side (one drawn with straight sides), half a track at a
        // time: the slant turns about its bend.
        for (const bool first : {true, false}) {
          if (!slant_end || (first ? k != 0 : k + 1 != last)) continue;
          const PositionedNode& box = first ? *routes[r].source : *routes[r].target;
          if (!straight_sided(graph, box)) continue;
          const Point& end = first ? a : b;
          const bool on_top_or_bottom = std::abs(end.y - box.y) < 0.5 || std::abs(end.y - (box.y + box.height)) < 0.5;
          for (int step = 1; step <= kCrossingSteps; ++step) {
            for (const double side : {1.0, -1.0}) {
              Line line = points;
              (on_top_or_bottom ? line[first ? k : k + 1].x : line[first ? k : k + 1].y) += side * step * kTrack / 2;
              tried.push_back(std::move(line));
            }
          }
        }
        std::pair<std::size_t, std::size_t> best = meetings(r, points);
        std::optional<std::size_t> chosen;
        for (std::size_t t = 0; t < tried.size() && best != std::pair<std::size_t, std::size_t>{}; ++t) {
          if (!sound(r, tried[t], points)) continue;
          const std::pair<std::size_t, std::size_t> n = meetings(r, tried[t]);
          if (n < best) {
            best = n;
            chosen = t;
          }
        }
        if (!chosen) continue;
        points = std::move(tried[*chosen]);
      }
    }
  }
}

}  // namespace orvex_diagrams_layout
