// The memory profile's two coordination documents: the selection (which memory is the default,
// which one the chat uses, a creation reserved and not yet finished) and the account state. Both
// are JSON with two-space indentation, at most 8192 bytes each way; a repeated key is an error and
// unknown keys are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/memory.h"
#include "libs/platform/json/record.h"

namespace dudo_memory_runtime {

// The largest document, in bytes, read or written.
inline constexpr std::size_t kDocumentLimit = 8192;

// What a reserved creation becomes once finished: the profile's first memory (default, selected,
// personal) or a further one (selected only).
enum class CreationRole : std::uint8_t { InitialDefault, Additional };
inline auto json_words(std::type_identity<CreationRole>) {
  return orvex_json::words<CreationRole>(
      {{CreationRole::InitialDefault, "InitialDefault"}, {CreationRole::Additional, "Additional"}});
}

struct PendingCreation {
  std::string id;
  std::string name;
  std::optional<memory_domain::memory::MemoryMeta> meta;
  CreationRole role = CreationRole::InitialDefault;  // a missing role reads so

  static auto json_record() {
    using orvex_json::field;
    using P = PendingCreation;
    return orvex_json::record<P>("PendingCreation", field("id", &P::id), field("name", &P::name),
                                 field("meta", &P::meta).null_if_absent(),
                                 field("role", &P::role, CreationRole::InitialDefault));
  }
  friend bool operator==(const PendingCreation&, const PendingCreation&) = default;
};

struct Selection {
  std::uint32_t schema = 1;  // 1 is the only version this program reads
  std::optional<std::string> default_memory;
  std::optional<std::string> selected_memory;
  std::optional<PendingCreation> pending;

  static auto json_record() {
    using orvex_json::field;
    using S = Selection;
    return orvex_json::record<S>("Selection", field("schema", &S::schema),
                                 field("default_memory", &S::default_memory).null_if_absent(),
                                 field("selected_memory", &S::selected_memory).null_if_absent(),
                                 field("pending", &S::pending).null_if_absent());
  }
  friend bool operator==(const Selection&, const Selection&) = default;
};

namespace manage {

struct AccountState {
  std::optional<std::string> personal;  // the memory created as the profile's first
  bool personal_set = false;
  std::vector<std::string> forgotten;
  std::vector<std::pair<std::string, std::string>> absorbing;

  static auto json_record() {
    using orvex_json::field;
    using A = AccountState;
    return orvex_json::record<A>("AccountState", field("personal", &A::personal).null_if_absent(),
                                 field("personal_set", &A::personal_set, false),
                                 field("forgotten", &A::forgotten, orvex_json::defaulted),
                                 field("absorbing", &A::absorbing, orvex_json::defaulted));
  }
  friend bool operator==(const AccountState&, const AccountState&) = default;
};

}  // namespace manage

// The selection a document's text holds: a role may also be written as an object whose one key
// is the role's name, with null as its value. The reader's message on failure.
std::expected<Selection, std::string> read_selection(std::string_view text);
std::expected<manage::AccountState, std::string> read_account(std::string_view text);

// The document text, or none when it would be larger than `kDocumentLimit`.
std::optional<std::string> document_text(const Selection& selection);
std::optional<std::string> document_text(const manage::AccountState& state);

}  // namespace dudo_memory_runtime
