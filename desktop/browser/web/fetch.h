// The limits and rules of `web::fetch` (web.h) that its callers and tests see.
//
// Every URL the fetch connects to, the first and each redirect it follows (at most
// `kMaxRedirects`), passes the address rule first: the host is resolved (an IP literal is its own
// address) and every address classified. The program's own listener ports on this machine are
// refused for every caller. Callers other than the person (the console and the command port's
// client) reach an address that is not public only for a host their run's policy names itself; a
// policy allowing any host does not count, and without a run there is no policy. The connection
// then goes to a checked address and no other (`orvex_http::Request::resolve_to`), so a name that
// answers differently the second time cannot move it. Redirects are also checked against the
// fence of a script's fetch (fetch_fence.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/web/web.h"
#include "desktop/windows/urls.h"

namespace orvex_browser::web {

// The header every fetch sends, and nothing else.
inline constexpr std::string_view kUserAgent = "Orvex/0.1 (+https://orvex.dev)";
// How many redirects one fetch follows; the next one fails it.
inline constexpr int kMaxRedirects = 10;

// How long and how much one fetch may read.
struct FetchLimits {
  // A body longer than this is read no further, and the answer says it was cut.
  std::size_t body_bytes = std::size_t{16} << 20;
  // No byte in this long, at any stage of one request, fails it.
  std::chrono::seconds stall{30};
  // One request (each redirect is one), from connecting to the body's last byte.
  std::chrono::milliseconds transfer{60000};
};

// The address rule for one URL about to be fetched for `caller`, inside the current task's fence
// when it has one: the addresses a connection may then be pinned to, in the order to try them;
// "forbidden" when the rule refuses the host; "web" "cannot fetch <url>: <reason>" when the URL
// cannot be read or its host does not resolve.
orvex_engine::Task<Result<std::vector<orvex_windows::urls::IpAddress>>> checked_addresses(
    orvex_host::host::Host& host, orvex_wm_types::caller::Caller caller, std::string url);

// `fetch` (web.h) with these limits.
orvex_engine::Task<Result<orvex_json::Value>> fetch(orvex_host::host::Host& host, orvex_wm_types::caller::Caller caller,
                                                    orvex_wm_types::args::web::FetchArgs args, FetchLimits limits);

}  // namespace orvex_browser::web
