// The list of page actions a "seat.act" call carries, validated before anything touches the page:
// one malformed entry refuses the whole call and no action runs. Also three small rules the acting
// code applies later: the ⌘-key chords rewritten into the verbs they stand for, the address-bar
// chords (⌘L, ⌘K), and whether a text about to be typed looks like a URL, with the refusal that
// explains that a seat never drives the window's address bar.
//
// This system has no Command key: "cmd", "command" and "meta" stand for Control, as everywhere in
// computer use (input/keys.h); the texts shown to the agent keep the ⌘ sign it writes with.
//
// JSON form of one action: an object whose verb is the first of these keys it holds, looked up in
// this order: "click", "doubleClick", "hover", "drag", "scroll", "type", "key", "copy", "cut",
// "paste", "select", "dialog", "file", "navigate", "back", "forward", "reload". Keys that are
// neither the verb nor one of its sibling arguments are ignored. A target is { "ref": text } or
// { "x", "y", "space"?: "css" | "image" }.
//
// Every refusal is "invalid_args", except the ⌘-click refusal ("unsupported_modifier") and
// `no_address_bar` ("no_address_bar"); messages about one entry begin "action <index>: ". Parsing
// keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::seat::actions {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// At most this many actions in one call; exactly this many are accepted.
inline constexpr std::size_t kMaxActions = 20;
// The summary is kept to this many characters (Unicode scalar values).
inline constexpr std::size_t kMaxSummaryChars = 200;

namespace code {
// A click's modifiers ask for something other than ⌘ alone on a single left click.
inline constexpr std::string_view unsupported_modifier = "unsupported_modifier";
}  // namespace code

// An element reference handed out by an earlier read of this page: trimmed, never empty.
struct Ref {
  std::string ref;
  friend bool operator==(const Ref&, const Ref&) = default;
};
// A point in the page's CSS pixels.
struct CssPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CssPoint&, const CssPoint&) = default;
};
// A point in the pixels of the seat's last snapshot image of this page; divided by that
// snapshot's scale when the action runs.
struct ImagePoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ImagePoint&, const ImagePoint&) = default;
};

// Where on the page an action applies.
struct Target {
  std::variant<Ref, CssPoint, ImagePoint> at;
  friend bool operator==(const Target&, const Target&) = default;
};

enum class Button : std::uint8_t { left = 0, right = 1, middle = 2 };

// The seventeen kinds, in the order their verb keys are looked up.
struct Click {
  Target target;
  Button button = Button::left;
  std::uint8_t count = 1;  // 1, 2 or 3
  friend bool operator==(const Click&, const Click&) = default;
};
// ⌘ (Control here) held through a single left click: a link opens in a background tab of the
// same window.
struct CmdClick {
  Target target;
  friend bool operator==(const CmdClick&, const CmdClick&) = default;
};
struct Hover {
  Target target;
  friend bool operator==(const Hover&, const Hover&) = default;
};
struct Drag {
  Target from;
  Target to;
  std::optional<std::string> window;  // the window the drop point lies in, when the caller names one
  friend bool operator==(const Drag&, const Drag&) = default;
};
struct Scroll {
  Target target;
  double dx = 0;  // CSS pixels
  double dy = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Type {
  std::string text;  // untrimmed; may be empty
  std::optional<Target> into;
  friend bool operator==(const Type&, const Type&) = default;
};
struct Key {
  std::string key;
  std::vector<std::string> mods;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Copy {
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct Cut {
  friend bool operator==(const Cut&, const Cut&) = default;
};
struct Paste {
  friend bool operator==(const Paste&, const Paste&) = default;
};
struct Select {
  Target target;
  std::string value;  // the option's value or label
  friend bool operator==(const Select&, const Select&) = default;
};
struct Dialog {
  bool accept = false;
  std::optional<std::string> text;  // the answer to a prompt
  friend bool operator==(const Dialog&, const Dialog&) = default;
};
struct File {
  Target target;
  std::vector<std::string> paths;  // trimmed, none empty, at least one
  friend bool operator==(const File&, const File&) = default;
};
struct Navigate {
  std::string url;  // trimmed; judged by the navigation rules when it runs
  friend bool operator==(const Navigate&, const Navigate&) = default;
};
struct Back {
  friend bool operator==(const Back&, const Back&) = default;
};
struct Forward {
  friend bool operator==(const Forward&, const Forward&) = default;
};
struct Reload {
  friend bool operator==(const Reload&, const Reload&) = default;
};

// One validated seat action.
struct Action {
  std::variant<Click, CmdClick, Hover, Drag, Scroll, Type, Key, Copy, Cut, Paste, Select, Dialog, File, Navigate,
               Back, Forward, Reload>
      kind;

  // The name every step result reports: "click", "double_click" or "triple_click" by the click's
  // count (whatever the button), "cmd_click", "hover", "drag", "scroll", "type", "key", "copy",
  // "cut", "paste", "select", "dialog", "file", "navigate", "back", "forward", "reload".
  std::string_view name() const;

  // A key action whose modifiers hold "cmd", "meta" or "command" (ASCII case ignored; the ⌘ sign
  // does not count here) on a one-character key becomes the verb it stands for: "c" copy, "x" cut,
  // "v" paste, "r" reload, "[" back, "]" forward (ASCII case ignored; other modifiers beside do
  // not matter). Everything else is returned unchanged.
  Action normalised() const&;
  Action normalised() &&;

  friend bool operator==(const Action&, const Action&) = default;
};

// A "seat.act" call's actions, in call order (1 to `kMaxActions`), and its summary (trimmed, cut
// to `kMaxSummaryChars` characters).
struct Parsed {
  std::vector<Action> actions;
  std::string summary;
};

// The command's argument object: "actionSummary" (checked first) and "actions", each entry through
// `action`; the first refusal is the answer.
Result<Parsed> parse(const orvex_json::Value& args);

// One entry of "actions"; `index` is its zero-based position, which opens every message about it.
Result<Action> action(std::size_t index, const orvex_json::Value& value);

// A target: a "ref" string first, else the point form.
Result<Target> target(std::size_t index, const orvex_json::Value& value);

// The key's value when it is a finite number.
std::optional<double> number(const orvex_json::Object& object, std::string_view key);
// The key's value when it is a string, untrimmed.
std::optional<std::string> text(const orvex_json::Object& object, std::string_view key);

// "invalid_args" with "action <index>: <text>".
ApiError bad(std::size_t index, std::string_view text);

// Whether a key action is ⌘L or ⌘K (the key "l" or "k" and a modifier "cmd", "meta" or
// "command", ASCII case ignored), which a step answers with `no_address_bar` instead of pressing.
bool address_bar_chord(std::string_view key, std::span<const std::string> mods);

// Whether a text about to be typed looks like a web address: after trailing line feeds and white
// space are taken off, one word that begins "http://", "https://" or "www.", or whose host (up to
// the first "/", "?" or "#", then the first ":") is "localhost" or a dotted name of ASCII letters,
// digits and "-" whose last label is two letters or more (ASCII case ignored).
bool looks_like_url(std::string_view text);

// "no_address_bar": a seat drives the page only; the message names what to do instead, in the
// seat's own window (`own_window`) or in the person's.
ApiError no_address_bar(bool own_window);

}  // namespace orvex_computer_use::seat::actions
