// A conversation imported from elsewhere: a title, where it came from, the file it was read from,
// and its messages, each with a role, a text and an optional time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/ids.h"
#include "libs/platform/json/record.h"

namespace memory_domain::transcript {

enum class ImportedRole : std::uint8_t { User, Assistant };
inline auto json_words(std::type_identity<ImportedRole>) {
  return orvex_json::words<ImportedRole>({{ImportedRole::User, "user"}, {ImportedRole::Assistant, "assistant"}});
}

struct ImportedMessage {
  ImportedRole role = ImportedRole::User;
  std::string content;
  std::optional<ids::Timestamp> timestamp;

  static auto json_record() {
    using orvex_json::field;
    using M = ImportedMessage;
    return orvex_json::record<M>("ImportedMessage", field("role", &M::role), field("content", &M::content),
                                 field("timestamp", &M::timestamp).null_if_absent());
  }
  friend bool operator==(const ImportedMessage&, const ImportedMessage&) = default;
};

struct Transcript {
  std::string title;
  std::string source;
  std::optional<std::string> path;
  std::vector<ImportedMessage> messages;  // in conversation order

  // The messages grouped into turns: each user message starts one, the assistant messages after it
  // join it, and assistant messages before the first user message form a turn of their own.
  std::vector<std::vector<ImportedMessage>> turns() const;

  static auto json_record() {
    using orvex_json::field;
    using T = Transcript;
    return orvex_json::record<T>("Transcript", field("title", &T::title), field("source", &T::source),
                                 field("path", &T::path).null_if_absent(), field("messages", &T::messages));
  }
  friend bool operator==(const Transcript&, const Transcript&) = default;
};

}  // namespace memory_domain::transcript
