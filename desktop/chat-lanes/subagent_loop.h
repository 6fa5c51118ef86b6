// The run loop of a task agent: the whole life of one handed-off task. It waits for a task slot,
// prepares the task's system prompt, first message and context budget, and then runs steps: each
// step asks the task lane's model for one reply and either loads API declarations, runs one
// script, or takes the report that ends the task. Between steps it delivers the person's
// corrections and the findings promoted into the task, warns the model when few turns are left,
// saves the task's record and queues for a slot again when the task gave its slot up.
//
// Every wait is raced against the task's cancellation; blocking calls (the task database, the
// model's preparation, settling) run on the blocking pool. Error texts are redacted before they
// are logged or reported; replies and results are never logged. Log target
// "orvex_chat_lanes::lanes::subagent".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat_lanes::domain {

// The pointer into the workspace's documentation for a task's first message: with the root
// folder named when that stays within 64 tokens, else without it; empty without a folder.
std::string entrypoint(const std::optional<std::filesystem::path>& root);

}  // namespace orvex_chat_lanes::domain

namespace orvex_chat_lanes::lanes::subagent {

// Hands the settled task (its report filed) to the assistant's voice lane, which renders the
// report and starts an assistant turn with it. The voice lane installs it; until then a settled
// task is only logged.
using Relay = std::function<void(const std::shared_ptr<core::LanesCore>& env, std::shared_ptr<registry::Task> task)>;
void set_relay(Relay relay);
void relay(const std::shared_ptr<core::LanesCore>& env, std::shared_ptr<registry::Task> task);

// Starts the task's work on the engine (the calling task's, else the process's) and returns at
// once: the work carries the task out inside its trace scope, settles the report and relays the
// task when settling says the assistant is to be told.
void start(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task);

// Takes a slot, runs the steps and answers the task's report. The slot is given back in every
// case; when the task was cancelled (or the loop ends by an exception, which is passed on) every
// job and question card of its runs is withdrawn ("task-<id>-").
orvex_engine::Task<report::Report> carry_out(std::shared_ptr<core::LanesCore> env,
                                             std::shared_ptr<registry::Task> task);

// True when the task holds a slot (kept on it), false when it was cancelled while it waited.
orvex_engine::Task<bool> take_slot(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task);

// Prepares the task and runs its steps until one ends it; answers the report it ends with.
orvex_engine::Task<report::Report> steps(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task);

}  // namespace orvex_chat_lanes::lanes::subagent
