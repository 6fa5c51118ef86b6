// The operation ledger on the task database: the tables `operations`, `operation_items` and
// `operation_steps`, the checkpoint record of multi-step work that a caller begins, resumes, steps
// through item by item and finishes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-ledger/operations.h"
#include "libs/platform/json/value.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_ledger::operation_store {

// The operation-ledger operations; begin, step and item changes run in one immediate
// transaction each and read their answer back afterwards.
class OperationStore {
 public:
  explicit OperationStore(rurodi_db::Store store) : store_(std::move(store)) {}

  // Creates the operation with its items, or resumes it (same id and kind): only new keys are
  // added, after the existing items; the operation row itself is left as it was.
  rurodi_db::Result<operations::Operation> begin_operation(const operations::NewOperation& op) const;
  // Records (or re-records, keeping its first time) a step of an item; a pending item starts
  // running.
  rurodi_db::Result<operations::OperationItem> record_operation_step(std::string_view id, std::string_view key,
                                                                     std::string_view step,
                                                                     std::string_view outcome,
                                                                     const orvex_json::Value& detail) const;
  // Sets an item's status and replaces its note (cleared when none is given).
  rurodi_db::Result<operations::OperationItem> set_operation_item(std::string_view id, std::string_view key,
                                                                  operations::ItemStatus status,
                                                                  std::optional<std::string_view> note) const;
  // Marks the operation completed or abandoned (running is refused).
  rurodi_db::Result<operations::Operation> finish_operation(std::string_view id,
                                                            operations::OperationStatus status) const;
  rurodi_db::Result<std::optional<operations::Operation>> operation(std::string_view id) const;
  rurodi_db::Result<operations::OperationItem> operation_item(std::string_view id, std::string_view key) const;
  // The most recently created operations (of one kind, or of every kind), newest first.
  rurodi_db::Result<std::vector<operations::Operation>> list_operations(std::optional<std::string_view> kind,
                                                                        std::size_t limit) const;

 private:
  rurodi_db::Store store_;
};

// The begin's writes on a connection, in one immediate transaction: the operation row (or the
// resume check of its kind) and the new items with their ordinals.
rurodi_db::Result<void> write_operation(orvex_sqlite::Connection& conn, const operations::NewOperation& op);

// The operation's items in ordinal order, each with no steps yet.
rurodi_db::Result<std::vector<operations::OperationItem>> read_items(orvex_sqlite::Connection& conn,
                                                                     std::string_view id);

}  // namespace rurodi_ledger::operation_store
