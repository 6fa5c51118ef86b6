// The model call of one task step: the planned request sent to the task lane's model, its reply
// streamed into the task's step stream, the reply's first script started as soon as its `<run>`
// has closed in the stream, transient failures tried again (at most three attempts, 2 s and 4 s
// apart), and an answer that tells the run loop whether it got a reply, must shrink its request
// or must stop with a report.
//
// Every wait is raced against the task's cancellation and timed on the task's clock. Error texts
// are redacted by the environment before they are logged, traced or reported; replies are never
// logged. Log target "orvex_chat_lanes::lanes::subagent".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/step_stream.h"
#include "libs/execution/rurodi-model/provider.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::subagent {

inline constexpr std::string_view kModelLogTarget = "orvex_chat_lanes::lanes::subagent";

// How long one attempt may take before it counts as cut off.
inline constexpr std::chrono::milliseconds kAttemptLimit{180000};
// The attempts of one call, the first included.
inline constexpr std::uint32_t kAttempts = 3;

// What the task's model observer keeps: the last "request" record, without its "system".
struct ModelCells {
  registry::Locked<std::optional<orvex_json::Value>> last_request;
};

// The task's model handle as the loop prepared it, with the step stream its chunks go to and
// what its observer keeps.
struct TaskModel {
  std::shared_ptr<rurodi_model::model::ModelProvider> provider;
  std::shared_ptr<step_stream::StepStream> stream;
  std::shared_ptr<ModelCells> cells;
};

// The call value of one model invocation: the bytes of a fresh trace invocation id.
rurodi_model::model::CallValue invocation();

// The observer of the task's model calls: every record goes to the telemetry's attempt rows; a
// "request" object is kept in `cells` without its "system" member.
orvex_provider::orvexcode::RequestObserver model_observer(std::shared_ptr<ModelCells> cells);

// What the environment is asked for: the task lane, the chunks into `stream`, the observer above.
core::ModelRequest model_request(std::shared_ptr<step_stream::StepStream> stream, std::shared_ptr<ModelCells> cells);

// Prepares the task's model once, on the blocking pool (the environment's `model` may block):
// the handle, or the environment's error text (unredacted).
orvex_engine::Task<std::expected<TaskModel, std::string>> prepare_model(std::shared_ptr<core::LanesCore> env,
                                                                        std::shared_ptr<step_stream::StepStream> stream);

// The script that the call started while the reply was still streaming.
struct EarlyRun {
  std::uint64_t run = 0;         // its run number N ("rN")
  std::string job_id{};          // "task-<id>-rN-<32 hex>"
  std::uint64_t started_ms = 0;  // when it started, milliseconds since the Unix epoch
  orvex_json::Value result{};    // its run record
  friend bool operator==(const EarlyRun&, const EarlyRun&) = default;
};

// The model answered.
struct Reply {
  std::string text{};                              // the whole reply as streamed
  std::optional<std::uint64_t> first_output_ms{};  // ms to its first text; none when none came
  std::optional<std::uint64_t> input_tokens{};     // when the provider counted them
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<EarlyRun> early{};
  friend bool operator==(const Reply&, const Reply&) = default;
};

// The provider refused the request as longer than the model's window; the refusal's redacted text.
struct Overflow {
  std::string error;
  friend bool operator==(const Overflow&, const Overflow&) = default;
};

// The task ends with this report (the call failed for good, or the task was cancelled).
struct Stop {
  report::Report report;
  friend bool operator==(const Stop&, const Stop&) = default;
};

using Outcome = std::variant<Reply, Overflow, Stop>;

// Asks the task's model for one reply to the planned messages (see the top of this file).
orvex_engine::Task<Outcome> ask(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                                TaskModel model, std::string system_prompt,
                                std::vector<rurodi_model::model::Message> messages);

// The code of the reply's first `<run>`, if it has one.
std::optional<std::string> first_run(std::string_view reply);

}  // namespace orvex_chat_lanes::lanes::subagent
