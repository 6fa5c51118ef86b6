// Conversation windows: which recent messages go with a request.
//
// A model never receives the whole conversation. The window keeps the newest messages that fit a
// token budget and puts a fixed note in front saying how many older ones exist and how to read
// them; nothing is summarised or thrown away. Window starts, stub bounds and cutovers move in
// multiples of 32 messages so that consecutive requests share their prefix and provider-side
// prompt caches keep hitting.
//
// Token counts are estimates from text length: bytes divided by 4, rounded up, plus 4 per
// message (a JSON value counts its compact text). A result message ("<result>…" handed back as a
// user message) never opens a window without its call, and counts three bytes per token in a
// task window.
//
// Every planner is a pure function: it copies the messages it keeps and holds nothing between
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/budget.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::chat::rolling {

using Message = rurodi_model::model::Message;

// Window starts, stub bounds and cutovers move in steps of this many messages.
inline constexpr std::uint64_t kStep = 32;
// The newest messages a plain window always keeps.
inline constexpr std::uint64_t kAlwaysKept = 4;
// The largest token budget a window is planned against.
inline constexpr std::uint64_t kMaxBudget = 64000;

// A token budget: the model's context limit and what the rest of the request reserves of it.
struct Limits {
  std::uint64_t limit = 0;
  std::uint64_t reserved = 0;
};

// The chosen window of messages.
struct Window {
  // When older messages were left out, first a user message holding the note, then copies of the
  // kept messages in order.
  std::vector<Message> messages;
  std::uint64_t windowed = 0;  // how many of the oldest messages were left out
  std::uint64_t tokens = 0;    // estimated tokens of `messages`, the note included
  std::uint64_t budget = 0;    // the budget the window was planned against
};

// Tokens kept free for the rest of a fast-lane request.
struct Reserve {
  std::uint64_t instructions = 0;
  std::uint64_t retrieval = 0;
  std::uint64_t tools = 24000;
  std::uint64_t output = 8192;

  // The retrieval reserve never drops below this.
  static constexpr std::uint64_t kMinRetrieval = 1725;

  // From the instruction text and the retrieval text, a quarter token per byte each.
  static Reserve for_turn(std::string_view instructions, std::string_view retrieval);
  // {"instructions", "retrieval", "tools", "output"}.
  orvex_json::Value to_json() const;
  // The four fields added up.
  std::uint64_t total() const noexcept { return instructions + retrieval + tools + output; }
};

// Whether the message is a result handed back to a model: a user message whose content, after
// leading white space, begins with "<result>" or "<result id=".
bool is_result(const Message& message);

// ceil(bytes / 4): the token estimate of a text of that many bytes.
std::uint64_t text_tokens(std::uint64_t bytes) noexcept;

// The estimate of one message: ceil(bytes / 4) + 4, bytes being a user message's content, an
// assistant message's content with its tool calls' names and compact arguments, a tool message's
// name and compact content.
std::uint64_t message_tokens(const Message& message);

// The note put in front of a window that leaves out the first `start` messages.
std::string note(std::uint64_t start);

// The window of the newest messages of `messages[0, count)` that fit min(limit − reserved,
// 64000) tokens (1 when the limit is not above the reserve); the four newest always stay. Its
// start is rounded up to a multiple of 32 while four messages remain after it, and is moved past
// result messages that lost their call.
Window plan(std::span<const Message> messages, std::uint64_t count, Limits limits);

// The window that starts at `start` (at most `count`): the note and copies of the messages from
// there on, or copies of all and no note when it starts at 0.
Window window_at(std::span<const Message> messages, std::uint64_t count, std::uint64_t start, std::uint64_t budget,
                 std::string_view note);

namespace task {

// A text that must survive a cut (the task, the answers it was given, what it loaded) and the
// index of the message it belongs to.
struct Pin {
  std::uint64_t index = 0;
  std::string text;
};

// What the task window passes to the planner, borrowed for the call.
struct TaskWindowRequest {
  std::span<const Message> messages;  // the task's whole conversation
  std::span<const Pin> pins;
  budget::task::StubLookup stub_lookup;
  // The rendered ledger of every run before a cutover index.
  std::function<std::string(std::uint64_t cutover)> ledger_text;
  std::uint64_t stub_before = 0;  // carried over from the previous step
  std::uint64_t cutover = 0;      // carried over from the previous step
  std::uint64_t high_water = 0;   // compaction starts above this estimate
  std::uint64_t low_water = 0;    // and works down to this one
};

struct TaskWindow {
  std::vector<Message> messages;
  std::uint64_t stub_before = 0;
  std::uint64_t cutover = 0;
  std::uint64_t tokens = 0;
  bool fits = false;
};

// The estimate of a message in a task window: a result message ceil(bytes / 3) + 4, any other
// user message ceil(bytes / 4) + 4, other roles `message_tokens`.
std::uint64_t task_tokens(const Message& message);

// One candidate window: results before `stub_before` stubbed, the messages before `cutover` left
// out behind the pins, the ledger and the task note. `fits` is false.
TaskWindow assemble(const TaskWindowRequest& request, std::uint64_t stub_before, std::uint64_t cutover);

// The task's window for its next step: the carried-over bounds when they fit the high water mark;
// otherwise the stub bound and then the cutover move on in steps of 32 until the low water mark
// is reached or nothing more can go. The two newest results are never stubbed and the two newest
// messages never cut.
TaskWindow plan_task(const TaskWindowRequest& request);

}  // namespace task

}  // namespace orvex_chat::chat::rolling
