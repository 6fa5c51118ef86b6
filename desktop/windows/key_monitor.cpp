#include "desktop/windows/key_monitor.h"

#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::keymonitor {
namespace {

namespace keymap = orvex_desktop_chrome::keymap;

// The normalised sequences of the effective bindings of a settings snapshot.
std::vector<keymap::Sequence> triggers_of(const orvex_settings::settings::Settings& settings) {
  std::vector<keymap::Sequence> out;
  for (const orvex_settings::settings::Binding& binding : settings.keymap()) out.push_back(binding.sequence());
  return out;
}

// The press as the window leaves see it; without a label of its own, the registry's keyboard
// target (copied under the registry lock, released before the leaves are called).
seams::KeyEvent key_event(Host& host, const Press& press, std::string_view chord) {
  seams::KeyEvent event{keymap::normalise(chord), press.label, press.posted};
  if (event.label.empty()) {
    if (auto* held = orvex_host::host::state<std::shared_ptr<windows::WindowRegistry>>(host); held && *held) {
      event.label = (*held)->lock()->keyboard_target.value_or("");
    }
  }
  return event;
}

}  // namespace

std::optional<std::string> chord_of(const Press& press, bool needs_modifier) {
  if (needs_modifier && (press.modifiers & (kCmd | kCtrl | kAlt)) == 0) return std::nullopt;
  if (!press.key || press.key->empty()) return std::nullopt;
  std::string chord;
  const auto add = [&](Modifier flag, std::string_view name) {
    if ((press.modifiers & flag) == 0) return;
    chord += name;
    chord += '+';
  };
  add(kCmd, "Cmd");
  add(kCtrl, "Ctrl");
  add(kAlt, "Alt");
  add(kShift, "Shift");
  // The space bar's name is a space, which the key map trims away: a binding written "Ctrl+Space"
  // could never match. The chord names it as bindings do.
  chord += *press.key == " " ? std::string("Space") : *press.key;
  return chord;
}

Monitor::Monitor(std::shared_ptr<Host> host, std::shared_ptr<const orvex_clock::Clock> clock)
    : host_(host), clock_(std::move(clock)) {}

bool Monitor::on_key_down(const Press& press) {
  // With the program going, every press goes on to its view.
  const std::shared_ptr<Host> host = host_.lock();
  if (!host) return true;
  std::unique_lock lock(mu_);
  const orvex_clock::SteadyTime now = clock_->steady_now();
  if (state_.last && now - *state_.last > kSequenceTimeout) state_.reset();
  const std::size_t n = state_.pending.size();

  if (press.escape) {
    if (n == 0) return true;
    state_.reset();
    return false;
  }

  const std::optional<std::string> chord = chord_of(press, n == 0);
  if (!chord) return true;

  if (n == 0) {
    lock.unlock();
    const seams::KeyEvent event = key_event(*host, press, *chord);
    if (seams::leaves_arc(*host)->browser_claims_before_keymap(*host, event)) return false;
    lock.lock();
  }

  // The sequence as it stands now: another press may have moved it while the lock was released.
  switch (keymap::decide(state_.pending, triggers(*host), *chord)) {
    case keymap::Outcome::Fire: {
      std::string shortcut;
      for (const std::string& raw : state_.raw) {
        shortcut += raw;
        shortcut += ' ';
      }
      shortcut += *chord;
      state_.reset();
      lock.unlock();
      if (std::shared_ptr<orvex_native_views::InputProvenance> provenance = api::input_provenance(*host)) {
        provenance->gestures().note(press.posted);
      }
      seams::dispatch_shortcut(host, std::move(shortcut), "keymonitor");
      return false;
    }
    case keymap::Outcome::Pending:
      state_.pending.push_back(keymap::normalise(*chord));
      state_.raw.push_back(*chord);
      state_.last = now;
      return false;
    case keymap::Outcome::Abandon:
      state_.reset();
      return false;
    case keymap::Outcome::PassThrough:
      break;
  }
  lock.unlock();
  const seams::KeyEvent event = key_event(*host, press, *chord);
  return !seams::leaves_arc(*host)->browser_on_key(*host, event);
}

const std::vector<keymap::Sequence>& Monitor::triggers(Host& host) {
  std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  if (settings.get() != triggers_of_.get()) {
    triggers_ = triggers_of(*settings);
    triggers_of_ = std::move(settings);
  }
  return triggers_;
}

std::shared_ptr<Monitor> install(Host& host, const NativeInstall& native) {
  std::shared_ptr<const orvex_clock::Clock> clock;
  if (auto* held = orvex_host::host::state<std::shared_ptr<windows::WindowRegistry>>(host); held && *held) {
    clock = (*held)->clock_handle();
  } else {
    clock = std::make_shared<orvex_clock::SystemClock>();
  }
  auto monitor = std::make_shared<Monitor>(host.arc(), std::move(clock));
  native([monitor](const Press& press) { return monitor->on_key_down(press); });
  ORVEX_LOG_INFO(kLogTarget, "{}", kInstalledText);
  return monitor;
}

}  // namespace orvex_windows::keymonitor
