#include "desktop/inbox/sweeper.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#include "desktop/inbox/leases.h"
#include "desktop/inbox/wake.h"
#include "desktop/inbox/wake_agent.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include <fmt/core.h>

namespace orvex_inbox::wake {
namespace {

orvex_engine::Task<void> sweeper(std::shared_ptr<env::InboxHost> host) {
  const orvex_clock::Clock& clock = host->clock();
  for (;;) {
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + kSweepEvery);
    auto pass = [&host] { sweep_once(*host); };
    try {
      co_await orvex_engine::blocking(std::move(pass));
    } catch (const std::exception& e) {
      fmt::print(stderr, "[orvex-desktop] inbox sweep: {}\n", e.what());
    }
    auto agents = agent::sweep(host);
    const std::size_t started = co_await std::move(agents);
    if (started != 0) {
      fmt::print(stderr, "[orvex-desktop] inbox: started an agent for {} waiting message(s)\n", started);
    }
  }
}

// "[orvex-desktop] inbox: " and the count and what it counts, when the count is not zero.
void tell(std::uint64_t count, std::string_view what) {
  if (count != 0) fmt::print(stderr, "[orvex-desktop] inbox: {} {}\n", count, what);
}

}  // namespace

void sweep_forever(std::shared_ptr<env::InboxHost> host) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr || !host) return;
  orvex_engine::spawn(*engine, sweeper(std::move(host)));  // detached, for the life of the process
}

void sweep_once(env::InboxHost& host) {
  auto store = host.task_db();
  if (!store) return;
  tell(host.delivery_renew_outstanding(), "event(s) still being worked on, lease extended");
  if (auto released = (*store)->release_expired_leases(inbox::kAttemptLimit); !released) {
    fmt::print(stderr, "[orvex-desktop] inbox leases: {}\n", released.error().to_string());
  } else {
    tell(*released, "abandoned event(s) released");
  }
  if (auto promoted = (*store)->promote_due_deferrals(); !promoted) {
    fmt::print(stderr, "[orvex-desktop] inbox deferrals: {}\n", promoted.error().to_string());
  } else {
    tell(*promoted, "deferred event(s) came due");
  }
  (void)host.deliver_to_running();
  tell(host.breach_sweep(), "delivery breach(es) told to the console");
  refresh_pending(host);
}

}  // namespace orvex_inbox::wake
