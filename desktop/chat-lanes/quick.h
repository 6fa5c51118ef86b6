// Quick actions: the few single commands the assistant voice runs itself, without writing a task.
// The fast model writes one as a `<run>` holding one call from a fixed table; `parse` recognises
// it and gives back the table's name and the arguments as a JSON value, so that what runs later is
// `Call::script` of that parse, never the model's own text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::quick {

// What a call of the table may be given between its parentheses.
enum class Args : std::uint8_t {
  none,    // nothing at all
  object,  // nothing, or one JSON object
  text,    // exactly one JSON string
};

struct Entry {
  std::string_view name;     // the call as the script writes it
  std::string_view example;  // the form shown to the model
  Args args;
};

// The music package's prefix; the entries whose name begins with it are the music entries.
inline constexpr std::string_view music_prefix = R"(wm.apps["epidemic-sound"])";

// The quick-action table, in the order the rules list it.
std::span<const Entry> table();

// One recognised quick action: a name of the table and its arguments, if any.
struct Call {
  std::string name;
  std::optional<orvex_json::Value> args;

  // "return await " + name + "(" + the arguments as compact JSON (nothing without any) + ");".
  std::string script() const;

  friend bool operator==(const Call&, const Call&) = default;
};

// The rules text of the fast-lane prompt: how to write a quick action and the calls allowed.
std::string rules();

// The quick action a run's text holds, or nothing when it is none (the run is then an ordinary
// task).
std::optional<Call> parse(std::string_view run);

// The arguments of a call read as JSON; failing that, read again after writing JavaScript's
// object-literal habits as JSON (bare identifier keys quoted, single-quoted strings
// double-quoted). Nothing when neither reading succeeds.
std::optional<orvex_json::Value> json_args(std::string_view text);

// The text of the task that carries the action: "Quick action: " + its script.
std::string task_text(const Call& call);

}  // namespace orvex_chat_lanes::lanes::quick
