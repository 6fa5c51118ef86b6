// The one interface through which feature components reach the core of the desktop program.
//
// The core implements `Host`; every component holds it as `std::shared_ptr<Host>` and never sees
// the concrete core. Through it a component reaches the shared services (event bus, secret store,
// blob store), the settings store, the command dispatcher, typed component state, the window hooks
// and the namespace ports. The host is shared by all threads; every operation may be called from
// any of them and answers at once, except `dispatch_as`, whose task the caller awaits on the
// engine.
//
// Optional answers are pointers: null is "none" (a host without that service; callers then report
// the service as unavailable).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_settings::settings {
class SettingsStore;
}
namespace orvex_host::secrets {
class Secrets;
}
namespace orvex_host::blobs {
class BlobStore;
}
namespace orvex_host::events {
class EventBus;
}
namespace orvex_host::app {
class App;
}
namespace orvex_host::hooks {
class WindowHooks;
}
namespace orvex_host::ports {
class Port;
class WindowsPort;
class AppsPort;
class AgentsPort;
class InboxPort;
class DeliveryPort;
class ChatPort;
class CodePort;
class ConsentPort;
class WorkspacesPort;
class ProviderPort;
class SpeechPort;
}  // namespace orvex_host::ports

namespace orvex_host::host {

// A type-erased reference: an object and the identity of its type. Converting back checks the
// identity exactly (no base classes), so a reference can only be read as the type it was made of.
class AnyRef {
 public:
  // None.
  constexpr AnyRef() noexcept = default;

  template <class T>
  static AnyRef of(T& value) noexcept {
    return AnyRef(&typeid(T), static_cast<void*>(&value));
  }

  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // The type of the object; typeid(void) for none.
  std::type_index type() const noexcept { return type_ != nullptr ? std::type_index(*type_) : typeid(void); }

  // The object when it is exactly a T, else null.
  template <class T>
  T* get() const noexcept {
    if (ptr_ == nullptr || *type_ != typeid(T)) return nullptr;
    return static_cast<T*>(ptr_);
  }

 private:
  constexpr AnyRef(const std::type_info* type, void* ptr) noexcept : type_(type), ptr_(ptr) {}
  const std::type_info* type_ = nullptr;
  void* ptr_ = nullptr;
};

// The core's view of code-mode work.
class TaskStore {
 public:
  virtual ~TaskStore() = default;
  // True while a code-mode job is active.
  virtual bool running() const = 0;
  // The object itself, for callers that need the concrete type.
  virtual AnyRef as_any() = 0;
};

using DispatchResult = std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>;

// Operations in slot order.
class Host {
 public:
  virtual ~Host() = default;

  // The web-view shell's application handle; null until the shell has started and handed it over.
  virtual app::App* app() = 0;
  virtual events::EventBus& bus() = 0;
  virtual orvex_settings::settings::SettingsStore& settings() = 0;
  virtual TaskStore& tasks() = 0;
  virtual secrets::Secrets& secrets() = 0;
  virtual blobs::BlobStore& blobs() = 0;
  // Runs a command on `caller`'s behalf through the core's dispatcher. The name is taken by value:
  // the task may run after the caller's text is gone.
  virtual orvex_engine::Task<DispatchResult> dispatch_as(orvex_wm_types::caller::Caller caller, std::string command,
                                                         orvex_json::Value args) = 0;
  // A new shared reference to the host itself.
  virtual std::shared_ptr<Host> arc() = 0;
  // The component state of that type the host keeps, or none. Check the type before converting
  // (`AnyRef::get`), or use `state<T>` below.
  virtual AnyRef state_any(std::type_index type) = 0;
  virtual hooks::WindowHooks& window_hooks() = 0;

  // The namespace ports; null on a host without that service.
  virtual ports::WindowsPort* windows() = 0;
  virtual ports::AppsPort* apps() = 0;
  virtual ports::AgentsPort* agents() = 0;
  virtual ports::InboxPort* inbox() = 0;
  virtual ports::DeliveryPort* delivery() = 0;
  virtual ports::ChatPort* chat() = 0;
  virtual ports::CodePort* code() = 0;
  virtual ports::ConsentPort* consent() = 0;
  virtual ports::WorkspacesPort* workspaces() = 0;
  virtual ports::Port* canvas() = 0;
  virtual ports::Port* tabs() = 0;
  virtual ports::ProviderPort* provider() = 0;
  virtual ports::SpeechPort* speech() = 0;
  virtual ports::Port* diagnostics() = 0;
  virtual ports::Port* surface() = 0;
};

// The host's state of type T, checked against the answer's type identity; null when the host keeps
// none (or answers something of another type).
template <class T>
T* state(Host& host) {
  return host.state_any(typeid(T)).template get<T>();
}

}  // namespace orvex_host::host
