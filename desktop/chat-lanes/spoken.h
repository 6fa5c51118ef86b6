// The call section of the fast lane's system prompt: how to talk when the turn is on a voice call,
// and in which language to answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex_chat_lanes::spoken {

// The English name of a two-letter language code of the table ("en" English, "nb" Norwegian, …),
// lower case exactly; none for anything else ("EN", "en-US", unknown codes).
std::optional<std::string_view> language_name(std::string_view code);

// The prompt followed by the call section and, when the language code is known, the instruction
// to answer in that language.
std::string spoken_note(std::string_view prompt, std::string_view language);

}  // namespace orvex_chat_lanes::spoken
