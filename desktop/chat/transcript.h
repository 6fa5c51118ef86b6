// The conversation as plain text, for copying and reading back: the person's lines, the
// assistant's lines as they were shown or said, and every call the assistant ran with its source
// and outcome.
//
// `said_line` is the rule that turns an assistant reply written in the tag protocol into the one
// line a transcript shows for it; the history pages use it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/chat/chat.h"

namespace orvex_chat::chat {

// The line shown for an assistant reply. `filler` is true when the line is a stock phrase
// standing in for a reply that said nothing.
struct SaidLine {
  std::string line;
  bool filler = false;
  friend bool operator==(const SaidLine&, const SaidLine&) = default;
};

// A well-formed reply gives its shown texts joined with "\n\n"; one that shows nothing but runs
// code gives a stock phrase chosen from the code; one that is not well formed gives
// "(off-protocol) " and its trimmed stray text. Anything else gives none.
std::optional<SaidLine> said_line(std::string_view reply);

// The whole conversation is `Chat::transcript` (defined with these helpers).

}  // namespace orvex_chat::chat
