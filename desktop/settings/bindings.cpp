#include "desktop/settings/bindings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvex_settings::settings {

namespace {

struct Row {
  std::string_view keys;
  std::string_view title;
  std::string_view command;
};

// The built-in shortcuts with Linux chords. The primary modifier is Ctrl. Where Ctrl would take a
// key that text fields and terminals keep for themselves (Ctrl+Arrow moves by word, Ctrl+Shift+V
// pastes plain text, Ctrl+Shift+C copies in a terminal), the shortcut uses Super instead (written
// "Super", which the key map reads as its canonical "cmd"); a chord that already holds Ctrl takes
// Super as its second modifier.
constexpr std::array<Row, 26> kBuiltIn{{
    {"Ctrl+§", "Open the console", "system.console"},
    {"Ctrl+±", "Open the console", "system.console"},
    {"Ctrl+S", "Toggle the sidebar", "system.sidebar"},
    {"Ctrl+I", "Toggle the asks sidebar", "system.inbox"},
    {"Ctrl+J", "Toggle the brief", "system.brief"},
    {"Ctrl+Shift+P", "Answer what is waiting for permission", "permissions.focus"},
    {"Ctrl+Enter", "Maximise — fill the working area", "window.maximize"},
    {"Ctrl+Shift+G", "Fold into a gadget, or restore", "window.gadget"},
    {"Ctrl+D", "Show every window (Exposé)", "window.expose"},
    {"Ctrl+E", "Focus mode — fold the other windows into cards", "window.focusMode"},
    {"Ctrl+Shift+E", "Comment on this page, or stop", "browser.annotate"},
    {"Ctrl+`", "Cycle windows", "window.cycle"},
    {"Ctrl+K", "Find a command", "palette.open"},
    {"Ctrl+Shift+L", "Show the apps you have installed", "system.launcher"},
    {"Super+ArrowLeft", "Previous project", "workspace.prev"},
    {"Super+ArrowRight", "Next project", "workspace.next"},
    {"Ctrl+,", "Settings", "system.settings"},
    {"Ctrl+Shift+F", "Fill the screen", "system.fullscreen"},
    {"Super+Shift+V", "Start a call, or hang up", "voice.toggle"},
    {"Ctrl+Shift+A", "Ask the assistant", "prompt.open"},
    {"Ctrl+Shift+M", "Mute or unmute a call", "voice.mute"},
    {"Super+Ctrl+M", "Mute or unmute a call (any app when global is on)", "voice.mute"},
    {"Super+Shift+C", "Copy the conversation", "chat.copy"},
    {"Ctrl+Shift+H", "Public mode — hide private info, or show it again", "system.setPublicMode"},
    {"Ctrl+Alt+P", "Show or hide the performance overlay", "perf.setOverlay"},
    {"Ctrl+Alt+π", "Show or hide the performance overlay", "perf.setOverlay"},
}};

}  // namespace

Binding Binding::command(std::string_view keys, std::string_view title, std::string_view command,
                         orvex_json::Value args) {
  return Binding{std::string(keys), std::string(title), Action{Action::Command{std::string(command), std::move(args)}}};
}

orvex_desktop_chrome::keymap::Sequence Binding::sequence() const {
  return orvex_desktop_chrome::keymap::normalise_sequence(keys);
}

std::vector<Binding> default_bindings() {
  std::vector<Binding> out;
  out.reserve(kBuiltIn.size());
  for (const Row& row : kBuiltIn) out.push_back(Binding::command(row.keys, row.title, row.command));
  return out;
}

std::vector<Binding> effective_bindings(std::span<const Binding> person) {
  std::vector<Binding> out = default_bindings();
  for (const Binding& mine : person) {
    const auto sequence = mine.sequence();
    if (sequence.empty()) continue;
    const auto at = std::ranges::find_if(out, [&](const Binding& b) { return b.sequence() == sequence; });
    if (at == out.end()) {
      if (!mine.action.unbound()) out.push_back(mine);
    } else if (mine.action.unbound()) {
      out.erase(at);
    } else {
      *at = mine;
    }
  }
  return out;
}

}  // namespace orvex_settings::settings

namespace orvex_json {

bool Codec<orvex_settings::settings::Binding>::decode(Value&& v, Binding& out, Failure& f) {
  using orvex_settings::settings::Action;
  if (!v.is_object()) return fail_type(f, v, expecting());
  bool have_keys = false;
  bool have_title = false;
  out.title.reset();
  // The action's members, gathered to be tried as each shape in turn.
  Value* command = nullptr;
  Value* args = nullptr;
  Value* script = nullptr;
  for (auto& [key, item] : v.as_object()) {
    if (key == "keys" || key == "title") {
      bool& seen = key == "keys" ? have_keys : have_title;
      if (seen) return f.at(item, Anchor::AfterKey, detail::duplicate_field_message(key));
      seen = true;
      const bool ok = key == "keys" ? Codec<std::string>::decode(std::move(item), out.keys, f)
                                    : Codec<std::optional<std::string>>::decode(std::move(item), out.title, f);
      if (!ok) return false;
      continue;
    }
    Value** slot = key == "command" ? &command : key == "args" ? &args : key == "script" ? &script : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return f.at(item, Anchor::AfterKey, detail::duplicate_field_message(key));
    *slot = &item;
  }
  if (!have_keys) return f.at(v, Anchor::End, detail::missing_field_message("keys"));
  if (command != nullptr && command->is_string()) {
    Action::Command c{std::move(command->as_string()), args != nullptr ? std::move(*args) : Value(Object())};
    out.action.value = std::move(c);
  } else if (script != nullptr && script->is_string()) {
    out.action.value = Action::Script{std::move(script->as_string())};
  } else {
    out.action.value = Action::Unbound{};
  }
  return true;
}

}  // namespace orvex_json
