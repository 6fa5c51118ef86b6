// Opening a link from a page in the person's own programs: web addresses, mail and telephone links
// only, each handed as one argument to the desktop's opener, never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex_desktop::ipc_guard {

// The program that opens links.
struct Opener {
  // A name looked up in PATH, or a path when `search_path` is false.
  std::string program = "xdg-open";
  bool search_path = true;
};

// Takes http and https URLs (as the URL parser serialises them), mailto: and tel: links (as given)
// and starts the opener with the link as its one argument; the opener is reaped on a thread of its
// own. Other schemes and unreadable URLs are refused, as is an opener that cannot be started.
std::expected<void, std::string> open_url(const Opener& opener, std::string_view url);

}  // namespace orvex_desktop::ipc_guard
