// A host for tests: a real event bus and window hook set, no port and no component state until a
// test installs them, and a `dispatch_as` that answers "unknown_command" until a test sets a
// handler. Fakes of every query port whose answer the test sets, and an application handle that
// records what is pushed to pages.
//
//   auto host = orvex_testing::FakeHost::make();
//   auto chat = std::make_shared<orvex_testing::FakeChatPort>();
//   chat->set(true);
//   host->set_chat(chat);
//   host->set_dispatch([](Caller, std::string name, orvex_json::Value) -> Task<DispatchResult> {
//     co_return orvex_json::Value(name);
//   });
//
// Everything may be changed while other threads use the host; a port or state once installed is
// kept alive until the host goes. Stores set with `set_settings`, `set_secrets` and `set_blobs`
// belong to the test and must outlive the host's use; asking for one that is not set throws.
// Header only: a component's tests include it without linking anything more than the component.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "desktop/host/app.h"
#include "desktop/host/events.h"
#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/host/ports.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_testing {

// ---- ports ----

// A port whose `dispatch` goes to the handler a test set, or answers not handled.
template <class Base>
class DispatchFake : public Base {
 public:
  using Handler = std::function<orvex_host::ports::Dispatched(
      orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view, orvex_json::Value)>;

  void on_dispatch(Handler handler) {
    std::lock_guard lock(handler_mu_);
    handler_ = std::move(handler);
  }

  orvex_host::ports::Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                                         std::string_view verb, orvex_json::Value args) override {
    Handler handler;
    {
      std::lock_guard lock(handler_mu_);
      handler = handler_;
    }
    if (!handler) return Base::dispatch(host, caller, verb, std::move(args));
    return handler(host, caller, verb, std::move(args));
  }

 private:
  std::mutex handler_mu_;
  Handler handler_;
};

// A query port answering what the test set last (`V{}` before).
template <class Base, class V>
class ValueFake : public DispatchFake<Base> {
 public:
  void set(V value) {
    std::lock_guard lock(value_mu_);
    value_ = std::move(value);
  }

 protected:
  V value() const {
    std::lock_guard lock(value_mu_);
    return value_;
  }

 private:
  mutable std::mutex value_mu_;
  V value_{};
};

// A plain port for any namespace word.
class FakePort final : public DispatchFake<orvex_host::ports::Port> {
 public:
  explicit FakePort(std::string word) : word_(std::move(word)) {}
  std::string_view namespace_word() const override { return word_; }

 private:
  const std::string word_;
};

class FakeWindowsPort final : public ValueFake<orvex_host::ports::WindowsPort, std::vector<std::string>> {
 public:
  std::vector<std::string> window_ids() const override { return value(); }
};

// Running: the keys set.
class FakeAppsPort final : public ValueFake<orvex_host::ports::AppsPort, std::vector<std::string>> {
 public:
  bool is_running(std::string_view key) const override {
    for (const std::string& running : value()) {
      if (running == key) return true;
    }
    return false;
  }
};

class FakeAgentsPort final : public ValueFake<orvex_host::ports::AgentsPort, std::size_t> {
 public:
  std::size_t working() const override { return value(); }
};

class FakeInboxPort final : public ValueFake<orvex_host::ports::InboxPort, std::size_t> {
 public:
  std::size_t unread() const override { return value(); }
};

class FakeDeliveryPort final : public ValueFake<orvex_host::ports::DeliveryPort, std::size_t> {
 public:
  std::size_t held() const override { return value(); }
};

class FakeChatPort final : public ValueFake<orvex_host::ports::ChatPort, bool> {
 public:
  bool assistant_in_turn() const override { return value(); }
};

class FakeCodePort final : public ValueFake<orvex_host::ports::CodePort, orvex_host::ports::CodeJobs> {
 public:
  orvex_host::ports::CodeJobs jobs_active() const override { return value(); }
};

class FakeConsentPort final : public ValueFake<orvex_host::ports::ConsentPort, bool> {
 public:
  bool granted() const override { return value(); }
};

class FakeWorkspacesPort final : public ValueFake<orvex_host::ports::WorkspacesPort, std::optional<std::string>> {
 public:
  std::optional<std::string> active() const override { return value(); }
};

class FakeProviderPort final : public ValueFake<orvex_host::ports::ProviderPort, bool> {
 public:
  bool ready() const override { return value(); }
};

class FakeSpeechPort final : public ValueFake<orvex_host::ports::SpeechPort, bool> {
 public:
  bool in_call() const override { return value(); }
};

// ---- application handle ----

// Records every push; answers what the test set (true by default).
class RecordingApp final : public orvex_host::app::App {
 public:
  struct Push {
    std::string webview_label;
    std::string event;
    std::string payload_json;
    friend bool operator==(const Push&, const Push&) = default;
  };

  bool emit_to(std::string_view webview_label, std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mu_);
    pushes_.push_back(Push{std::string(webview_label), std::string(event), std::string(payload_json)});
    return answer_;
  }

  void answer(bool delivered) {
    std::lock_guard lock(mu_);
    answer_ = delivered;
  }
  std::vector<Push> pushes() const {
    std::lock_guard lock(mu_);
    return pushes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Push> pushes_;
  bool answer_ = true;
};

// ---- host ----

class FakeTaskStore final : public orvex_host::host::TaskStore {
 public:
  void set_running(bool running) noexcept { running_.store(running); }
  bool running() const override { return running_.load(); }
  orvex_host::host::AnyRef as_any() override { return orvex_host::host::AnyRef::of(*this); }

 private:
  std::atomic<bool> running_{false};
};

// The fake host's body over any interface that extends `Host` (virtually or not), so that fakes
// of wider environments (the inbox's) reuse it.
template <class Base>
class BasicFakeHost : public Base, public std::enable_shared_from_this<BasicFakeHost<Base>> {
 public:
  using DispatchResult = orvex_host::host::DispatchResult;
  using DispatchHandler = std::function<orvex_engine::Task<DispatchResult>(orvex_wm_types::caller::Caller, std::string,
                                                                           orvex_json::Value)>;

  // ---- set-up ----
  void set_app(std::shared_ptr<orvex_host::app::App> app) { app_.store(keep(std::move(app))); }
  void set_settings(orvex_settings::settings::SettingsStore* settings) { settings_.store(settings); }
  void set_secrets(orvex_host::secrets::Secrets* secrets) { secrets_.store(secrets); }
  void set_blobs(orvex_host::blobs::BlobStore* blobs) { blobs_.store(blobs); }
  void set_dispatch(DispatchHandler handler) {
    std::lock_guard lock(mu_);
    dispatch_ = std::move(handler);
  }
  // Served by `state_any` for typeid(T); `value` must outlive the host's use.
  template <class T>
  void put_state(T& value) {
    std::lock_guard lock(mu_);
    states_.insert_or_assign(std::type_index(typeid(T)), orvex_host::host::AnyRef::of(value));
  }
  FakeTaskStore& task_store() noexcept { return tasks_; }
  orvex_host::hooks::WindowHookSet& hook_set() noexcept { return hooks_; }

  void set_windows(std::shared_ptr<orvex_host::ports::WindowsPort> p) { windows_.store(keep(std::move(p))); }
  void set_apps(std::shared_ptr<orvex_host::ports::AppsPort> p) { apps_.store(keep(std::move(p))); }
  void set_agents(std::shared_ptr<orvex_host::ports::AgentsPort> p) { agents_.store(keep(std::move(p))); }
  void set_inbox(std::shared_ptr<orvex_host::ports::InboxPort> p) { inbox_.store(keep(std::move(p))); }
  void set_delivery(std::shared_ptr<orvex_host::ports::DeliveryPort> p) { delivery_.store(keep(std::move(p))); }
  void set_chat(std::shared_ptr<orvex_host::ports::ChatPort> p) { chat_.store(keep(std::move(p))); }
  void set_code(std::shared_ptr<orvex_host::ports::CodePort> p) { code_.store(keep(std::move(p))); }
  void set_consent(std::shared_ptr<orvex_host::ports::ConsentPort> p) { consent_.store(keep(std::move(p))); }
  void set_workspaces(std::shared_ptr<orvex_host::ports::WorkspacesPort> p) { workspaces_.store(keep(std::move(p))); }
  void set_canvas(std::shared_ptr<orvex_host::ports::Port> p) { canvas_.store(keep(std::move(p))); }
  void set_tabs(std::shared_ptr<orvex_host::ports::Port> p) { tabs_.store(keep(std::move(p))); }
  void set_provider(std::shared_ptr<orvex_host::ports::ProviderPort> p) { provider_.store(keep(std::move(p))); }
  void set_speech(std::shared_ptr<orvex_host::ports::SpeechPort> p) { speech_.store(keep(std::move(p))); }
  void set_diagnostics(std::shared_ptr<orvex_host::ports::Port> p) { diagnostics_.store(keep(std::move(p))); }
  void set_surface(std::shared_ptr<orvex_host::ports::Port> p) { surface_.store(keep(std::move(p))); }

  // ---- Host ----
  orvex_host::app::App* app() override { return app_.load(); }
  orvex_host::events::EventBus& bus() override { return bus_; }
  orvex_settings::settings::SettingsStore& settings() override { return required(settings_, "settings store"); }
  orvex_host::host::TaskStore& tasks() override { return tasks_; }
  orvex_host::secrets::Secrets& secrets() override { return required(secrets_, "secret store"); }
  orvex_host::blobs::BlobStore& blobs() override { return required(blobs_, "blob store"); }

  orvex_engine::Task<DispatchResult> dispatch_as(orvex_wm_types::caller::Caller caller, std::string command,
                                                 orvex_json::Value args) override {
    DispatchHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = dispatch_;
    }
    if (handler) return run_handler(std::move(handler), std::move(caller), std::move(command), std::move(args));
    return unhandled(std::move(command));
  }

  std::shared_ptr<orvex_host::host::Host> arc() override { return this->shared_from_this(); }

  orvex_host::host::AnyRef state_any(std::type_index type) override {
    std::lock_guard lock(mu_);
    auto found = states_.find(type);
    return found == states_.end() ? orvex_host::host::AnyRef() : found->second;
  }

  orvex_host::hooks::WindowHooks& window_hooks() override { return hooks_; }

  orvex_host::ports::WindowsPort* windows() override { return windows_.load(); }
  orvex_host::ports::AppsPort* apps() override { return apps_.load(); }
  orvex_host::ports::AgentsPort* agents() override { return agents_.load(); }
  orvex_host::ports::InboxPort* inbox() override { return inbox_.load(); }
  orvex_host::ports::DeliveryPort* delivery() override { return delivery_.load(); }
  orvex_host::ports::ChatPort* chat() override { return chat_.load(); }
  orvex_host::ports::CodePort* code() override { return code_.load(); }
  orvex_host::ports::ConsentPort* consent() override { return consent_.load(); }
  orvex_host::ports::WorkspacesPort* workspaces() override { return workspaces_.load(); }
  orvex_host::ports::Port* canvas() override { return canvas_.load(); }
  orvex_host::ports::Port* tabs() override { return tabs_.load(); }
  orvex_host::ports::ProviderPort* provider() override { return provider_.load(); }
  orvex_host::ports::SpeechPort* speech() override { return speech_.load(); }
  orvex_host::ports::Port* diagnostics() override { return diagnostics_.load(); }
  orvex_host::ports::Port* surface() override { return surface_.load(); }

 private:
  // Runs the handler with the handler kept in this task's frame until its task ends: a coroutine
  // lambda's captures live in the lambda, which the copy taken under the lock would otherwise take
  // with it when `dispatch_as` returns.
  static orvex_engine::Task<DispatchResult> run_handler(DispatchHandler handler, orvex_wm_types::caller::Caller caller,
                                                        std::string command, orvex_json::Value args) {
    orvex_engine::Task<DispatchResult> running = handler(std::move(caller), std::move(command), std::move(args));
    co_return co_await std::move(running);
  }
  static orvex_engine::Task<DispatchResult> unhandled(std::string command) {
    std::string message = "FakeHost: no dispatch handler for ";
    message.append(command);
    co_return std::unexpected(
        orvex_wm_types::error::ApiError(orvex_wm_types::error::code::unknown_command, std::move(message)));
  }

  template <class T>
  static T& required(const std::atomic<T*>& slot, const char* what) {
    T* value = slot.load();
    if (value == nullptr) {
      std::string message = "FakeHost: no ";
      message.append(what).append(" set");
      throw std::logic_error(message);
    }
    return *value;
  }

  // Keeps `owned` alive as long as the host and answers its pointer.
  template <class T>
  T* keep(std::shared_ptr<T> owned) {
    T* raw = owned.get();
    std::lock_guard lock(mu_);
    kept_.push_back(std::move(owned));
    return raw;
  }

  orvex_host::events::EventBus bus_;
  orvex_host::hooks::WindowHookSet hooks_;
  FakeTaskStore tasks_;

  std::mutex mu_;
  DispatchHandler dispatch_;
  std::map<std::type_index, orvex_host::host::AnyRef> states_;
  std::vector<std::shared_ptr<void>> kept_;

  std::atomic<orvex_host::app::App*> app_{nullptr};
  std::atomic<orvex_settings::settings::SettingsStore*> settings_{nullptr};
  std::atomic<orvex_host::secrets::Secrets*> secrets_{nullptr};
  std::atomic<orvex_host::blobs::BlobStore*> blobs_{nullptr};
  std::atomic<orvex_host::ports::WindowsPort*> windows_{nullptr};
  std::atomic<orvex_host::ports::AppsPort*> apps_{nullptr};
  std::atomic<orvex_host::ports::AgentsPort*> agents_{nullptr};
  std::atomic<orvex_host::ports::InboxPort*> inbox_{nullptr};
  std::atomic<orvex_host::ports::DeliveryPort*> delivery_{nullptr};
  std::atomic<orvex_host::ports::ChatPort*> chat_{nullptr};
  std::atomic<orvex_host::ports::CodePort*> code_{nullptr};
  std::atomic<orvex_host::ports::ConsentPort*> consent_{nullptr};
  std::atomic<orvex_host::ports::WorkspacesPort*> workspaces_{nullptr};
  std::atomic<orvex_host::ports::Port*> canvas_{nullptr};
  std::atomic<orvex_host::ports::Port*> tabs_{nullptr};
  std::atomic<orvex_host::ports::ProviderPort*> provider_{nullptr};
  std::atomic<orvex_host::ports::SpeechPort*> speech_{nullptr};
  std::atomic<orvex_host::ports::Port*> diagnostics_{nullptr};
  std::atomic<orvex_host::ports::Port*> surface_{nullptr};
};

class FakeHost final : public BasicFakeHost<orvex_host::host::Host> {
 public:
  // `arc` needs the host to be owned by a shared_ptr: make it with this.
  static std::shared_ptr<FakeHost> make() { return std::make_shared<FakeHost>(); }
};

}  // namespace orvex_testing
