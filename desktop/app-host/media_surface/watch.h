// What a package window's click record says when it is asked about a press.
#pragma once

#include <cstdint>

namespace orvex_app_host::media_surface::watch {

// The answer of `Host::presses` for one window. Times are the page's clock in milliseconds since
// the Unix epoch, 0 meaning never.
struct Presses {
  bool watching = false;         // the page has a click record; when false the rest is 0 and false
  std::uint64_t now = 0;         // the page's clock when asked
  std::uint64_t since = 0;       // when the watch was put into the page
  std::uint64_t trusted = 0;     // the last press by a person
  std::uint64_t synthetic = 0;   // the last press by a script
  std::uint64_t used = 0;        // the trusted time of the last press taken, before this request
  bool taken = false;            // this request took the press
  friend bool operator==(const Presses&, const Presses&) = default;
};

}  // namespace orvex_app_host::media_surface::watch
