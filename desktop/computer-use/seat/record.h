// A seat's own memory across commands: its clipboard (a seat never touches the person's), where
// its pointer last was in each leased window, which page it last looked at in each page target and
// how large that page was, and the scale of its last snapshot of each target. One table of records
// keyed by the seat's address, reached only through `with`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvex_computer_use::seat::record {

// A point in CSS pixels.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A viewport size in CSS pixels.
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// What a look at a page target finds against the seat's last look.
enum class PageSeen : std::uint8_t {
  first = 0,     // the target had no page yet
  same = 1,      // the same page as last time
  replaced = 2,  // another page: the target was loaded again since
};

template <class V>
using ById = std::map<std::string, V, std::less<>>;

struct SeatRecord {
  ById<Point> pointers;              // by leased (top-level) window
  ById<std::string> pages;           // page target → nonce of the page last looked at
  ById<Size> page_sizes;             // page target → viewport size at the last look or move
  ById<double> snapshot_scales;      // page target → snapshot pixels per CSS pixel
  std::optional<std::string> clipboard;

  // Stores `nonce` as the target's current page.
  PageSeen see_page(std::string_view target, std::string_view nonce);
  // What a lease's end leaves behind: the pointer in `window` goes, and the pages, sizes and
  // scales of each of `targets` and of `window` itself. The clipboard stays.
  void forget_window(std::string_view window, std::span<const std::string> targets);
};

// Seat records behind one lock. Records are never removed.
class Records {
 public:
  // Runs `f` on the record of `address` (made empty when there is none) under the lock and
  // answers what `f` answers. `f` must not call `with` again nor take a lock held around `with`.
  template <class F>
  decltype(auto) with(std::string_view address, F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(record_of(address));
  }

 private:
  SeatRecord& record_of(std::string_view address);

  std::mutex mu_;
  ById<SeatRecord> records_;
};

// The process-wide records.
Records& records();

template <class F>
decltype(auto) with(std::string_view address, F&& f) {
  return records().with(address, std::forward<F>(f));
}

}  // namespace orvex_computer_use::seat::record
