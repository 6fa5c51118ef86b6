// The history pages of the chat pane: the conversation rendered page by page as one JSON object
// per shown message ("turns"), with the calls each reply ran, the images the person attached,
// task reports and updates, timings, and a revision with which the pane later asks only for the
// messages that changed. It serves `chat.history` and `chat.call`, and the call objects that
// `chat.recall` embeds. The pages themselves are members of the `Chat` (chat.h):
// `history_page`, `call_at`, `render_context` and `render_range`.
//
// Stateless: every request builds its context, pages and views and drops them. Each part of the
// chat is read under its own lock, released before rendering, so a page may mix states that
// changed between reads; the reader's next `since` request brings it up to date.
//
// Pages are read in chunks of at most 500 messages and rendered newest first, so that a page of
// `limit` turns reads about two chunks however long the archived conversation is. On a page
// every call's result is bounded to a 1024-byte preview; only `chat.call` gives it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/chat/usage.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::core {
class ChatCore;
}

namespace orvex_chat::chat::history {

using orvex_wm_types::args::chat::HistoryArgs;

// The turns a page holds when `limit` is not given, and the most it may ask for.
inline constexpr std::uint64_t kDefaultLimit = 100;
inline constexpr std::uint64_t kMaxLimit = 1000;
// The most bytes of a call's result or error a page shows.
inline constexpr std::size_t kPreviewBytes = 1024;

// The timings of a range of messages, by absolute index.
using Timings = std::map<std::uint64_t, usage::Timing>;

// What every page of one request renders with.
struct RenderContext {
  std::map<std::uint64_t, std::string> images;  // message index → data URL of the image attached there
  std::vector<std::uint64_t> request_turns;     // the indices of the request records, ascending

  // Whether a request was recorded at `index` or later.
  bool request_since(std::uint64_t index) const;
  // Whether a request was recorded at exactly `index`.
  bool request_at(std::uint64_t index) const;
};

// One page of messages prepared for rendering. The context must outlive the view.
class View {
 public:
  View(archived::Page page, const RenderContext& context, Timings timings, bool preview);

  // The turn object of the message at that absolute index; none when the message is not on the
  // page or is not shown (results handed back to a model, tool messages, replies that show
  // nothing and start no task).
  std::optional<orvex_json::Value> render(std::uint64_t index) const;

 private:
  orvex_json::Value person(std::uint64_t index, const std::string& content) const;
  std::optional<orvex_json::Value> reply(std::uint64_t index, std::string_view content) const;

  archived::Page page_;
  // Positions in `page_.calls` of the calls recorded at each index, in page order.
  std::map<std::uint64_t, std::vector<std::size_t>> calls_;
  const RenderContext& context_;
  Timings timings_;
  bool preview_;
};

// The call object: "code", "runId", "startedAt", "ms", ["index"], ["taskId"], "state" and what
// the state carries. With `preview`, a result or error longer than 1024 bytes is cut to its
// 1024-byte prefix with "size" and "truncated"; a held outcome is always shown cut.
orvex_json::Value call_json(const ToolCall& call, bool with_index, std::uint64_t index, bool preview);

// The value of name="…" in an opening tag: the text after a blank, the name, "=" and a double
// quote, up to the next double quote.
std::optional<std::string> attribute(std::string_view tag, std::string_view name);

// `chat.history`: the page (timed as "chat.history.build") with "running" (an assistant turn
// runs or a voice call is up), "onACall" and "doing" (the assistant's activity in its wire form).
// A missing argument value counts as {}.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> history(core::ChatCore& core,
                                                                          orvex_json::Value args);

// `chat.call`: `call_at` of "turn" and "index"; "not_found" "turn <turn> has no call <index>"
// when there is no such call.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> call(core::ChatCore& core, orvex_json::Value args);

}  // namespace orvex_chat::chat::history
