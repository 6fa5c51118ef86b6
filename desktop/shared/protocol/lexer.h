// The lexer of the reply tag language: tag openings and closings, attributes, model control tokens
// and the removal of their debris. Offsets are byte offsets into UTF-8 text.
//
// Every matcher also answers for text that is still growing (a streamed reply): `Fit::more` says
// that the text ends before the answer is known. Such an undecided position is always the last "<"
// of the text, because every form ends at a ">" and none holds a "<" after its first byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_desktop_protocol::protocol {

// The first tag opening found in a text.
struct Opening {
  std::string name;                   // canonical lower-case tag word
  std::string attrs;                  // raw text between the name (and the one white-space character after it) and ">"
  std::optional<std::string> reason;  // the "reason" attribute; "wait" only
  std::size_t start = 0;              // offset of the "<"
  std::size_t len = 0;                // byte length of the whole opening tag
  friend bool operator==(const Opening&, const Opening&) = default;
};

// The container tag words in the order in which they are tried at a position.
inline constexpr std::string_view kContainerNames[] = {"say",    "run",      "result", "task",   "cancel",
                                                       "load",   "progress", "report", "persona"};

bool is_white_beyond_ascii(char32_t c);
// Unicode White_Space.
inline bool is_white(char32_t c) {
  return c < 0x80 ? (c >= 0x09 && c <= 0x0D) || c == 0x20 : is_white_beyond_ascii(c);
}
// The text without white space at either end.
std::string_view trim(std::string_view text);

// --- Complete text ---------------------------------------------------------------------------

// An opening of the container tag `name` (lower case) at `at`.
std::optional<Opening> opens_at(std::string_view text, std::size_t at, std::string_view name);
// The length of a closing tag of `name` (lower case) at `at`.
std::optional<std::size_t> closes_at(std::string_view text, std::size_t at, std::string_view name);
// The first opening in the text: self-contained forms, then containers, at each position in turn.
std::optional<Opening> next_open(std::string_view text);
// The value of `key` in attribute text; absent when the key is missing or its value is not quoted.
std::optional<std::string> attribute(std::string_view attrs, std::string_view key);
// The value of a quoted text ("…" or '…', no escapes), verbatim.
std::optional<std::string_view> quoted(std::string_view text);
// The length of a model control token ("<|name|>" or "</|name|>") at `at`.
std::optional<std::size_t> model_token_at(std::string_view text, std::size_t at);
// Whether a model control token starts at any "<" of the text.
bool has_model_tokens(std::string_view text);
// The text without model control tokens and without closing tags of the container words.
std::string without_debris(std::string_view text);

// --- Growing text ----------------------------------------------------------------------------

enum class Fit { no, yes, more };
struct Hit {
  Fit fit = Fit::no;
  std::size_t len = 0;  // length of the match when fit is yes
};

Hit opening_fit(std::string_view text, std::size_t at, std::string_view name);
Hit closing_fit(std::string_view text, std::size_t at, std::string_view name);

// The first opening at or after `from`. When there is none, `resume` is where a later look at the
// same text grown longer must start again: the undecided "<" or the end of the text.
struct NextOpen {
  std::optional<Opening> opening;
  std::size_t resume = 0;
};
NextOpen next_open_from(std::string_view text, std::size_t from);

// The search for the closing tag of an open container, counting nesting of its own name only.
// It can be resumed after the text has grown.
struct CloseSearch {
  std::size_t pos = 0;    // where the search goes on
  std::size_t depth = 1;  // open tags of the name, the outer one included
};
struct Closing {
  std::size_t start = 0;  // offset of the closing tag's "<"
  std::size_t end = 0;    // offset just after its ">"
};
std::optional<Closing> find_closing(std::string_view text, CloseSearch& search, std::string_view name);

}  // namespace orvex_desktop_protocol::protocol
