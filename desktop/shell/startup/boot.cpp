#include "desktop/shell/startup/boot.h"

#include "desktop/agents/watch.h"
#include "desktop/apps/idle.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "desktop/chat/jobs.h"
#include "desktop/consent/consent.h"
#include "desktop/delivery/delivery.h"
#include "desktop/host/keep_awake.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/sweeper.h"
#include "desktop/inbox/wake.h"
#include "desktop/shell/core/core.h"
#include "desktop/terminal/storage_clean.h"
#include "desktop/telemetry/housekeeping.h"
#include "desktop/telemetry/timed.h"
#include "desktop/tools/install.h"
#include "desktop/tools/paths.h"
#include "desktop/windows/console_watch.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::boot {
namespace {

namespace perf = orvex_telemetry::perf;

void prune(api::Core& core) {
  const auto pruned = orvex_inbox::inbox::prune(core);
  if (!pruned) {
    fmt::print(stderr, "[orvex-desktop] inbox retention: {}\n", pruned.error().message);
    std::fflush(stderr);
  } else if (*pruned > 0) {
    fmt::print(stdout, "[orvex-desktop] inbox: evicted {} old event(s)\n", *pruned);
    std::fflush(stdout);
  }
}

void retire(api::Core& core) {
  orvex_delivery::delivery::retire_stale_backlog(core);
  orvex_delivery::delivery::retire_replayed_backlog(core);
}

// The card brokers settle their leftovers as tasks that wait on the task database through the
// engine's blocking pool; this thread is none of the engine's, so it waits for them here.
void reap(const std::shared_ptr<api::Core>& core) {
  if (orvex_engine::Engine* engine = orvex_engine::Engine::global()) {
    orvex_consent::workbench::Consent& consent = core->consent_state();
    orvex_engine::block_on(*engine, consent.security->reap_orphans());
    if (const std::shared_ptr<orvex_consent::workbench::Workbench> workbench = core->workbench()) {
      orvex_engine::block_on(*engine, consent.asks->reap_orphans(*workbench));
    }
  }
  if (const std::shared_ptr<orvex_chat::core::ChatCore> chat = core->chat_env()) {
    orvex_chat::jobs::reap_and_prune(*chat);
  }
}

}  // namespace

void settle_inbox(std::shared_ptr<api::Core> core) {
  if (!core) return;
  perf::timed("startup.housekeeping.prune", [&] { prune(*core); });
  perf::timed("startup.housekeeping.retire", [&] { retire(*core); });
  perf::timed("startup.housekeeping.reap", [&] { reap(core); });
  perf::timed("startup.housekeeping.pending", [&] { orvex_inbox::wake::refresh_pending(*core); });

  orvex_inbox::wake::sweep_forever(core);

  orvex_apps::idle::reap_forever(core->apps_env().env_arc(), core->clock_handle());

  orvex_windows::console_watch::watch_forever(core);

  orvex_agents::health::watch_forever(core, core->clock_handle());

  orvex_host::keep_awake::work::watch_forever(std::move(core));
}

void sweep_scratch(std::shared_ptr<api::Core> core) {
  perf::timed("startup.housekeeping.sweep", [&] {
    // The program's own scratch in the temporary folder that nothing touched for the settings'
    // retention, unless the person turned the sweep off.
    std::uint64_t freed = orvex_terminal::storage::clean::sweep_scratch(*core, *core->clock_handle());
    // What tool installs of an earlier run left half done, whatever the scratch setting says.
    freed += orvex_tools::install::sweep_staging(orvex_tools::paths::tools_dir());
    orvex_diagnostics::housekeeping::swept(freed);
  });
}

}  // namespace orvex_desktop::boot
