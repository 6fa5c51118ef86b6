// The first-run path a new person is led along: connect a model, open a workspace, learn how
// permissions work, ask the assistant one question. The stages are worked out afresh on every
// request from the settings, the provider and consent ports and two notes this process keeps (the
// last connection check, and whether the last first question came back empty); only the milestones
// "permissions" and "first-task" are stored, in the settings' `setup.goldenPath`.
//
// Every text names the assistant by its built-in name "Vidir"; the command that answers the status
// puts the configured name in its place.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::onboarding {

using orvex_host::host::Host;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kLogTarget = "orvex_workspaces::onboarding";

// The milestones that can be marked, in the order messages list them.
inline constexpr std::string_view kMilestones[] = {"permissions", "first-task"};

// The outcome of the last provider connection test.
struct ModelCheck {
  std::string message;
  bool ok = false;
  friend bool operator==(const ModelCheck&, const ModelCheck&) = default;
};

// What this process remembers between requests; nothing of it is saved. The check is read and
// written under its own lock, the flag is one atomic.
class Notes {
 public:
  std::optional<ModelCheck> model_check() const;
  void set_model_check(std::optional<ModelCheck> check);
  bool attempt_failed() const noexcept { return attempt_failed_.load(); }
  void set_attempt_failed(bool failed) noexcept { attempt_failed_.store(failed); }

 private:
  mutable std::mutex mu_;
  std::optional<ModelCheck> model_check_;
  std::atomic<bool> attempt_failed_{false};
};

// The process's notes: empty and false at every start.
Notes& notes();

// What the stages are worked out from.
struct Facts {
  std::string model_message;                 // the provider's status message; empty when it does not answer
  std::optional<std::string> model_action;   // what the provider's status says to do
  bool model_ready = false;
  bool demo = false;
  std::vector<std::string> marks;            // `setup.goldenPath`
  std::optional<std::string> workspace_name; // the active workspace's name, when it exists
  std::size_t workspace_count = 0;
  std::optional<ModelCheck> last_check;
  std::optional<std::string> refusal;        // "You said no to …." of the latest refusal
  bool last_attempt_failed = false;
  bool onboarded = false;
  bool skipped = false;
};

struct Stage {
  std::string id;
  std::string title;
  std::string blurb;
  bool done = false;
  bool blocked = false;
  std::string detail;
  std::optional<std::string> recovery;

  // {"id", "title", "blurb", "done", "blocked", "detail", "recovery" (null when none)}.
  orvex_json::Value to_json() const;
};

// The sentence about the latest refusal among the consent port's audit records (the last record
// not granted); none when every record was granted or nothing answers.
std::optional<std::string> refusal_sentence(Host& host);

Facts facts(Host& host);

// The four stages, in order: "model", "workspace", "permissions", "first-task".
std::vector<Stage> path(const Facts& facts);

// {"stages", "next" (the first stage not done, or null), "complete", "onboarded", "skipped"}.
orvex_json::Value status(Host& host);

// The titles of the stages not done, in stage order.
std::vector<std::string> unfinished(Host& host);

// Records a milestone (once) in the settings and answers `status`. An unknown milestone is
// "invalid_args"; a failed save is the store's error, and nothing is recorded.
Result<orvex_json::Value> mark(Host& host, std::string_view milestone);

enum class Attempt { Answered, Failed, Undecided };

// How a `chat.send` answer counts as a first question: undecided while the turn was steered, is
// waiting or was stopped; failed when it failed or ran out of steps, or its answer is blank;
// answered when its answer has text; undecided otherwise.
Attempt attempt(const orvex_json::Value& answer);

// Notes a `chat.send` answer: an answered one clears the failed-attempt note and marks
// "first-task" (a failed mark is only logged as a warning); a failed one sets the note unless
// "first-task" is marked already. Never fails its caller.
void note_first_task(Host& host, const orvex_json::Value& answer);

// Replaces the last connection check with the answer of a connection test: its "message" ("The
// connection check said nothing." when that is not text) and its "ok" (false when not a boolean).
void note_model_check(const orvex_json::Value& answer);

// Forgets the last connection check (the provider selection changed).
void forget_model_check();

// Opens the first-run guide unless the settings say onboarding was finished: dispatches
// `system.onboarding` with {} as the console caller; an error is logged as the warning "could not
// open the first-run guide: " and its message.
orvex_engine::Task<void> greet(std::shared_ptr<Host> host);

}  // namespace orvex_workspaces::onboarding
