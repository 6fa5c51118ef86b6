// Small text helpers for the rows and tags that show a task to the person and to the assistant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex_chat_lanes::lanes::rows {

// The text with every run of white space (Unicode white space included) made one space, and no
// white space at either end.
std::string one_line(std::string_view text);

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

}  // namespace orvex_chat_lanes::lanes::rows
