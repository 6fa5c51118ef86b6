// Result shaping: how results of scripts and tool runs are shortened before a request is sent.
//
// Results come back into conversations as user messages "<result>…</result>". Old bulky ones
// are elided, the newest ones are cut when they are very long, and in a task's conversation
// results before a stub bound become one-line stubs. Nothing is lost: the full text stays in the
// chat, the job store and the task ledger, and every shortened result says what was cut and how to
// read the rest (`wm.jobs.result` with the run's or job's id). Texts shaped before are recognised
// and never shaped twice.
//
// Every function is pure: it reads the messages it is given and returns new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::chat {
class Chat;
}

namespace orvex_chat::chat::budget {

using Message = rurodi_model::model::Message;

// Bodies of older results kept whole in the assistant's conversation, and of results before the
// stub bound left whole in a task's (a task body of this many bytes is stubbed).
inline constexpr std::size_t kOldBody = 2000;
// Bodies of the two newest results kept whole; longer ones are cut to this budget.
inline constexpr std::size_t kRecentBody = 8000;
// What a cut keeps back from its budget for the notice that follows the kept text.
inline constexpr std::size_t kNoticeAllowance = 700;
// The longest id an opening tag may carry, and the longest field value `field` reads.
inline constexpr std::size_t kMaxResultId = 16;
inline constexpr std::size_t kMaxFieldValue = 64;

// The opening of a task stub; a body that begins with it was stubbed before.
inline constexpr std::string_view kStubNotice = "[elided to keep this task inside its context budget";

// The length a message has on the wire: a user message its content; an assistant message its
// content plus, per tool call, its name and its arguments as compact JSON; a tool message its
// content as compact JSON.
std::uint64_t wire_len(const Message& message);

// The content of a user message from its first character that is not white space, when it opens
// like a result ("<result>" or "<result id="); none otherwise. The view points into `message`.
std::optional<std::string_view> result_opening(const Message& message);

// The parts of a result message, all views into its content.
struct ResultParts {
  std::string_view head;  // "<result>" or "<result id=\"…\">"
  std::string_view body;  // after the opening tag, up to the last "</result>"
  std::string_view tail;  // after that last "</result>"
  std::optional<std::string_view> id;
};

// The parts of a user message whose content (after leading white space) opens with "<result>" or
// with "<result id=\"x\">", x being 1 to 16 ASCII letters, digits or "-", and holds a closing
// "</result>"; none otherwise. The views point into `message`.
std::optional<ResultParts> result_parts(const Message& message);

// The value of the JSON string field `key` found by scanning the text (its first occurrence): at
// most 64 ASCII letters, digits, "_" or "-"; none when the text has no such value there.
std::optional<std::string_view> field(std::string_view text, std::string_view key);

// Whether the text was shortened before: it holds a cut notice or an elision notice.
bool already_shaped(std::string_view text);

// The text cut to fit `budget` bytes, followed by the cut notice. A text that reads as JSON stays
// valid JSON (pretty, two-space indent), its long strings and arrays shortened; any other text
// keeps its longest prefix of at most budget − 700 bytes that ends on a character boundary.
// `length` is the whole text's length as the notice reports it.
std::string cut(std::string_view text, std::uint64_t length, std::uint64_t budget);

// A text longer than 8000 bytes cut to 8000; a shorter one unchanged.
std::string bounded(std::string_view text);

// What a shaping did.
struct Shaping {
  std::uint64_t messages = 0;
  std::uint64_t chars_before = 0;
  std::uint64_t chars_after = 0;
  std::uint64_t results_elided = 0;
  std::uint64_t results_truncated = 0;

  // {"messages", "charsBefore", "charsAfter", "tokensBefore", "tokensAfter", "resultsElided",
  // "resultsTruncated"}, tokens being the characters divided by 4, rounded up.
  orvex_json::Value to_json() const;

  friend bool operator==(const Shaping&, const Shaping&) = default;
};

// A shaped message list and what shaping it did.
struct Shaped {
  std::vector<Message> messages;
  Shaping shaping;
};

// The assistant's conversation shaped for a request: of the results with neither an id nor text
// after them, the two newest are cut when their body is over 8000 bytes, older ones are elided
// when over 2000 bytes; every other message is copied unchanged.
Shaped shape(std::span<const Message> messages);

// What the conversation in memory costs a request: the shaping counts of its snapshot with a
// "note" on how to read them.
orvex_json::Value cost(const Chat& chat);

namespace task {

// For a result id, the job id whose stored result can be read again.
using StubLookup = std::function<std::optional<std::string>(std::string_view result_id)>;

struct StubParams {
  StubLookup stub_lookup;
  // Results before this index of the shaped slice may be stubbed.
  std::uint64_t stub_before = 0;
};

// A task's conversation shaped for its next step: every result message counts, whatever its id
// or tail; the two newest are cut when over 8000 bytes, older ones before the stub bound with a
// body of at least 2000 bytes become stubs.
Shaped shape(std::span<const Message> messages, const StubParams& params);

// The stub of a result: its opening tag, the elision notice with the body's length and how to
// read the result again (the job id `stub_lookup` gives for its id, else the ledger), the closing
// tag and the tail.
std::string stub(const ResultParts& parts, const StubLookup& stub_lookup);

}  // namespace task

}  // namespace orvex_chat::chat::budget
