// What each coding agent needs to pick its work up again after a restart, kept per agent name in
// "agent-continuity.json" beside the settings file.
//
// Changes are made to an in-memory copy under one lock; a short-lived writer thread writes the
// whole file behind them, so no caller ever waits for the disk. The shutdown settles the store:
// it waits until the writer has finished. A file that is there but does not read as continuity
// records reads as empty; before the first write replaces it, it is kept beside it as
// "<file>.corrupt-<UTC time>" with one warning in the log.
//
//   orvex_agents::continuity::sent(host, "Ada", posted_event);   // recorded now, written behind
//   orvex_agents::continuity::settle(host);                      // at shutdown
//
// A command that answers for a change (a rename) waits for its write (`wait_written`).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/env.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::continuity {

// One remembered message, cut to one line.
struct Line {
  std::string text;
  std::optional<std::string> event_id;
  std::optional<std::string> with;  // the other party: a task's sender, a hand-off's recipient
  std::string at;
  friend bool operator==(const Line&, const Line&) = default;
};

// File paths and memory subjects the agent named, at most 8 of each, oldest first.
struct Scratchpad {
  std::vector<std::string> paths;
  std::vector<std::string> memory_subjects;
  friend bool operator==(const Scratchpad&, const Scratchpad&) = default;
};

// The answer the agent still owes.
struct Awaited {
  std::string event_id;
  std::string from;
  std::string at;
  friend bool operator==(const Awaited&, const Awaited&) = default;
};

// The last message handed to the agent that expects a reply, and how it fared: "handed",
// "accepted" or "failed".
struct Instruction {
  std::string event_id;
  std::string from;
  std::string state;
  std::string at;
  friend bool operator==(const Instruction&, const Instruction&) = default;
};

struct Record {
  std::optional<std::string> app_id;
  std::optional<std::string> role;
  std::optional<std::string> workspace_id;
  std::optional<Line> task;
  std::optional<Line> handoff;
  Scratchpad scratchpad;
  std::optional<Awaited> awaiting;
  std::optional<Instruction> last_instruction;
  std::string updated_at;
  friend bool operator==(const Record&, const Record&) = default;
};

using Records = std::map<std::string, Record, std::less<>>;

// The file's name and its place: the settings file's folder.
inline constexpr std::string_view kFileName = "agent-continuity.json";
std::filesystem::path file_for(env::AgentsHost& host);

// The record as the file holds it (keys in file order, absent members left out).
orvex_json::Value to_json(const Record& record);
// The whole file's text: indented, names in byte order, no line break at the end.
std::string encode(const Records& records);
// The records of a file's text; none when the text is not a continuity file in every part.
std::optional<Records> decode(std::string_view text);
// The records of the file; empty when it is missing, unreadable or malformed. Logs nothing.
Records load(const std::filesystem::path& path);

// Applies the update rule to the record of `name` in the file at `path`: `change` edits the record
// (made empty when there is none) under the store's lock; when there was no record, or it now
// differs, its `updatedAt` is set and the file is written behind. An empty name records nothing.
void update(const std::filesystem::path& path, std::string_view name, const std::function<void(Record&)>& change);
// A copy of the record kept under exactly `name` in the file at `path`.
std::optional<Record> get_at(const std::filesystem::path& path, std::string_view name);

// Waits until no writer runs for `path`, then drops the path's cached copy (the next operation
// reads the file again).
void settle_writes(const std::filesystem::path& path);
// `settle_writes` of the host's continuity file; for the shutdown sequence.
void settle(env::AgentsHost& host);

// Waits until what the records of the file at `path` hold now is written (or its write failed,
// with its warning), for a command that answers for a change; returns at once when nothing is
// waiting to be written. Later changes are not waited for, and the cached copy stays.
void wait_written(const std::filesystem::path& path);
void wait_written(env::AgentsHost& host);

std::optional<Record> get(env::AgentsHost& host, std::string_view name);
// Forgets an agent for good, its awaited replies included.
void forget(env::AgentsHost& host, std::string_view name);
// Moves a record to the agent's new name, replacing any record under that name.
void renamed(env::AgentsHost& host, std::string_view old_name, std::string_view new_name);

// The six events of an agent's working life. Messages are inbox events as JSON objects.
void opened(env::AgentsHost& host, std::string_view name, std::string_view app_id, std::optional<std::string> role,
            std::optional<std::string> workspace_id);
void role_changed(env::AgentsHost& host, std::string_view name, std::optional<std::string> role);
void handed(env::AgentsHost& host, std::string_view name, const orvex_json::Value& message);
void settled(env::AgentsHost& host, std::string_view name, const orvex_json::Value& message);
void answered(env::AgentsHost& host, std::string_view name);
void sent(env::AgentsHost& host, std::string_view name, const orvex_json::Value& message);

// The same events on the file at `path`, with `at` the time recorded in them.
namespace at_path {
void handed(const std::filesystem::path& path, std::string_view name, const orvex_json::Value& message,
            const std::string& at);
void settled(const std::filesystem::path& path, std::string_view name, const orvex_json::Value& message,
             const std::string& at);
void sent(const std::filesystem::path& path, std::string_view name, const orvex_json::Value& message,
          const std::string& at);
void renamed(const std::filesystem::path& path, std::string_view old_name, std::string_view new_name);
}  // namespace at_path

// The one-line excerpt kept in a record: the first non-blank line, trimmed, secrets redacted, cut
// to 120 characters with "…" after a longer one.
std::string kept_text(std::string_view text);
// The file paths and memory subjects named in a text, each once, in order of first appearance.
Scratchpad references(std::string_view text);
// Folds new items into a scratchpad list: each moves to the end; the 8 latest stay.
void merge(std::vector<std::string>& list, const std::vector<std::string>& items);

}  // namespace orvex_agents::continuity
