// The address rule: which hosts a caller may reach beyond the public network, shared by web.fetch
// and the headless page.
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

}  // namespace orvex_browser::web
