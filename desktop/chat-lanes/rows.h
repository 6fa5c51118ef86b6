// Small text helpers for the rows and tags that show a task to the person and to the assistant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_chat_lanes::lanes::rows {

// The text with every run of white space (Unicode white space included) made one space, and no
// white space at either end.
std::string one_line(std::string_view text);

// `one_line` clipped to `max_chars` characters ("…" after a clipped line), reading no further into
// the text than the clipped line needs.
std::string clipped_line(std::string_view text, std::size_t max_chars);

// The text made safe for a tag attribute: each double quote becomes a single quote, each "<" and
// ">" a space, then the result is trimmed.
std::string tag_safe(std::string_view text);

// Appends the text for inside an element that others trust: "&", "<" and ">" as entities, so no
// text can close the element or open another.
void append_element_text(std::string& out, std::string_view text);

// The time left until a deadline, both in milliseconds since the epoch: "due" when less than a
// second is left (or the deadline has passed), whole minutes + " min left" from two minutes on,
// else whole seconds + " s left".
std::string seconds_left(std::uint64_t deadline_ms, std::uint64_t now_ms);

// The text trimmed, kept whole up to 60 characters; a longer one is cut to its first 59
// characters, back to the last space among them (unless that space comes first), trimmed, and
// "…" appended. Never more than 60 characters.
std::string fit(std::string_view text);

// A one-line title of at most 60 characters: the given title when it is not blank, else the first
// sentence of the task text, or the words before its first clause break when the sentence is too
// long and they are at least three, or the sentence fitted.
std::string title(std::optional<std::string_view> given, std::string_view text);

// The first `wm.` call in a script: the dotted name and, when it has them, its brackets and
// arguments up to the closing parenthesis. None when the script names no call.
std::optional<std::string> first_call(std::string_view source);

// What a task is doing now, by its state's kind (0 queued, 1 running, 2 waiting on the person, 3
// on a timer, 4 on an agent, 5 finished), the source of its run in flight, its progress note
// (only when fresh) and the wait text (the slots for a queued task, what is waited on, or the
// time left on the timer). None for a finished task.
std::optional<std::string> now(std::uint8_t kind, std::optional<std::string_view> run_source,
                               std::optional<std::string_view> progress, std::optional<std::string_view> wait);

}  // namespace orvex_chat_lanes::lanes::rows
