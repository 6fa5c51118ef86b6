// The tool-use approvals of a coding-agent program, asked of the person as the workbench's own
// permission card: a call of the builtin tool "permission_prompt" answers {"behavior": "allow",
// "updatedInput"} or {"behavior": "deny", "message"}. A "session" answer is kept as a command
// grant on the exact tool use, so the same use goes through without a card afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/mcp-server/env.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server::permission_prompt {

// The one input field that says what the tool will touch: "command" of "Bash", "file_path" of
// "Read", "Edit", "Write" and "NotebookEdit", "pattern" of "Glob" and "Grep", "url" of
// "WebFetch"; none for any other tool or a value that is no text.
std::optional<std::string> detail(std::string_view tool, const orvex_json::Value& input);
// What the card shows: "<tool>: <detail on one line, at most 200 characters then …>", or the
// tool alone.
std::string card_subject(std::string_view tool, const orvex_json::Value& input);
// What a session grant is keyed on: "<tool>: <detail trimmed>", or "<tool>: input sha256:<the
// digest of the input's compact JSON>".
std::string grant_subject(std::string_view tool, const orvex_json::Value& input);

// How many prompts of one caller may wait on the person at once. A coding agent waits on one
// approval per tool it runs, and a few side tasks of its own may ask at the same time; more than
// that from one caller is a flood of cards the person cannot read, and would hide the other
// agents' questions behind it. A prompt past the bound is denied at once, without a card.
inline constexpr std::size_t kPendingPerCaller = 8;

// The prompts waiting on the person, counted per caller's address. The host keeps one (as its
// state of this type); a host without one bounds nothing.
class Pending {
 public:
  // A place held for one waiting prompt, given back when it goes (answered, or the call freed).
  class Held {
   public:
    Held(Held&& other) noexcept : pending_(std::exchange(other.pending_, nullptr)), caller_(std::move(other.caller_)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class Pending;
    Held(Pending* pending, std::string caller) : pending_(pending), caller_(std::move(caller)) {}
    Pending* pending_;
    std::string caller_;
  };

  // A place for the caller, none when it has `bound` prompts waiting already.
  std::optional<Held> hold(const std::string& caller, std::size_t bound = kPendingPerCaller);
  std::size_t waiting(const std::string& caller) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::size_t> waiting_;
};

// The text of a prompt denied because its caller has `kPendingPerCaller` waiting.
std::string too_many_text(std::string_view caller);

// One call: the decision, never a failure.
orvex_engine::Task<orvex_json::Value> answer(std::shared_ptr<env::McpHost> host, std::string requester,
                                             orvex_json::Value arguments);

}  // namespace orvex_mcp_server::permission_prompt
