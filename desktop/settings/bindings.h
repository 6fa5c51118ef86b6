// Key bindings: the built-in keyboard shortcuts, the person's changes to them (settings member
// `bindings`) and the merge of the two that every consumer of shortcuts uses.
//
// A binding is one JSON object: `keys` (required, first), then its action's members, then `title`
// (left out when none). The action has no key of its own: a text `command` (with `args`, any JSON
// value, left out when null or an empty object) makes a command binding, even beside a `script`;
// otherwise a text `script` makes a script binding; anything else is an unbound binding, which
// switches its key sequence off. A member that fits neither shape never fails the read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/shared/chrome/keymap.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_settings::settings {

// What a binding does.
struct Action {
  // Runs a command of the command API with these arguments.
  struct Command {
    std::string command;
    orvex_json::Value args = orvex_json::Value(orvex_json::Object());
    friend bool operator==(const Command&, const Command&) = default;
  };
  // Runs the script text.
  struct Script {
    std::string script;
    friend bool operator==(const Script&, const Script&) = default;
  };
  // Does nothing: takes away a built-in binding of the same sequence.
  struct Unbound {
    friend bool operator==(const Unbound&, const Unbound&) = default;
  };

  std::variant<Command, Script, Unbound> value = Unbound{};

  const Command* command() const { return std::get_if<Command>(&value); }
  const Script* script() const { return std::get_if<Script>(&value); }
  bool unbound() const { return std::holds_alternative<Unbound>(value); }

  friend bool operator==(const Action&, const Action&) = default;
};

struct Binding {
  // One chord such as "Ctrl+K", or several separated by white space, as the person wrote them.
  std::string keys;
  std::optional<std::string> title;
  Action action;

  // A command binding with a title: how the built-in table is made.
  static Binding command(std::string_view keys, std::string_view title, std::string_view command,
                         orvex_json::Value args = orvex_json::Value(orvex_json::Object()));

  // The key sequence in the key map's canonical form, one chord per element: the value bindings
  // are compared by. Empty when the keys hold no chord.
  orvex_desktop_chrome::keymap::Sequence sequence() const;

  friend bool operator==(const Binding&, const Binding&) = default;
};

// The built-in bindings, in their fixed order, built afresh on each call; every one runs a command
// with empty arguments.
std::vector<Binding> default_bindings();

// The effective bindings: the built-in ones with the person's bindings applied one by one in their
// order. A binding whose sequence is empty is skipped; one whose sequence equals an entry's (each
// compared in canonical form) replaces that entry in place, or removes it when unbound; any other
// is appended unless unbound. Later bindings act on what earlier ones left.
std::vector<Binding> effective_bindings(std::span<const Binding> person);

}  // namespace orvex_settings::settings

template <>
struct orvex_json::Codec<orvex_settings::settings::Binding> {
  using Binding = orvex_settings::settings::Binding;
  static std::string_view expecting() { return "struct Binding"; }
  static bool decode(Value&& v, Binding& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, const Binding& b) {
    using Action = orvex_settings::settings::Action;
    s.begin_object();
    s.key("keys");
    s.string(b.keys);
    if (const Action::Command* c = b.action.command()) {
      s.key("command");
      s.string(c->command);
      const Object* empty = c->args.if_object();
      if (!c->args.is_null() && !(empty && empty->empty())) {
        s.key("args");
        s.value(c->args);
      }
    } else if (const Action::Script* script = b.action.script()) {
      s.key("script");
      s.string(script->script);
    }
    if (b.title) {
      s.key("title");
      s.string(*b.title);
    }
    s.end_object();
  }
};
