// The stored record of one message of a session: who said it (the person or an assistant), when,
// under which model, agent and folders, at what cost and token use, how it ended, and which files
// the person's turn changed. A message is stored with its ordered parts as a `MessageWithParts`
// (parts.h).
//
// Every record is plain data: copying copies everything. Times are signed milliseconds since the
// Unix epoch, UTC. Fields are declared in the order of their JSON keys.
//
// JSON: a message is an object tagged by "role" ("user" or "assistant"), written first; a message
// error is tagged by "type". Optional fields are left out when absent and read as absent when
// missing or null; unknown keys are skipped; a key given twice fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"

namespace orvexcode_message::session_record {

// Milliseconds since the Unix epoch of the clock's wall time, rounded down.
std::int64_t epoch_ms(const orvex_clock::Clock& clock);

struct MessageTime {
  std::int64_t created = 0;

  // The current UTC time of the system clock, or of the given one.
  static MessageTime now();
  static MessageTime now(const orvex_clock::Clock& clock);

  static auto json_record() {
    return orvex_json::record<MessageTime>("MessageTime", orvex_json::field("created", &MessageTime::created));
  }
  friend bool operator==(const MessageTime&, const MessageTime&) = default;
};

struct AssistantTime {
  std::int64_t created = 0;
  std::optional<std::int64_t> completed;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<AssistantTime>("AssistantTime", field("created", &AssistantTime::created),
                                             field("completed", &AssistantTime::completed));
  }
  friend bool operator==(const AssistantTime&, const AssistantTime&) = default;
};

// One file changed by the person's turn.
struct FileDiff {
  std::string file;    // the file's path
  std::string before;  // the before side of the change
  std::string after;   // the after side of the change
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<FileDiff>("FileDiff", field("file", &FileDiff::file), field("before", &FileDiff::before),
                                        field("after", &FileDiff::after), field("additions", &FileDiff::additions),
                                        field("deletions", &FileDiff::deletions));
  }
  friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

// A summary of the person's turn; every key may be missing ("diffs" then reads as empty).
struct UserSummary {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::vector<FileDiff> diffs;  // always written, possibly empty

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<UserSummary>("UserSummary", field("title", &UserSummary::title),
                                           field("body", &UserSummary::body),
                                           field("diffs", &UserSummary::diffs, orvex_json::defaulted));
  }
  friend bool operator==(const UserSummary&, const UserSummary&) = default;
};

struct ModelRef {
  std::string provider_id;
  std::string model_id;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ModelRef>("ModelRef", field("provider_id", &ModelRef::provider_id),
                                        field("model_id", &ModelRef::model_id));
  }
  friend bool operator==(const ModelRef&, const ModelRef&) = default;
};

// The folders the agent worked in.
struct PathContext {
  std::string cwd;   // the working folder
  std::string root;  // the root folder of the work

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PathContext>("PathContext", field("cwd", &PathContext::cwd),
                                           field("root", &PathContext::root));
  }
  friend bool operator==(const PathContext&, const PathContext&) = default;
};

struct CacheUsage {
  std::uint32_t read = 0;
  std::uint32_t write = 0;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CacheUsage>("CacheUsage", field("read", &CacheUsage::read),
                                          field("write", &CacheUsage::write));
  }
  friend bool operator==(const CacheUsage&, const CacheUsage&) = default;
};

// Token counts of an answer or a step; a missing "reasoning" reads as 0.
struct TokenUsage {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint32_t reasoning = 0;
  CacheUsage cache;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TokenUsage>("TokenUsage", field("input", &TokenUsage::input),
                                          field("output", &TokenUsage::output),
                                          field("reasoning", &TokenUsage::reasoning, std::uint32_t{0}),
                                          field("cache", &TokenUsage::cache));
  }
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Why an answer failed.
namespace message_error {

// The three alternatives that carry only a message text differ in their tag alone.
struct Auth {
  std::string message;
  static auto json_record() {
    return orvex_json::record<Auth>("variant MessageError::Auth", orvex_json::field("message", &Auth::message));
  }
  friend bool operator==(const Auth&, const Auth&) = default;
};

struct Unknown {
  std::string message;
  static auto json_record() {
    return orvex_json::record<Unknown>("variant MessageError::Unknown",
                                       orvex_json::field("message", &Unknown::message));
  }
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

struct OutputLength {
  std::string message;
  static auto json_record() {
    return orvex_json::record<OutputLength>("variant MessageError::OutputLength",
                                            orvex_json::field("message", &OutputLength::message));
  }
  friend bool operator==(const OutputLength&, const OutputLength&) = default;
};

struct Aborted {
  friend bool operator==(const Aborted&, const Aborted&) = default;
};

struct Api {
  std::uint16_t status = 0;  // the service's HTTP status code
  std::string message;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Api>("variant MessageError::Api", field("status", &Api::status),
                                   field("message", &Api::message));
  }
  friend bool operator==(const Api&, const Api&) = default;
};

}  // namespace message_error

using MessageError = std::variant<message_error::Auth, message_error::Unknown, message_error::OutputLength,
                                  message_error::Aborted, message_error::Api>;

namespace message_error {
inline auto json_tagged(std::type_identity<MessageError>) {
  using orvex_json::alternative;
  return orvex_json::tagged<MessageError>("MessageError", "type", alternative<Auth>("auth"),
                                          alternative<Unknown>("unknown"), alternative<OutputLength>("output_length"),
                                          alternative<Aborted>("aborted"), alternative<Api>("api"));
}
}  // namespace message_error

// A message of the person.
struct UserMessage {
  std::string id;
  std::optional<std::string> turn_id;  // the turn the message belongs to
  std::string session_id;
  MessageTime time;
  std::optional<UserSummary> summary;
  std::string agent;  // the agent addressed
  ModelRef model;     // the model chosen for the answer
  std::optional<std::string> system;               // a system text given with the message
  std::optional<std::map<std::string, bool>> tools;  // per tool name, whether it is enabled

  // A new message of the session to the agent: a fresh message identifier, created now, and none
  // of the optional fields.
  static UserMessage create(std::string_view session_id, std::string_view agent, ModelRef model);
  static UserMessage create(std::string_view session_id, std::string_view agent, ModelRef model,
                            const orvex_clock::Clock& clock);

  static auto json_record() {
    using orvex_json::field;
    using M = UserMessage;
    return orvex_json::record<M>("UserMessage", field("id", &M::id), field("turn_id", &M::turn_id),
                                 field("session_id", &M::session_id), field("time", &M::time),
                                 field("summary", &M::summary), field("agent", &M::agent),
                                 field("model", &M::model), field("system", &M::system), field("tools", &M::tools));
  }
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

// A message of an assistant, answering the message `parent_id`.
struct AssistantMessage {
  std::string id;
  std::string session_id;
  AssistantTime time;
  std::optional<MessageError> error;  // why the answer failed, if it did
  std::string parent_id;
  std::string model_id;
  std::string provider_id;
  std::string agent;
  PathContext path;
  std::optional<bool> summary;  // marks the message as a summary
  double cost = 0;
  TokenUsage tokens;
  std::optional<std::string> finish;  // the finish reason, such as "stop"

  // A new answer, created now: a fresh message identifier, cost and every token count 0, not
  // completed, and no error, summary or finish reason.
  static AssistantMessage create(std::string_view session_id, std::string_view parent_id, std::string_view agent,
                                 std::string_view provider_id, std::string_view model_id, std::string_view cwd,
                                 std::string_view root);
  static AssistantMessage create(std::string_view session_id, std::string_view parent_id, std::string_view agent,
                                 std::string_view provider_id, std::string_view model_id, std::string_view cwd,
                                 std::string_view root, const orvex_clock::Clock& clock);

  // Marks the answer completed now with the finish reason, replacing an earlier completion and
  // reason; cost, tokens and error stay as they are.
  void complete(std::string finish_reason);
  void complete(std::string finish_reason, const orvex_clock::Clock& clock);

  static auto json_record() {
    using orvex_json::field;
    using M = AssistantMessage;
    return orvex_json::record<M>("AssistantMessage", field("id", &M::id), field("session_id", &M::session_id),
                                 field("time", &M::time), field("error", &M::error),
                                 field("parent_id", &M::parent_id), field("model_id", &M::model_id),
                                 field("provider_id", &M::provider_id), field("agent", &M::agent),
                                 field("path", &M::path), field("summary", &M::summary), field("cost", &M::cost),
                                 field("tokens", &M::tokens), field("finish", &M::finish));
  }
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

using Message = std::variant<UserMessage, AssistantMessage>;

inline auto json_tagged(std::type_identity<Message>) {
  using orvex_json::alternative;
  return orvex_json::tagged<Message>("Message", "role", alternative<UserMessage>("user"),
                                     alternative<AssistantMessage>("assistant"));
}

}  // namespace orvexcode_message::session_record
