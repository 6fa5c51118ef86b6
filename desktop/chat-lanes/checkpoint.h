// A task's durable snapshot, its numbered findings, and a finding handed from one task to another.
//
// The JSON forms are stored in the task database: keys are written in the order declared here,
// a reader ignores keys it does not know, and the optional keys take their defaults when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/window_state.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/json/record.h"

namespace orvex_chat_lanes::lanes::registry {
class Task;
}

namespace orvex_chat_lanes::lanes::checkpoint {

// One result of a task.
struct Finding {
  std::string id;  // "f" + ordinal from 1
  std::string text;
  std::vector<std::string> evidence{};  // "r" + run number, optionally a path
  std::vector<std::string> runs{};      // job ids of the runs the evidence names
  bool verified = false;
  friend bool operator==(const Finding&, const Finding&) = default;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<Finding>("Finding", field("id", &Finding::id), field("text", &Finding::text),
                                       field("evidence", &Finding::evidence, defaulted),
                                       field("runs", &Finding::runs, defaulted),
                                       field("verified", &Finding::verified));
  }
};

// One finding handed on.
struct Promotion {
  std::string from;  // the task the finding came from
  std::optional<std::string> from_uid{};
  Finding finding{};
  std::string to{};  // the receiving task, or "conversation"
  std::string by;
  std::uint64_t at_ms = 0;
  friend bool operator==(const Promotion&, const Promotion&) = default;

  // `<promoted from="…" finding="…" verified="…" evidence="…" runs="…" by="…">text</promoted>`:
  // attribute values made tag-safe and the text written with entities, so a finding cannot
  // close the element or pass for another one in the task that receives it.
  std::string element() const;

  static auto json_record() {
    using orvex_json::field;
    using P = Promotion;
    return orvex_json::record<P>("Promotion", field("from", &P::from),
                                 field("fromUid", &P::from_uid).null_if_absent(), field("finding", &P::finding),
                                 field("to", &P::to), field("by", &P::by), field("atMs", &P::at_ms));
  }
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

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using C = Checkpoint;
    return orvex_json::record<C>(
        "Checkpoint", field("version", &C::version), field("task", &C::task), field("goal", &C::goal),
        field("findings", &C::findings), field("findingsOmitted", &C::findings_omitted, defaulted),
        field("remaining", &C::remaining), field("question", &C::question).null_if_absent(),
        field("step", &C::step), field("runs", &C::runs), field("loaded", &C::loaded, defaulted),
        field("readOnly", &C::read_only, false).skip_if(orvex_json::if_false), field("origin", &C::origin),
        field("turn", &C::turn), field("window", &C::window), field("promotedIn", &C::promoted_in, defaulted),
        field("model", &C::model), field("status", &C::status), field("createdMs", &C::created_ms),
        field("finishedMs", &C::finished_ms), field("title", &C::title));
  }
};

// At most this many findings are kept in a checkpoint: the last ones.
inline constexpr std::size_t kKeptFindings = 60;

// The snapshot of a live task, as stored after every step.
Checkpoint capture(const registry::Task& task);

// The task's findings as of now, uncapped: its report's claims when it has a checked report,
// otherwise one per run that worked (numbered among those alone), otherwise the findings of the
// checkpoint it was restored from.
std::vector<Finding> findings(const registry::Task& task);

// The first sentence of the text (words joined by single spaces, cut after the first ".", "!"
// or "?" followed by a space), clipped to 200 characters.
std::string goal_of(std::string_view text);

// The text trimmed and, when longer than `max_chars` characters, cut to them and "…".
std::string clip(std::string_view text, std::size_t max_chars);

// The stored JSON text of a checkpoint, and its reading: nothing for text that is not a
// checkpoint (a stored checkpoint that does not read counts as absent).
std::string to_json(const Checkpoint& checkpoint);
std::optional<Checkpoint> read(std::string_view text);

}  // namespace orvex_chat_lanes::lanes::checkpoint
