// The record of one model attempt made for the memory pipeline: which memory and conversation it
// served, which input it saw, with which model and credential and tools, how it ended and what it
// used. The memory ledger stores `CapturedAttempt` as JSON and accepts it only when
// `validate_scope` passes; the memory model interface checks it again before a streamed answer is
// accepted.
//
// JSON: unknown keys are skipped on reading; a missing required key fails naming it. An attempt's
// "error" and "folder" are always written, as null when absent. Every record is plain data:
// copies are deep, equality compares every field in order (folders as paths, component by
// component).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"
#include "libs/protocol/types/orvexcode-protocol/tool_protocol.h"

// A folder path in a record is its text (the JSON layer's path codec). A path that is not valid
// UTF-8 cannot be written faithfully, so records holding one are written through the checked
// writers below, which refuse it (the plain encoder replaces its invalid bytes).

namespace orvexcode_message::attempt_record {

// Whether a text is an identity: 1 to 256 bytes of valid UTF-8 holding no control character
// (general category Cc) and no white space (the Unicode White_Space property).
bool identity(std::string_view text) noexcept;

// Where an attempt stands or how it ended.
enum class Phase : std::uint8_t { Queued, Running, AwaitingApproval, Stopped, Completed, Failed, Interrupted };

inline auto json_words(std::type_identity<Phase>) {
  return orvex_json::words<Phase>({{Phase::Queued, "Queued"},
                                   {Phase::Running, "Running"},
                                   {Phase::AwaitingApproval, "AwaitingApproval"},
                                   {Phase::Stopped, "Stopped"},
                                   {Phase::Completed, "Completed"},
                                   {Phase::Failed, "Failed"},
                                   {Phase::Interrupted, "Interrupted"}});
}

// The provider and credential account an attempt used.
struct Binding {
  std::string provider;
  std::string account_ref;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Binding>("Binding", field("provider", &Binding::provider),
                                       field("account_ref", &Binding::account_ref));
  }
  friend bool operator==(const Binding&, const Binding&) = default;
};

// Token counts.
struct Usage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Usage>("Usage", field("input", &Usage::input), field("output", &Usage::output));
  }
  friend bool operator==(const Usage&, const Usage&) = default;
};

// The tools an attempt could use. The default, taken for every missing key, is reads on and
// everything else off. "sourcebooks", "media" and "subagents" are written only when set.
struct ToolPreferences {
  bool reads = true;
  bool edits = false;
  bool commands = false;
  bool web_search = false;
  bool code_search = false;
  std::vector<std::string> mcp;          // the MCP entries the attempt may use
  std::vector<std::string> sourcebooks;  // the SourceBooks the attempt may use
  bool media = false;
  bool subagents = false;

  // Whether any tool is enabled. The local file tools (reads, edits, commands) count only when
  // the attempt has a folder; subagents never count.
  bool enabled(bool has_folder) const noexcept;

  static auto json_record() {
    using orvex_json::field;
    using T = ToolPreferences;
    return orvex_json::record<T>(
        "ToolPreferences", field("reads", &T::reads, true), field("edits", &T::edits, false),
        field("commands", &T::commands, false), field("web_search", &T::web_search, false),
        field("code_search", &T::code_search, false), field("mcp", &T::mcp, orvex_json::defaulted),
        field("sourcebooks", &T::sourcebooks, orvex_json::defaulted).skip_if(orvex_json::if_empty),
        field("media", &T::media, false).skip_if(orvex_json::if_false),
        field("subagents", &T::subagents, false).skip_if(orvex_json::if_false));
  }
  friend bool operator==(const ToolPreferences&, const ToolPreferences&) = default;
};

// What was attempted and how it ended.
struct Attempt {
  std::string id;
  std::string model;  // the model id used
  Phase phase = Phase::Queued;
  Binding binding;
  Usage usage;
  std::optional<std::string> error;  // the error text of a failed attempt
  ToolPreferences tools;
  std::optional<std::filesystem::path> folder;  // the workspace folder the attempt ran in

  static auto json_record() {
    using orvex_json::field;
    using T = Attempt;
    return orvex_json::record<T>("Attempt", field("id", &T::id), field("model", &T::model),
                                 field("phase", &T::phase), field("binding", &T::binding),
                                 field("usage", &T::usage), field("error", &T::error).null_if_absent(),
                                 field("tools", &T::tools, orvex_json::defaulted),
                                 field("folder", &T::folder).null_if_absent());
  }
  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// Where an attempt belongs and on what authority it ran. Every key is required.
struct AttemptScope {
  std::string memory_id;
  std::string conversation_id;
  std::string request_id;
  std::string user_message_id;       // the person's message the attempt answers
  std::string assistant_message_id;  // the assistant message it produces
  conversation::UserInputProvenance input;
  std::string input_fingerprint;  // "blake3:" and 64 lower-case hexadecimal digits
  std::vector<std::string> heads;  // the revision heads the input was taken from
  orvexcode_protocol::execution::Authority authority;

  static auto json_record() {
    using orvex_json::field;
    using T = AttemptScope;
    return orvex_json::record<T>(
        "AttemptScope", field("memory_id", &T::memory_id), field("conversation_id", &T::conversation_id),
        field("request_id", &T::request_id), field("user_message_id", &T::user_message_id),
        field("assistant_message_id", &T::assistant_message_id), field("input", &T::input),
        field("input_fingerprint", &T::input_fingerprint), field("heads", &T::heads),
        field("authority", &T::authority));
  }
  friend bool operator==(const AttemptScope&, const AttemptScope&) = default;
};

struct CapturedAttempt {
  Attempt attempt;
  AttemptScope scope;

  // Checks identities, input revision references and authority, in that order; the first that
  // fails answers its text: "Captured attempt has invalid identities", "Captured attempt has
  // invalid input revision references", "Captured attempt has incomplete or conflicting
  // authority".
  std::expected<void, std::string> validate_scope() const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CapturedAttempt>("CapturedAttempt", field("attempt", &CapturedAttempt::attempt),
                                               field("scope", &CapturedAttempt::scope));
  }
  friend bool operator==(const CapturedAttempt&, const CapturedAttempt&) = default;
};

// The JSON text and value of a record, refusing a folder that is not valid UTF-8 with "path
// contains invalid UTF-8 characters".
std::expected<std::string, std::string> write_json(const Attempt& attempt);
std::expected<std::string, std::string> write_json(const CapturedAttempt& captured);
std::expected<orvex_json::Value, std::string> write_value(const Attempt& attempt);
std::expected<orvex_json::Value, std::string> write_value(const CapturedAttempt& captured);

}  // namespace orvexcode_message::attempt_record

