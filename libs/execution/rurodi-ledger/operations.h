// The records of the operation ledger: multi-step work run outside the task engine, kept as its
// plan, one item per planned piece of work under the caller's stable key, and one step row per
// thing that happened to an item, so that an interrupted caller can resume where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace rurodi_ledger::operations {

enum class OperationStatus : std::uint8_t { Running, Completed, Abandoned };

inline auto json_words(std::type_identity<OperationStatus>) {
  return orvex_json::words<OperationStatus>({{OperationStatus::Running, "running"},
                                             {OperationStatus::Completed, "completed"},
                                             {OperationStatus::Abandoned, "abandoned"}});
}

enum class ItemStatus : std::uint8_t { Pending, Running, Waiting, Done, Failed };

inline auto json_words(std::type_identity<ItemStatus>) {
  return orvex_json::words<ItemStatus>({{ItemStatus::Pending, "pending"},
                                        {ItemStatus::Running, "running"},
                                        {ItemStatus::Waiting, "waiting"},
                                        {ItemStatus::Done, "done"},
                                        {ItemStatus::Failed, "failed"}});
}

std::string_view operation_status_word(OperationStatus status) noexcept;
// Exactly one of the three words, case-sensitive; anything else is none.
std::optional<OperationStatus> parse_operation_status(std::string_view word) noexcept;
std::string_view item_status_word(ItemStatus status) noexcept;
// Exactly one of the five words, case-sensitive; anything else is none.
std::optional<ItemStatus> parse_item_status(std::string_view word) noexcept;

// Written JSON leaves out a null detail or plan.
struct IfNull {
  bool operator()(const orvex_json::Value& v) const { return v.is_null(); }
};
inline constexpr IfNull if_null{};

struct OperationStep {
  std::string step;
  std::string outcome;
  orvex_json::Value detail;
  std::string at;  // the first recording
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<OperationStep>(
        "OperationStep", field("step", &OperationStep::step), field("outcome", &OperationStep::outcome),
        field("detail", &OperationStep::detail, orvex_json::defaulted).skip_if(if_null),
        field("at", &OperationStep::at));
  }
  friend bool operator==(const OperationStep&, const OperationStep&) = default;
};

struct OperationItem {
  std::string key;
  std::int64_t ordinal = 0;
  ItemStatus status = ItemStatus::Pending;
  orvex_json::Value plan;
  std::optional<std::string> note;
  std::vector<OperationStep> steps;  // by `at`, then by step name
  std::string updated_at;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<OperationItem>(
        "OperationItem", field("key", &OperationItem::key), field("ordinal", &OperationItem::ordinal),
        field("status", &OperationItem::status),
        field("plan", &OperationItem::plan, orvex_json::defaulted).skip_if(if_null),
        field("note", &OperationItem::note), field("steps", &OperationItem::steps),
        field("updatedAt", &OperationItem::updated_at));
  }
  friend bool operator==(const OperationItem&, const OperationItem&) = default;
};

struct Operation {
  std::string id;
  std::string kind;
  std::string owner;
  OperationStatus status = OperationStatus::Running;
  orvex_json::Value plan;
  std::vector<OperationItem> items;  // in ordinal order
  std::string created_at;
  std::string updated_at;

  // Items done; items failed; items pending, running or waiting.
  std::size_t done() const noexcept;
  std::size_t failed() const noexcept;
  std::size_t remaining() const noexcept;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Operation>(
        "Operation", field("id", &Operation::id), field("kind", &Operation::kind),
        field("owner", &Operation::owner), field("status", &Operation::status),
        field("plan", &Operation::plan, orvex_json::defaulted).skip_if(if_null), field("items", &Operation::items),
        field("createdAt", &Operation::created_at), field("updatedAt", &Operation::updated_at));
  }
  friend bool operator==(const Operation&, const Operation&) = default;
};

struct NewOperationItem {
  std::string key;
  orvex_json::Value plan;
};

// What a begin stores: the operation and its items in plan order.
struct NewOperation {
  std::string id;
  std::string kind;
  std::string owner;
  orvex_json::Value plan;
  std::vector<NewOperationItem> items;
};

}  // namespace rurodi_ledger::operations
