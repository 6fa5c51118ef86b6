// The brief a task starts from: who it is, its goal, the rules it works under, the tools it has,
// where to look things up and the evidence it was handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/checkpoint.h"

namespace orvex_chat_lanes::lanes::registry {
class Task;
}

namespace orvex_chat_lanes::lanes::brief {

// What a brief is built from besides the task record.
struct Input {
  std::vector<std::string> loaded{};     // namespaces the task has loaded
  std::vector<std::string> playbooks{};  // names of the playbooks named for it
  std::vector<checkpoint::Promotion> promoted{};  // findings promoted into it
  std::uint64_t turns = 0;   // its number of turns
  std::uint64_t budget = 0;  // its token budget (the window's limit)
};

// The longest request a brief quotes, and the longest finding text an evidence pointer quotes.
inline constexpr std::size_t kRequestChars = 600;
inline constexpr std::size_t kFindingChars = 200;

struct Brief {
  std::string task;  // the task's id
  std::string goal;  // the goal sentence of the task's text
  std::vector<std::string> rules{};
  std::vector<std::string> tools{};     // one line per tool
  std::string entrypoint{};             // where to look things up
  std::vector<std::string> evidence{};  // pointers to the evidence handed over
  std::optional<std::string> request{};  // the person's request, clipped; absent when none or blank
  friend bool operator==(const Brief&, const Brief&) = default;

  // The brief of the task: three fixed rules and, for a viewer's task or one that did not come
  // from the person alone, a fourth about its origin; the loaded namespaces, the playbooks and
  // the line that offers the rest as tools; the hand-off pointer and one pointer per promotion.
  static Brief build(const registry::Task& task, const Input& input);

  // The `<brief task="…">` element, one field per line. The id is made tag-safe and every text
  // inside is written with entities, so nothing a task or a finding says can close the element.
  std::string render() const;
};

// The evidence pointer of one promoted finding.
std::string pointer(const checkpoint::Promotion& promotion);

// The opening user message of a task: the first and second texts as given, the rendered brief, a
// newline and the `<task id="…">` element holding the task's text (written as `render` writes).
std::string first_message(std::string_view first, std::string_view second, const Brief& brief,
                          const registry::Task& task);

}  // namespace orvex_chat_lanes::lanes::brief
