// The fence around a script's "web.fetch": the policy and the person judge the host of the URL a
// script asks for, but a server may answer with a redirect to any other host. A fetch that code
// mode lets through carries a fence with its task; the fetch command checks every redirect against
// it before following it (`check_hop`), and a hop to a host that neither the call was admitted for
// nor the run's policy allows by itself is refused without asking. The script can then fetch that
// address itself, which puts the usual question to the person.
//
// A fetch that carries no fence (the person's own commands, packages outside code mode) follows
// redirects as the fetch command's own rules say.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/consent/task_policy.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"

namespace orvex_codemode_host::codemode::fetch_fence {

struct Fence {
  // The host the call was admitted for, as `web_fetch_host` reads it; empty when none.
  std::string host;
  // The run's policy: a hop to a host it allows by itself passes.
  orvex_policy::TaskPolicy policy;
};

// The slot holding the fence of the fetch the current task runs.
const orvex_engine::TaskLocal<Fence>& slot();

// Runs `command` with the fence set (none: no fence).
template <class T>
orvex_engine::Task<T> fenced(std::optional<Fence> fence, orvex_engine::Task<T> command) {
  return orvex_engine::with_local(slot(), fence ? std::make_shared<const Fence>(std::move(*fence)) : nullptr,
                                  std::move(command));
}

// For the fetch command, before it follows a redirect to `url`: nothing when the current task
// carries no fence, when the hop's host is the one the call was admitted for, or when the run's
// policy allows fetching `url`; otherwise "forbidden" with a sentence that says what to do.
std::expected<void, orvex_wm_types::error::ApiError> check_hop(std::string_view url);

}  // namespace orvex_codemode_host::codemode::fetch_fence
