#include "libs/execution/rurodi-ledger/operations.h"

#include <algorithm>

namespace rurodi_ledger::operations {

namespace {

std::size_t count_in(const std::vector<OperationItem>& items, std::initializer_list<ItemStatus> statuses) {
  return static_cast<std::size_t>(std::ranges::count_if(items, [&](const OperationItem& item) {
    return std::ranges::find(statuses, item.status) != statuses.end();
  }));
}

}  // namespace

std::string_view operation_status_word(OperationStatus status) noexcept { return orvex_json::word_of(status); }

std::optional<OperationStatus> parse_operation_status(std::string_view word) noexcept {
  return orvex_json::from_word<OperationStatus>(word);
}

std::string_view item_status_word(ItemStatus status) noexcept { return orvex_json::word_of(status); }

std::optional<ItemStatus> parse_item_status(std::string_view word) noexcept {
  return orvex_json::from_word<ItemStatus>(word);
}

std::size_t Operation::done() const noexcept { return count_in(items, {ItemStatus::Done}); }

std::size_t Operation::failed() const noexcept { return count_in(items, {ItemStatus::Failed}); }

std::size_t Operation::remaining() const noexcept {
  return count_in(items, {ItemStatus::Pending, ItemStatus::Running, ItemStatus::Waiting});
}

}  // namespace rurodi_ledger::operations
