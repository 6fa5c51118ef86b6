// The brief a task starts from: who it is, its goal, the rules it works under, the tools it has,
// where to look things up and the evidence it was handed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvex_chat_lanes::lanes::brief {

struct Brief {
  std::string task;  // the task's id
  std::string goal;  // the goal sentence of the task's text
  std::vector<std::string> rules;
  std::vector<std::string> tools;     // one line per tool
  std::string entrypoint;             // where to look things up
  std::vector<std::string> evidence;  // pointers to the evidence handed over
  std::optional<std::string> request;  // the person's request, clipped; absent when none or blank
  friend bool operator==(const Brief&, const Brief&) = default;
};

}  // namespace orvex_chat_lanes::lanes::brief
