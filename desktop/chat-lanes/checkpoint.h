// A task's durable snapshot, its numbered findings, and a finding handed from one task to another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/window_state.h"
#include "desktop/shared/permissions/provenance.h"

namespace orvex_chat_lanes::lanes::checkpoint {

// One result of a task.
struct Finding {
  std::string id;  // "f" + ordinal from 1
  std::string text;
  std::vector<std::string> evidence;  // "r" + run number, optionally a path
  std::vector<std::string> runs;      // job ids of the runs the evidence names
  bool verified = false;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// One finding handed on.
struct Promotion {
  std::string from;  // the task the finding came from
  std::optional<std::string> from_uid;
  Finding finding;
  std::string to;  // the receiving task, or "conversation"
  std::string by;
  std::uint64_t at_ms = 0;
  friend bool operator==(const Promotion&, const Promotion&) = default;
};

// The snapshot a task record is rebuilt from.
struct Checkpoint {
  std::uint32_t version = 1;
  std::string task;
  std::string goal;
  std::vector<Finding> findings;
  std::uint64_t findings_omitted = 0;
  std::vector<std::string> remaining;
  std::optional<std::string> question;
  std::uint64_t step = 0;
  std::uint64_t runs = 0;
  std::vector<std::string> loaded;
  bool read_only = false;
  orvex_desktop_permissions::provenance::Origin origin;
  std::uint64_t turn = 0;
  task_window::WindowState window;
  std::vector<Promotion> promoted_in;
  std::optional<std::string> model;
  std::optional<report::Status> status;
  std::optional<std::uint64_t> created_ms;
  std::optional<std::uint64_t> finished_ms;
  std::optional<std::string> title;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

}  // namespace orvex_chat_lanes::lanes::checkpoint
