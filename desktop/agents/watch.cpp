#include "desktop/agents/watch.h"

#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "desktop/agents/alerts.h"
#include "desktop/agents/awaiting.h"
#include "desktop/agents/card.h"
#include "desktop/agents/restore.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_agents::health {
namespace {

using orvex_json::Value;

constexpr std::string_view kTarget = "orvex_agents::health";

// The signals of one inventory row at the round's time.
Signals signals_of(env::AgentsHost& host, const Value& row, orvex_clock::WallTime now) {
  Signals out;
  const Value* served = row.find("served");
  out.served = served != nullptr && served->is_bool() && served->as_bool();
  if (const std::string* detail = row.string_at("detail")) out.detail = *detail;
  if (const Value* session = row.find("session"); session != nullptr && !session->is_null()) out.session = *session;
  if (const std::string* session_id = row.string_at("sessionId")) {
    if (const auto waited = host.pty_input_waiting(*session_id)) {
      out.input_waiting_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*waited).count());
    }
  }
  if (const std::string* last = row.string_at("lastActivityAt")) {
    if (const auto at = orvex_clock::read_rfc3339(*last)) {
      out.quiet_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *at).count();
    }
  }
  return out;
}

void log_change(std::string_view address, const std::optional<std::string>& previous, const Health& health) {
  if (health.state == "healthy") {
    if (previous) {
      ORVEX_LOG_INFO(kTarget, "agent health: {} has recovered", address);
    } else {
      ORVEX_LOG_DEBUG(kTarget, "agent health: {} is healthy", address);
    }
    return;
  }
  ORVEX_LOG_WARN(kTarget, "agent health: {} is {} — {}; {}", address, health.state, health.reason, health.advice);
}

// Steps 3 to 9 of a round, over the inventory's answer.
std::vector<std::pair<std::string, Health>> judge(env::AgentsHost& host, const Value& inventory) {
  const orvex_clock::WallTime now = host.clock().now();
  const std::string now_text = orvex_clock::utc_fraction_text(now, "+00:00");
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  Watch& watch = host.agent_state().health.get();
  std::set<std::string, std::less<>> seen;
  std::vector<std::pair<std::string, Health>> published;
  if (const Value* rows = inventory.find("agents"); rows != nullptr && rows->is_array()) {
    for (const Value& row : rows->as_array()) {
      const std::string* window = row.string_at("windowId");
      if (window == nullptr) continue;
      seen.insert(*window);
      const Signals signals = signals_of(host, row, now);
      std::optional<std::string> previous;
      if (std::optional<Health> current = watch.get(*window)) previous = current->state;
      const std::optional<Health> observed = watch.observe(*window, assess(signals), now_text);
      const std::optional<Health> annotated =
          watch.annotate(*window, continuity::describe(signals.session, watch.restored(*window)));
      if (observed) {
        const std::string* named = row.string_at("address");
        const std::string address = named != nullptr ? *named : *window;
        host.record_agent_health(*window, address, previous, observed->state, observed->reason);
        log_change(address, previous, *observed);
      }
      if (const std::optional<Health>& changed = annotated ? annotated : observed) {
        publish(host, *window, *changed);
        published.emplace_back(*window, *changed);
      }
    }
  }
  watch.retain(seen);
  card::sweep(host);
  host.agent_state().awaiting.get().sweep(host.clock().steady_now());
  card::refresh_all(host);
  (void)alerts::round(host, now_ms);
  return published;
}

// `first` is the first round's time, taken when the loop was asked for.
orvex_engine::Task<void> loop(std::weak_ptr<env::AgentsHost> weak, std::shared_ptr<const orvex_clock::Clock> clock,
                              orvex_clock::SteadyTime first) {
  for (orvex_clock::SteadyTime next = first;; next = clock->steady_now() + kWatchEvery) {
    co_await orvex_engine::sleep_until(*clock, next);
    std::shared_ptr<env::AgentsHost> host = weak.lock();
    if (host == nullptr || host->agent_state().health.get().stopped()) co_return;
    try {
      (void)co_await watch_once(std::move(host));
    } catch (const std::exception& e) {
      ORVEX_LOG_WARN(kTarget, "agent health: a round failed: {}", e.what());
    }
  }
}

}  // namespace

orvex_engine::Task<std::vector<std::pair<std::string, Health>>> watch_once(std::shared_ptr<env::AgentsHost> host) {
  if (host == nullptr) co_return {};
  auto inventory = co_await host->inventory(Value());
  if (!inventory) co_return {};
  // The round's records, posts and settlements block on the task database.
  auto round = [&host, &inventory] { return judge(*host, *inventory); };
  co_return co_await orvex_engine::blocking(std::move(round));
}

void watch_forever(std::shared_ptr<env::AgentsHost> host, std::shared_ptr<const orvex_clock::Clock> clock) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr || host == nullptr || clock == nullptr) return;
  // Detached: it ends at the clean-up's `stop_watch`, or once the core is gone.
  const orvex_clock::SteadyTime first = clock->steady_now() + kWatchEvery;
  orvex_engine::spawn(*engine, loop(host, std::move(clock), first));
}

void stop_watch(env::AgentsHost& host) { host.agent_state().health.get().stop(); }

}  // namespace orvex_agents::health
