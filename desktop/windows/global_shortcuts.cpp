#include "desktop/windows/global_shortcuts.h"

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/api.h"
#include "desktop/windows/seams.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_windows::global_keys {

std::atomic<bool> STARTED{false};

namespace {

// Set when the system-wide watch really began: an install whose watch could not start is not
// listening.
std::atomic<bool> WATCHING{false};

namespace keymap = orvex_desktop_chrome::keymap;

std::vector<Binding> keymap_now(Host& host) { return host.settings().get()->keymap(); }

SystemKeys* system_keys(Host& host) {
  const SystemKeysHolder* held = orvex_host::host::state<SystemKeysHolder>(host);
  return held != nullptr ? held->source.get() : nullptr;
}

Permission permission_now(Host& host) {
  SystemKeys* source = system_keys(host);
  return source != nullptr ? source->permission() : Permission::unsupported;
}

bool has_global(Host& host) {
  const std::vector<Binding> bindings = keymap_now(host);
  return global_binding(bindings) != nullptr;
}

// Logs the text once per process.
void log_once(std::atomic<bool>& told, std::string_view target, std::string_view text) {
  if (told.exchange(true)) return;
  ORVEX_LOG_INFO(target, "{}", text);
}

std::atomic<bool> told_no_request{false};
std::atomic<bool> told_no_settings{false};

}  // namespace

std::string_view name_of(Permission permission) {
  switch (permission) {
    case Permission::granted:
      return "granted";
    case Permission::missing:
      return "missing";
    case Permission::unsupported:
      break;
  }
  return "unsupported";
}

orvex_json::Value to_json(const Status& status) {
  orvex_json::Object out;
  out.push_back("on", status.on);
  out.push_back("listening", status.listening);
  out.push_back("permission", name_of(status.permission));
  out.push_back("keys", status.keys ? orvex_json::Value(*status.keys) : orvex_json::Value(nullptr));
  return orvex_json::Value(std::move(out));
}

bool is_global(const Binding& binding) {
  const orvex_settings::settings::Action::Command* command = binding.action.command();
  if (command == nullptr || command->command != kGlobalCommand) return false;
  const orvex_json::Value* global = command->args.find("global");
  return global != nullptr && global->is_bool() && global->as_bool();
}

const Binding* global_binding(std::span<const Binding> bindings) {
  for (const Binding& binding : bindings) {
    if (is_global(binding)) return &binding;
  }
  return nullptr;
}

Judgement judge(std::string_view chord, std::span<const Binding> bindings, bool posted) {
  const keymap::Chord normalised = keymap::normalise(chord);
  for (const Binding& binding : bindings) {
    if (!is_global(binding)) continue;
    const keymap::Sequence sequence = binding.sequence();
    if (sequence.size() != 1 || sequence.front() != normalised) continue;
    if (posted) return Judgement{Judgement::Kind::refused, {}};
    return Judgement{Judgement::Kind::matched, binding.keys};
  }
  return Judgement{};
}

Status status_of(std::span<const Binding> bindings, bool started, Permission permission) {
  Status status;
  status.listening = started;
  status.permission = permission;
  if (const Binding* binding = global_binding(bindings)) {
    status.on = true;
    status.keys = binding->keys;
  }
  return status;
}

Status status(Host& host) {
  const std::vector<Binding> bindings = keymap_now(host);
  return status_of(bindings, STARTED.load() && WATCHING.load(), permission_now(host));
}

orvex_json::Value global_mute_status(Host& host) { return to_json(status(host)); }

bool person_only(std::string_view command) { return command == kGlobalCommand; }

bool install(Host& host) {
  if (!has_global(host)) return STARTED.load();
  if (!STARTED.exchange(true)) imp::install(host);
  return true;
}

void follow(Host& host) {
  std::weak_ptr<Host> weak = host.arc();
  orvex_host::events::EventBus::Receiver receiver = host.bus().subscribe();
  try {
    std::thread thread = orvex_thread::start(kThreadName, [weak, receiver = std::move(receiver)]() mutable {
      for (;;) {
        auto next = receiver.recv_blocking();
        if (!next) {
          if (next.error().kind == orvex_engine::BroadcastError::Kind::closed) return;
        } else if (next->name() != orvex_desktop_model::events::ShortcutsChanged::kName) {
          continue;
        }
        // A change of the bindings, or changes possibly missed while lagging.
        const std::shared_ptr<Host> host = weak.lock();
        if (!host) return;
        if (STARTED.load() || !has_global(*host)) continue;
        api::main_thread(*host).post([weak] {
          if (const std::shared_ptr<Host> held = weak.lock()) install(*held);
        });
      }
    });
    thread.detach();
  } catch (const std::exception& e) {
    ORVEX_LOG_WARN(kLogTarget, "keys: could not follow the global mute setting: {}", e.what());
  }
}

void open_input_monitoring() {
  log_once(told_no_settings, kLogTarget,
           "keys: there are no Input Monitoring settings to open on Linux; X11 lets the program watch keys");
}

namespace imp {

void install(Host& host) {
  SystemKeys* source = system_keys(host);
  const Permission permission = source != nullptr ? source->permission() : Permission::unsupported;
  if (permission != Permission::granted) {
    // Nothing can be asked for here: the watch needs an X11 session whose server has XInput 2.2.
    log_once(told_no_request, kImpLogTarget, "keys: no permission to request for the global mute shortcut");
    ORVEX_LOG_WARN(kImpLogTarget,
                   "keys: the global mute shortcut needs an X11 session with XInput 2.2; it works inside Orvex "
                   "meanwhile");
    orvex_json::Object details;
    details.push_back("needs", "XInput 2.2");
    const orvex_json::Value traced(std::move(details));
    seams::leaves_arc(host)->trace(host, "globalkeys", "permission_missing", traced);
  }
  if (source == nullptr) {
    ORVEX_LOG_WARN(kImpLogTarget, "keys: the global mute shortcut is not listening: this shell watches no keys");
    return;
  }
  std::weak_ptr<Host> weak = host.arc();
  const bool watching = source->start([weak](const keymonitor::Press& press) {
    if (const std::shared_ptr<Host> held = weak.lock()) on_key_down(*held, press);
  });
  WATCHING.store(watching);
  if (!watching) {
    ORVEX_LOG_WARN(kImpLogTarget,
                   "keys: the global mute shortcut is not listening: the X server's key watch could not start");
  }
}

void on_key_down(Host& host, const keymonitor::Press& press) {
  const std::optional<std::string> chord = keymonitor::chord_of(press, true);
  if (!chord) return;
  const std::vector<Binding> bindings = keymap_now(host);
  const Judgement judgement = judge(*chord, bindings, press.posted);
  switch (judgement.kind) {
    case Judgement::Kind::nothing:
      return;
    case Judgement::Kind::refused: {
      ORVEX_LOG_WARN(kImpLogTarget, "keys: refused a posted {}: the global mute is the person's", *chord);
      orvex_json::Object details;
      details.push_back("keys", *chord);
      const orvex_json::Value traced(std::move(details));
      seams::leaves_arc(host)->trace(host, "globalkeys", "refused_posted", traced);
      return;
    }
    case Judgement::Kind::matched:
      if (std::shared_ptr<orvex_native_views::InputProvenance> provenance = api::input_provenance(host)) {
        provenance->gestures().note(false);
      }
      seams::dispatch_shortcut(host.arc(), judgement.keys, "global");
      return;
  }
}

void reset_for_tests() {
  STARTED.store(false);
  WATCHING.store(false);
}

}  // namespace imp

}  // namespace orvex_windows::global_keys
