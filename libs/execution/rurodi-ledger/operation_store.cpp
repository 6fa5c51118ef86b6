#include "libs/execution/rurodi-ledger/operation_store.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-ledger/access.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace rurodi_ledger::operation_store {

namespace {

using operations::ItemStatus;
using operations::Operation;
using operations::OperationItem;
using operations::OperationStatus;
using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using rurodi_db::Error;
using rurodi_db::Result;
using rurodi_ledger::detail::lenient_json;
using rurodi_ledger::detail::lenient_text;
using rurodi_ledger::detail::refusal;

// Step names under this prefix are revision checkpoints, which this store does not write.
constexpr std::string_view kRevisionPrefix = "$revision/";

Result<std::string> required_text(const Statement& row, int column) {
  auto text = row.get<std::string>(column);
  if (!text) return std::unexpected(Error::from(std::move(text.error())));
  return std::move(*text);
}

std::int64_t lenient_integer(const Statement& row, int column) { return row.get<std::int64_t>(column).value_or(0); }

// Fails unless the operation has an item under `key`.
Result<void> require_item(Connection& conn, std::string_view id, std::string_view key) {
  auto count = rurodi_db::select_once<std::int64_t>(
      conn, "SELECT COUNT(*) FROM operation_items WHERE operation_id=?1 AND key=?2", id, key);
  if (!count) return std::unexpected(std::move(count.error()));
  if (std::get<0>(count->front()) == 0) {
    return std::unexpected(refusal("operation " + std::string(id) + " has no item " + std::string(key) +
                                   "; it has to be part of the plan first"));
  }
  return {};
}

Result<void> touch_operation(Connection& conn, std::string_view id, const std::string& now) {
  auto touched = rurodi_db::execute_once(conn, "UPDATE operations SET updated_at=?2 WHERE id=?1", id, now);
  if (!touched) return std::unexpected(std::move(touched.error()));
  return {};
}

// The operation with its items and their steps, read on `conn` (three statements, no transaction).
Result<std::optional<Operation>> read_operation(Connection& conn, std::string_view id) {
  auto found = detail::select_rows(
      conn, "SELECT id, kind, owner, plan_json, status, created_at, updated_at FROM operations WHERE id=?1",
      [](const Statement& row) -> Result<Operation> {
        Operation op;
        for (auto [column, out] : {std::pair{0, &op.id}, std::pair{1, &op.kind}, std::pair{2, &op.owner},
                                   std::pair{5, &op.created_at}, std::pair{6, &op.updated_at}}) {
          auto text = required_text(row, column);
          if (!text) return std::unexpected(std::move(text.error()));
          *out = std::move(*text);
        }
        op.plan = lenient_json(lenient_text(row, 3));
        op.status =
            operations::parse_operation_status(lenient_text(row, 4).value_or("")).value_or(OperationStatus::Running);
        return op;
      },
      id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return std::nullopt;
  Operation op = std::move(found->front());

  auto items = read_items(conn, id);
  if (!items) return std::unexpected(std::move(items.error()));
  op.items = std::move(*items);
  std::unordered_map<std::string_view, std::size_t> by_key;
  for (std::size_t i = 0; i < op.items.size(); ++i) by_key.emplace(op.items[i].key, i);

  auto steps = detail::select_rows(
      conn, "SELECT key, step, outcome, detail_json, at FROM operation_steps WHERE operation_id=?1 ORDER BY at, step",
      [](const Statement& row) -> Result<std::pair<std::string, operations::OperationStep>> {
        operations::OperationStep step;
        auto key = required_text(row, 0);
        if (!key) return std::unexpected(std::move(key.error()));
        for (auto [column, out] : {std::pair{1, &step.step}, std::pair{2, &step.outcome}, std::pair{4, &step.at}}) {
          auto text = required_text(row, column);
          if (!text) return std::unexpected(std::move(text.error()));
          *out = std::move(*text);
        }
        step.detail = lenient_json(lenient_text(row, 3));
        return std::pair{std::move(*key), std::move(step)};
      },
      id);
  if (!steps) return std::unexpected(std::move(steps.error()));
  for (auto& [key, step] : *steps) {
    if (auto item = by_key.find(key); item != by_key.end()) op.items[item->second].steps.push_back(std::move(step));
  }
  return op;
}

// The item as the operation now holds it, or the error that names it missing.
Result<OperationItem> item_of(Result<std::optional<Operation>> op, std::string_view id, std::string_view key) {
  if (!op) return std::unexpected(std::move(op.error()));
  if (*op) {
    for (OperationItem& item : (*op)->items) {
      if (item.key == key) return std::move(item);
    }
  }
  return std::unexpected(refusal("no item " + std::string(key) + " in operation " + std::string(id)));
}

}  // namespace

Result<std::vector<OperationItem>> read_items(Connection& conn, std::string_view id) {
  return detail::select_rows(
      conn,
      "SELECT key, ordinal, plan_json, status, note, updated_at FROM operation_items WHERE operation_id=?1 "
      "ORDER BY ordinal",
      [](const Statement& row) -> Result<OperationItem> {
        OperationItem item;
        auto key = required_text(row, 0);
        if (!key) return std::unexpected(std::move(key.error()));
        auto updated_at = required_text(row, 5);
        if (!updated_at) return std::unexpected(std::move(updated_at.error()));
        item.key = std::move(*key);
        item.ordinal = lenient_integer(row, 1);
        item.plan = lenient_json(lenient_text(row, 2));
        item.status = operations::parse_item_status(lenient_text(row, 3).value_or("")).value_or(ItemStatus::Pending);
        item.note = lenient_text(row, 4);
        item.updated_at = std::move(*updated_at);
        return item;
      },
      id);
}

Result<void> write_operation(Connection& conn, const operations::NewOperation& op) {
  return rurodi_db::in_immediate_transaction(conn, [&](Connection& tx) -> Result<void> {
    const std::string now = rurodi_db::now();
    auto kind = rurodi_db::select_once<std::string>(tx, "SELECT kind FROM operations WHERE id=?1", op.id);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (kind->empty()) {
      auto inserted = rurodi_db::execute_once(
          tx,
          "INSERT INTO operations(id, kind, owner, plan_json, status, created_at, updated_at) "
          "VALUES(?1, ?2, ?3, ?4, 'running', ?5, ?5)",
          op.id, op.kind, op.owner, orvex_json::to_string(op.plan), now);
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    } else if (const std::string& stored = std::get<0>(kind->front()); stored != op.kind) {
      return std::unexpected(refusal("operation " + op.id + " is a " + stored +
                                     " operation; it cannot be resumed as a " + op.kind));
    }
    // A resume keeps the operation row as it is and appends only the keys it has not seen.
    auto next = rurodi_db::select_once<std::int64_t>(
        tx, "SELECT COALESCE(MAX(ordinal)+1, 0) FROM operation_items WHERE operation_id=?1", op.id);
    if (!next) return std::unexpected(std::move(next.error()));
    std::int64_t ordinal = std::get<0>(next->front());
    auto insert = tx.prepare(
        "INSERT OR IGNORE INTO operation_items(operation_id, ordinal, key, plan_json, status, note, created_at, "
        "updated_at) VALUES(?1, ?2, ?3, ?4, 'pending', NULL, ?5, ?5)");
    if (!insert) return std::unexpected(Error::from(std::move(insert.error())));
    for (const operations::NewOperationItem& item : op.items) {
      if (orvex_text::trim(item.key).empty()) return std::unexpected(refusal("every item of an operation needs a key"));
      auto inserted = insert->execute(op.id, ordinal, item.key, orvex_json::to_string(item.plan), now);
      if (!inserted) return std::unexpected(Error::from(std::move(inserted.error())));
      if (*inserted > 0) ++ordinal;
    }
    return touch_operation(tx, op.id, now);
  });
}

Result<Operation> OperationStore::begin_operation(const operations::NewOperation& op) const {
  if (orvex_text::trim(op.id).empty()) return std::unexpected(refusal("an operation needs an id"));
  if (orvex_text::trim(op.kind).empty()) return std::unexpected(refusal("an operation needs a kind"));
  return rurodi_db::on_connection(store_, [&](Connection& conn) -> Result<Operation> {
    if (auto written = write_operation(conn, op); !written) return std::unexpected(std::move(written.error()));
    // Read back on a second connection while this one is still held.
    auto stored = operation(op.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(refusal("operation " + op.id + " vanished as it was written"));
    return std::move(**stored);
  });
}

Result<OperationItem> OperationStore::record_operation_step(std::string_view id, std::string_view key,
                                                            std::string_view step, std::string_view outcome,
                                                            const orvex_json::Value& detail) const {
  if (orvex_text::trim(step).empty() || orvex_text::trim(outcome).empty()) {
    return std::unexpected(refusal("a step needs a name and an outcome"));
  }
  if (step.starts_with(kRevisionPrefix)) {
    return std::unexpected(refusal("revision checkpoints must be written with append_operation_revision"));
  }
  return rurodi_db::on_connection(store_, [&](Connection& conn) -> Result<OperationItem> {
    auto recorded = rurodi_db::in_immediate_transaction(conn, [&](Connection& tx) -> Result<void> {
      const std::string now = rurodi_db::now();
      if (auto known = require_item(tx, id, key); !known) return known;
      // Recording the same step again replaces what came of it and keeps when it first happened.
      auto inserted = rurodi_db::execute_once(
          tx,
          "INSERT INTO operation_steps(operation_id, key, step, outcome, detail_json, at) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(operation_id, key, step) DO UPDATE SET "
          "outcome=excluded.outcome, detail_json=excluded.detail_json",
          id, key, step, outcome, orvex_json::to_string(detail), now);
      if (!inserted) return std::unexpected(std::move(inserted.error()));
      auto started = rurodi_db::execute_once(
          tx,
          "UPDATE operation_items SET status=CASE WHEN status='pending' THEN 'running' ELSE status END, "
          "updated_at=?3 WHERE operation_id=?1 AND key=?2",
          id, key, now);
      if (!started) return std::unexpected(std::move(started.error()));
      return touch_operation(tx, id, now);
    });
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return operation_item(id, key);
  });
}

Result<OperationItem> OperationStore::set_operation_item(std::string_view id, std::string_view key,
                                                         ItemStatus status,
                                                         std::optional<std::string_view> note) const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) -> Result<OperationItem> {
    auto set = rurodi_db::in_immediate_transaction(conn, [&](Connection& tx) -> Result<void> {
      const std::string now = rurodi_db::now();
      if (auto known = require_item(tx, id, key); !known) return known;
      auto updated = rurodi_db::execute_once(
          tx, "UPDATE operation_items SET status=?3, note=?4, updated_at=?5 WHERE operation_id=?1 AND key=?2", id,
          key, operations::item_status_word(status), note, now);
      if (!updated) return std::unexpected(std::move(updated.error()));
      return touch_operation(tx, id, now);
    });
    if (!set) return std::unexpected(std::move(set.error()));
    return operation_item(id, key);
  });
}

Result<Operation> OperationStore::finish_operation(std::string_view id, OperationStatus status) const {
  if (status == OperationStatus::Running) {
    return std::unexpected(refusal("finishing an operation means it is no longer running"));
  }
  return rurodi_db::on_connection(store_, [&](Connection& conn) -> Result<Operation> {
    auto updated = rurodi_db::execute_once(conn, "UPDATE operations SET status=?2, updated_at=?3 WHERE id=?1", id,
                                           operations::operation_status_word(status), rurodi_db::now());
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (*updated == 0) return std::unexpected(refusal("no operation " + std::string(id)));
    auto closed = read_operation(conn, id);
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (!*closed) return std::unexpected(refusal("operation " + std::string(id) + " vanished as it was closed"));
    return std::move(**closed);
  });
}

Result<std::optional<Operation>> OperationStore::operation(std::string_view id) const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) { return read_operation(conn, id); });
}

Result<OperationItem> OperationStore::operation_item(std::string_view id, std::string_view key) const {
  return item_of(operation(id), id, key);
}

Result<std::vector<Operation>> OperationStore::list_operations(std::optional<std::string_view> kind,
                                                               std::size_t limit) const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) -> Result<std::vector<Operation>> {
    auto ids = rurodi_db::select_once<std::string>(
        conn, "SELECT id FROM operations WHERE (?1 IS NULL OR kind=?1) ORDER BY created_at DESC, id DESC LIMIT ?2",
        kind, detail::sql_limit(limit));
    if (!ids) return std::unexpected(std::move(ids.error()));
    std::vector<Operation> listed;
    listed.reserve(ids->size());
    for (auto& [id] : *ids) {
      auto op = read_operation(conn, id);
      if (!op) return std::unexpected(std::move(op.error()));
      if (!*op) return std::unexpected(refusal("operation " + id + " vanished mid-listing"));
      listed.push_back(std::move(**op));
    }
    return listed;
  });
}

}  // namespace rurodi_ledger::operation_store
