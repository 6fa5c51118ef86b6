// The one interface through which consent code reaches the rest of the desktop program, and the
// handle through which the brokers hold it.
//
// Every consent operation takes a `Workbench&` first instead of reaching into the core, so consent
// code depends on nothing but this header. The core implements it; tests use
// `orvex_testing::FakeWorkbench` (libs/testing/fake_workbench.h). A `std::shared_ptr<Workbench>`
// dereferenced is the same object, so the stores it hands out are the core's own.
//
// Operations are declared in slot order; an implementation keeps that order. `security`, `asks`,
// `grants` and `gate_grants` are provided here and read the fields of `consent()`, so no
// implementation can hand out stores other than the one consent state's; they are usable wherever
// `Consent` is a complete type.
//
// The inbox operations are engine tasks: the inbox lives in the task database, and its calls run
// on the blocking pool, never on the caller's thread. The other operations answer at once (the
// ones that touch windows or pages post their work to the UI thread and return).
//
// An implementation must not call back into a broker while it holds a lock that a broker
// operation could wait for; brokers never call the workbench while holding their own lock.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_host::events {
class EventBus;
}
namespace orvex_settings::settings {
class SettingsStore;
}
namespace orvex_consent::security {
class PermissionBroker;
}
namespace orvex_consent::asks {
class AskBroker;
}
namespace orvex_consent::grants {
class GrantStore;
}
namespace orvex_consent::gates::grants {
class GateGrants;
}

namespace orvex_consent::workbench {

// The one consent state (the brokers and stores), owned by the core.
class Consent;

// One permission entry a package's manifest asks for: the key and the line that names it.
struct PermissionEntry {
  std::string key;
  std::string line;
  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

// One installed package's permissions, built from its manifest and the person's stored decisions.
struct AppPermissions {
  std::string id;
  std::string name;
  std::vector<PermissionEntry> entries;  // manifest order
  std::vector<std::string> approved;     // as stored
  std::vector<std::string> declined;     // as stored
  std::map<std::string, std::string> help;
  std::vector<std::string> secrets;
  friend bool operator==(const AppPermissions&, const AppPermissions&) = default;
};

// A package's manifest restricted to what the person approved, and whether that instance runs.
struct PackageRead {
  orvex_wm_types::manifest::AppManifest manifest;
  bool running = false;
};

using InboxPosted = std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>;
using InboxSettled = std::expected<void, orvex_wm_types::error::ApiError>;
using InboxPending = std::expected<std::vector<std::string>, std::string>;

class Workbench {
 public:
  virtual ~Workbench() = default;

  // 1. The core as its host interface (audit log, secret store).
  virtual orvex_host::host::Host& host() = 0;
  // 2. The one consent state.
  virtual Consent& consent() = 0;
  // 3. The settings store.
  virtual orvex_settings::settings::SettingsStore& settings() = 0;
  // 4. The event bus.
  virtual orvex_host::events::EventBus& bus() = 0;

  // 5-8. Provided: the stores of `consent()`.
  template <class C = Consent>
  std::shared_ptr<::orvex_consent::security::PermissionBroker> security() {
    return static_cast<C&>(consent()).security;
  }
  template <class C = Consent>
  std::shared_ptr<::orvex_consent::asks::AskBroker> asks() {
    return static_cast<C&>(consent()).asks;
  }
  template <class C = Consent>
  ::orvex_consent::grants::GrantStore& grants() {
    return static_cast<C&>(consent()).grants;
  }
  template <class C = Consent>
  ::orvex_consent::gates::grants::GateGrants& gate_grants() {
    return static_cast<C&>(consent()).gate_grants;
  }

  // 9. The folders the person granted in settings (`grantedPaths`).
  virtual std::vector<std::string> granted_paths() = 0;
  // 10. The primary folder of the current workspace.
  virtual std::optional<std::string> workspace_root() = 0;
  // 11. Posts one inbox event sent by `sender`; answers the stored event, whose "id" is its id.
  virtual orvex_engine::Task<InboxPosted> inbox_post(std::string sender, orvex_wm_types::post::PostArgs args) = 0;
  // 12. Settles an inbox event to "done" (done) or "failed" with the outcome text.
  virtual orvex_engine::Task<InboxSettled> inbox_settle(std::string id, bool done, std::string outcome) = 0;
  // 13. The ids of the inbox events of `kind` still "pending", or the database's error text.
  virtual orvex_engine::Task<InboxPending> inbox_pending(std::string kind) = 0;
  // 14. Sends the window state to the UI again.
  virtual void push_state() = 0;
  // Marks a managed window as waiting for the person (on) or clears the mark; an unknown
  // window changes nothing.
  virtual void set_attention(const std::string& window_id, bool on) = 0;
  // 15. The focused managed window.
  virtual std::optional<std::string> focused_window_id() = 0;
  // 16. The kind of a managed window; none when there is no such window.
  virtual std::optional<orvex_desktop_model::WindowKind> window_kind(const std::string& window_id) = 0;
  // 17. The windows that show packages.
  virtual std::vector<std::string> app_windows() = 0;
  // 18. Runs a script in a window's page without waiting for it.
  virtual void eval_in_app_page(const std::string& window_id, const std::string& script) = 0;
  // 19. The window that typed text of that command would reach.
  virtual std::optional<std::string> typing_target(const std::string& caller_address, const std::string& command,
                                                   const orvex_json::Value& args) = 0;
  // 20. Shows, places and raises the card overlay while cards wait; hides it when none wait.
  virtual void place_permission_layer() = 0;
  // 21. Gives the card overlay the keyboard focus.
  virtual void focus_permission_layer() = 0;
  // 22. The identity label of the terminal shown in a window.
  virtual std::optional<std::string> terminal_identity(const std::string& window_id) = 0;
  // 23. The window that shows the terminal with that identity.
  virtual std::optional<std::string> terminal_window(const std::string& identity) = 0;
  // 24. Marks a code-mode job as waiting for the person and records the wait.
  virtual void job_parked(const std::string& job_id, const std::string& kind, const std::string& detail) = 0;
  // 25. Clears that mark and records that the wait ended.
  virtual void job_resumed(const std::string& job_id) = 0;
  // 26. Notifies every running package instance, without reply.
  virtual void notify_running_apps(const std::string& topic, const orvex_json::Value& payload) = 0;
  // 27. Makes every running package re-publish its activity.
  virtual void replay_all_activity() = 0;
  // 28. One entry per installed package.
  virtual std::vector<AppPermissions> installed_apps() = 0;
  // 29. A package's approved manifest for serving reads under a read-only policy.
  virtual std::optional<PackageRead> package_for_read(const std::string& package_id, const orvex_json::Value& args) = 0;
};

// What a broker is built with: the bus it announces on (none: events are dropped), the clock of
// its stamps and time limits (none: the system's), and the engine that runs the inbox settles of
// answers given outside a task (none: the process's engine).
struct BrokerEnv {
  std::shared_ptr<orvex_host::events::EventBus> bus;
  std::shared_ptr<const orvex_clock::Clock> clock;
  orvex_engine::Engine* engine = nullptr;
};

// The environment with the system's clock and the process's engine where none was given.
inline BrokerEnv filled(BrokerEnv env) {
  if (env.clock == nullptr) env.clock = std::make_shared<orvex_clock::SystemClock>();
  if (env.engine == nullptr) env.engine = orvex_engine::Engine::global();
  return env;
}

// A broker's hold on the core: empty until `attach`, then a weak reference that each operation
// upgrades for its own duration only. Written once; read without a lock.
class CoreHandle {
 public:
  CoreHandle() = default;
  CoreHandle(const CoreHandle&) = delete;
  CoreHandle& operator=(const CoreHandle&) = delete;

  // Keeps a weak reference to `core`. Only the first call counts (a null core counts as none):
  // answers whether this call stored it.
  bool attach(const std::shared_ptr<Workbench>& core) {
    if (!core) return false;
    std::lock_guard lock(attach_mu_);
    if (attached_.load(std::memory_order_relaxed)) return false;
    core_ = core;
    attached_.store(true, std::memory_order_release);
    return true;
  }

  // The core for the caller's operation; null when nothing is attached or the core is gone.
  std::shared_ptr<Workbench> upgrade() const {
    if (!attached_.load(std::memory_order_acquire)) return nullptr;
    return core_.lock();  // never written again once attached
  }

 private:
  std::mutex attach_mu_;  // serialises writers only
  std::atomic<bool> attached_{false};
  std::weak_ptr<Workbench> core_;
};

}  // namespace orvex_consent::workbench
