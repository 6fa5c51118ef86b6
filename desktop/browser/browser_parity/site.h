// Which sites a caller may read and act on in the browser tabs.
//
// A site host is the lower-case host of a page's address without IPv6 brackets; the empty host
// (about:blank, data: addresses, no address) is never asked about, and neither are this machine's
// own names ("localhost", loopback addresses, *.localhost, *.test) nor the person at the console.
// Every other site needs a grant of "browser.site" for the caller's grant requester: a grant of a
// parent domain covers the names below it, but only down to the registrable domain (a grant can
// never be asked for or recorded for a public suffix such as "co.uk" or "github.io", so one grant
// cannot cover strangers' sites).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::browser_parity::site {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

// The capability of site grants.
inline constexpr std::string_view kCapability = "browser.site";

// The ASCII serialization of the address's origin (scheme "://" host, ":" port when it is not the
// scheme's default), by the WHATWG URL rules; empty for an address that does not parse or has no
// host.
std::string origin_of(std::string_view url);
// The address's host, lower-case, without "[" and "]"; none without a host.
std::optional<std::string> host_of_url(std::string_view url);
// The subject a new grant is asked for and recorded under: the host without one leading "www."
// when it is longer than 3 bytes ("www.shop.test" gives "shop.test", "www." gives "").
std::string subject_for(std::string_view host);
// Whether the host is a public suffix ("co.uk", "github.io", "com") and so may never be granted.
bool is_public_suffix(std::string_view host);
// The grant subjects that may cover the host, longest first: itself, then each parent domain of
// two or more labels down to (and including) its registrable domain; only itself for an IP
// address or a host of one or two labels.
std::vector<std::string> candidates(std::string_view host);
// Whether the host is an IPv4 or IPv6 address.
bool is_ip(std::string_view host);

// The workspace the caller acts in: a package's agent, the workspace of the first package window
// that agent owns; anyone else, the workspace of the tab. None when that cannot be found.
std::optional<std::string> caller_workspace(Host& host, const Caller& caller, std::string_view tab_id);

// Why a public suffix is never asked about.
inline constexpr std::string_view kSharedSuffix =
    "it is a public suffix shared by many sites, so no grant can be asked for it";

// Whether the caller may act on the site without asking: the empty host, the console, a local
// host, a stored host grant in the workspace, or a "browser.site" grant of a candidate subject for
// the caller's grant requester. Never fails and holds no lock while it asks the grant store.
bool permitted(Host& host, const Caller& caller, std::string_view tab_id, std::string_view site_host);

// The site check before a tool acts on a window: passes when `permitted`; inside a batch it fails
// at once ("site_refused", not asked); else it asks the person on the "browser.site" card (once or
// session), records the grant (scope once when none was chosen) or the refusal, and fails
// "site_refused" (declined) when not approved. "not_found" for an unknown window. A subject that is
// a public suffix is refused without a card ("site_refused", `kSharedSuffix`).
orvex_engine::Task<std::expected<void, ApiError>> check(Host& host, Caller caller, std::string window_id, bool batch);

}  // namespace orvex_browser::browser_parity::site
