// The address rule: which hosts a caller may reach beyond the public network, shared by web.fetch,
// the headless page and the browser tools (their navigations and what they read from a tab).
//
// The program's own listener ports on this machine are refused for every caller. Callers other
// than the person (the console and the command port's client) reach an address that is not public
// (this machine, private, link-local, shared and metadata addresses) only for a host their run's
// policy names itself; a policy allowing any host does not count, and without a run there is no
// policy. A name of this machine or of a metadata service counts by itself, whatever it resolves to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "desktop/windows/urls.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"

namespace orvex_browser::web {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// Who may reach what beyond the public network.
struct Reach {
  // The console and the command port's client: every address but the program's own ports.
  bool person = false;
  // The hosts the run's policy names by themselves (its host list unless that is "any"); none
  // without a run.
  std::vector<std::string> named;
  // What a refusal of an address that is not public names as the way to reach it, after "; ";
  // empty: "a run whose policy names <host> may fetch it".
  std::string allowed_by{};

  // Whether the policy names the host (a bracketed IPv6 entry names its address), in any case.
  bool names(std::string_view host) const;
};

// The reach of `caller` inside the current task's fence, when it has one.
Reach reach_of(const orvex_wm_types::caller::Caller& caller);

// "web" "cannot fetch <url>: <reason>".
ApiError cannot_fetch(std::string_view url, std::string_view reason);

// The address rule for the target of one URL about to be reached: the addresses to connect to, in
// the resolver's order, or why not: "forbidden" ("<subject> may not reach <host>: …" or
// "<subject> never fetches <host> on port <port>: …"), or `cannot_fetch` when the host does not
// resolve. `url` is the one the errors name.
orvex_engine::Task<Result<std::vector<orvex_windows::urls::IpAddress>>> addresses_of(
    orvex_http::Target target, std::string url, Reach reach, std::shared_ptr<orvex_windows::urls::Resolver> resolver,
    std::string subject);

// For the browser tools, before a tab is sent to the typed address `url` for the caller: the URL to
// load, or the refusal. The person's callers (`Reach::person`) go anywhere, unchecked (the address
// as `urls::normalise_url` makes it). Every other caller goes
// only where the navigation policy of agents' windows lets a page go (`owned_nav::check_url`:
// http, https and about:blank, a "file" URL inside the workspace's folders and outside the
// guarded places, never one of the program's own ports, a public name only when every address it
// resolves to is public), and to an address that is not public (this machine, a private network)
// only when the run's policy names its host, as web.fetch.
orvex_engine::Task<Result<std::string>> check_visit(orvex_host::host::Host& host,
                                                    const orvex_wm_types::caller::Caller& caller, std::string url);

// For the browser tools, before they read or act on what a tab shows at `url` for the caller: the
// rule of `check_visit` without a lookup (a public name passes unless its kept verdict refuses it;
// the tab's navigation policy judged it when the tab went there). "about:blank" and an empty
// address pass.
Result<void> check_shown(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                         std::string_view url);

}  // namespace orvex_browser::web
