// The one interface through which the chat and the assistant voice lane reach the rest of the
// desktop program: the core's host services, the chat itself, the turn interrupt, the latency
// log, the task database, settings, the event bus, what windows and packages exist, code-mode
// jobs, memory and the voice call.
//
// Every part of the chat receives a `std::shared_ptr<ChatCore>` rather than the core itself, so
// it can be built and exercised with any implementation. A shared handle dereferenced is the same
// object, so code holding one passes `*handle` wherever a `ChatCore&` is expected.
//
// Operations are declared in slot order; an implementation keeps that order. All of them are
// synchronous. `known_packages` has a default, built on the package port of `host()`.
//
// Several names here are also operations of `Host` with other answers (`chat`, `tasks`, `arc`),
// so one class cannot implement both: the desktop core implements this interface on an object of
// its own that refers back to it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/host/ports.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/value.h"

namespace orvex_settings::settings {
class SettingsStore;
}
namespace orvex_host::events {
class EventBus;
}
namespace orvex_telemetry::latency {
class Log;
}
namespace rurodi::store {
class Store;
}
namespace orvex_chat::chat {
class Chat;
}
namespace orvex_chat::chat::interrupt {
class Interrupt;
}

namespace orvex_chat::core {

// A package the system ships or knows by id, from a row of the package registry.
struct KnownPackage {
  std::string id;
  std::string name;         // the row's "name" when it is text, else the id
  std::string description;  // the row's "description" when it is text, else empty

  // One package per element of a JSON array, in order; a row without a text "id" is skipped.
  // Anything but an array gives none.
  static std::vector<KnownPackage> from_rows(const orvex_json::Value& rows) {
    std::vector<KnownPackage> packages;
    const orvex_json::Array* list = rows.if_array();
    if (list == nullptr) return packages;
    for (const orvex_json::Value& row : *list) {
      const orvex_json::Value* id = row.find("id");
      if (id == nullptr || !id->is_string()) continue;
      KnownPackage package{id->as_string(), id->as_string(), {}};
      if (const orvex_json::Value* name = row.find("name"); name != nullptr && name->is_string()) {
        package.name = name->as_string();
      }
      if (const orvex_json::Value* text = row.find("description"); text != nullptr && text->is_string()) {
        package.description = text->as_string();
      }
      packages.push_back(std::move(package));
    }
    return packages;
  }

  friend bool operator==(const KnownPackage&, const KnownPackage&) = default;
};

using TasksResult = std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError>;
using JobStatus = std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>;

class ChatCore {
 public:
  virtual ~ChatCore() = default;

  // 1. The core's host services.
  virtual orvex_host::host::Host& host() = 0;
  // 2. A new shared handle on this same object, for tasks and the person-turn handler.
  virtual std::shared_ptr<ChatCore> arc() = 0;
  // 3. The one conversation.
  virtual chat::Chat& chat() = 0;
  // 4. The one turn interruption state.
  virtual chat::interrupt::Interrupt& interrupt() = 0;
  // 5. Where each finished turn's timeline is filed.
  virtual orvex_telemetry::latency::Log& latency() = 0;
  // 6. The task database; when it cannot be opened, "internal" with "task store: " and the cause.
  virtual TasksResult tasks() = 0;
  // 7. The person's settings.
  virtual orvex_settings::settings::SettingsStore& settings() = 0;
  // 8. Where events such as "chat.changed" are published.
  virtual orvex_host::events::EventBus& bus() = 0;
  // 9. The open windows, taken under the window registry's lock; the flag is true for a window
  //    shown as a gadget (it has a saved normal frame).
  virtual std::vector<std::pair<orvex_desktop_model::WindowInfo, bool>> windows() = 0;
  // 10. The manifests of the installed packages.
  virtual std::vector<orvex_wm_types::manifest::AppManifest> installed_apps() = 0;
  // 11. The ids of the packages running now.
  virtual std::vector<std::string> running_app_ids() = 0;
  // 12. The packages the registry knows: "registry.builtInEntries", without arguments, through the
  //     package port, read with `KnownPackage::from_rows`; empty when the port is missing, does
  //     not handle the command or answers an error.
  virtual std::vector<KnownPackage> known_packages() {
    orvex_host::host::Host& services = host();
    orvex_host::ports::AppsPort* port = services.apps();
    if (port == nullptr) return {};
    orvex_host::ports::Dispatched answer =
        port->dispatch(services, orvex_wm_types::caller::Caller::System{}, "registry.builtInEntries", {});
    if (!answer || !answer->has_value()) return {};
    return KnownPackage::from_rows(**answer);
  }
  // 13. Code mode's description of its jobs.
  virtual orvex_json::Value jobs_context() = 0;
  // 14. Code mode's status of that job; its "not_found" error for a job it no longer holds.
  virtual JobStatus live_job_status(const std::string& job_id) = 0;
  // 15. The resident memory context; {"resident": [], "unavailable": true} while memory is not
  //     running.
  virtual orvex_json::Value memory_context() = 0;
  // 16. Milliseconds since the person was last heard in the voice call; none without a call.
  virtual std::optional<std::uint64_t> voice_silent_ms() = 0;
  // 17. Notes that a carry-on line fired: restarts the call's silence clock and answers how many
  //     had fired since the person was last heard; none without a call.
  virtual std::optional<std::uint64_t> voice_carry_fired() = 0;
  // 18. Whether a voice call is up.
  virtual bool voice_call_up() = 0;
  // 19. Hushes the call's speech when a call is up; answers whether one was.
  virtual bool voice_hush() = 0;
};

}  // namespace orvex_chat::core
