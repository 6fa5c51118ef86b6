// The elements of a window as the computer commands see it, without an accessibility interface:
// a page script run quietly in the window's web view lists the visible interactive elements with
// an accessibility-style role, a title, a value and a box, and leaves the matching nodes in the
// page-side array `window.__wmCU` (the element with slot s is its node s) for later page-script
// actions. Terminal windows get a simpler script listing their visible lines.
//
// The list goes back with a window screenshot, one numbered line per element (the number is the
// caller's `elementIndex`), and is kept in the caller's session for clicks on elements, zooming
// and searching by role and title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::elements {

// How many page nodes a capture looks at, how many it keeps, how many terminal lines it lists,
// and how many lines a screenshot shows inline.
inline constexpr std::size_t kScanBudget = 1500;
inline constexpr std::size_t kKeepLimit = 200;
inline constexpr std::size_t kTerminalLines = 60;
inline constexpr std::size_t kInlineLines = 30;

struct Element {
  std::uint64_t index = 0;  // the capture's base index plus the element's position
  std::string role;         // "AXButton", "AXTextField", ...
  std::string title;
  std::optional<std::string> value;
  double x = 0;  // the centre of the element's visible part, in window coordinates
  double y = 0;
  double width = 0;  // the element's whole box
  double height = 0;
  std::uint64_t slot = 0;  // its node in `window.__wmCU`
  bool editable = false;
  bool password = false;
  bool menu = false;
  bool focused = false;
  bool layer = false;  // from the window's frame web view (else its content web view)

  // "[3] AXTextField, (412, 88), \"Search\" value \"cats\" (focused)".
  std::string line() const;
  // {"index", "role", "x", "y", "width", "height", "title", "value", "focused"}.
  orvex_json::Value to_json() const;

  friend bool operator==(const Element&, const Element&) = default;
};

struct Capture {
  std::vector<Element> elements;
  std::uint64_t total = 0;  // the page's visible interactive elements, kept or not
  double viewport_width = 0;
  double viewport_height = 0;
  std::string page_title;
};

// The capture script: the capture function applied to the scan budget and the keep limit.
std::string capture_js();
// The terminal script: the terminal function applied to the line limit.
std::string terminal_js();

// A script's answer read into a capture: at most 200 elements, numbered from `base`, their
// centres shifted by (dx, dy). Never fails.
Capture parse(const orvex_json::Value& answer, bool layer, std::uint64_t base, double dx, double dy);

// The lines of the first 30 elements, and how many of `total` are not shown.
struct Inline {
  std::vector<std::string> lines;
  std::uint64_t more = 0;
};
Inline inline_list(std::span<const Element> elements, std::uint64_t total);

// The elements whose role equals `role` (ASCII case ignored) and whose title contains
// `title_contains` (both lower-cased), in list order.
std::vector<Element> find(std::span<const Element> elements, std::optional<std::string_view> role,
                          std::optional<std::string_view> title_contains);

}  // namespace orvex_computer_use::computer::elements
