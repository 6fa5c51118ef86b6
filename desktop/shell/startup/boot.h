// The boot chores: what each start tidies after the previous run, and the long-running watchers
// started once that is done. Both run on the thread "boot-housekeeping"
// (`orvex_diagnostics::housekeeping::spawn`): `settle_inbox` first, then the restore may go on;
// `sweep_scratch` once the first frame was drawn (or 15 s later). Each step is measured under its
// "startup.housekeeping." name so that the start-up report shows where boot time went.
#pragma once

#include <memory>

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::boot {

// In order, each step measured: old settled inbox events are pruned ("[orvex-desktop] inbox:
// evicted N old event(s)" on standard output, "[orvex-desktop] inbox retention: " + the error on
// standard error); the stale and the replayed delivery backlog are set aside; the permission and
// question cards an earlier run left in the inbox are settled "expired (restart)" and the chat's
// jobs reaped and pruned; the inbox's pending counts are refreshed. Then the inbox sweeper, the
// console watch and the keep-awake work watch start, each on the engine with its own reference to
// the core. Never fails: each step reports its own failures and the next one runs. Blocks (task
// database, card settling on the process's engine): never call it on an engine worker.
void settle_inbox(std::shared_ptr<api::Core> core);

// Sweeps the stale scratch space and the tool install attempts an earlier run left behind as one
// measured step and reports what it freed (`orvex_diagnostics::housekeeping::swept`).
void sweep_scratch(std::shared_ptr<api::Core> core);

}  // namespace orvex_desktop::boot
