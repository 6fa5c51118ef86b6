// The early hand-off: work that the fast model's reply asks for starts the moment the element's
// closing tag has streamed, while the rest of the reply may still take seconds. A `<task>` becomes
// a task agent, a `<run>` a quick action or a task. The filing of the reply later asks whether the
// same work already started (`claim`), so that nothing starts twice and every started task is
// filed exactly once; a stopped turn files the started tasks and calls them off.
//
// One `Early` per attempt of a fast-lane turn, used by that turn's task only. Log target
// "orvex_chat_lanes::lanes::fast_handoff".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/telemetry/latency.h"

namespace orvex_chat_lanes::lanes::fast_handoff {

// One task started from the stream.
struct Started {
  std::string text;  // the trimmed text of the element: a task's text, or a run's script
  std::string line;  // the line the filed reply carries for it
  std::shared_ptr<registry::Task> task;
};

// What starting work needs of the turn.
struct TurnContext {
  std::shared_ptr<core::LanesCore> core;
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline;
  orvex_desktop_permissions::provenance::Origin origin;
  std::optional<std::string> request{};  // the person's request that tasks carry
  std::uint64_t turn_start_ms = 0;       // UTC milliseconds since the Unix epoch
  bool voice = false;
};

// The line of a task element: "<task id=\"…\"" + a title attribute when the element has one (even
// an empty one) + ">" + text + "</task>\n". The text has "&", "<" and ">" written as entities, so
// that no text can close the element or open another; `protocol::element_text` reads it back.
std::string task_line(std::string_view id, const std::optional<std::string>& title, std::string_view text);

// The task row line: "<task id=\"…\" title=\"…\">" + text + "</task>\n", the title made from the
// text, which is written as `task_line` writes it.
std::string task_row_line(std::string_view id, std::string_view text);

// The hand-off stamp of a task: its handed-off-at time set to the turn start unless already set,
// then "task.start" on the timeline.
void handing_off(orvex_telemetry::latency::Timeline& timeline, std::uint64_t turn_start_ms, registry::Task& task);

class Early {
 public:
  // `armed`: whether tasks may start from the stream at all in this attempt.
  explicit Early(bool armed) : armed_(armed) {}

  // Looks at the elements after the ones already seen (the parser's elements so far, in stream
  // order) and starts what they ask for. A stop, wait or cancel, or a message to a running task,
  // disarms for the rest of the attempt; blank tasks and runs are skipped.
  void take(std::span<const orvex_desktop_protocol::protocol::Element> elements, const TurnContext& context);

  // The next unclaimed entry's line when its text is exactly `text` (the filed reply's trimmed
  // task or run text); none otherwise, with a warning when the next entry differs.
  std::optional<std::string> claim(std::string_view text);
  // The lines of the entries nobody claimed, in order, with a warning; empty when there are none.
  std::string unclaimed() const;
  // Every entry's line, in order.
  std::string lines() const;
  // Moves every started task to the message that files it.
  void refile(std::uint64_t message_index);
  // Calls every started task off and cancels it.
  void call_off(registry::Registry& registry);

  const std::vector<Started>& started() const { return started_; }
  std::size_t seen() const { return seen_; }
  std::size_t started_through() const { return started_through_; }
  std::size_t claimed() const { return claimed_; }
  bool armed() const { return armed_; }

 private:
  void start_task(const orvex_desktop_protocol::protocol::Task& element, const TurnContext& context);
  void start_run(std::string_view code, const TurnContext& context);
  void added(std::string text, std::string line, std::shared_ptr<registry::Task> task);

  std::vector<Started> started_;
  std::size_t seen_ = 0;
  std::size_t started_through_ = 0;
  std::size_t claimed_ = 0;
  bool armed_ = false;
};

}  // namespace orvex_chat_lanes::lanes::fast_handoff
