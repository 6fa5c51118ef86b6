#include "libs/execution/rurodi-task-store/records.h"

#include <string>
#include <utility>

#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/text/white_space.h"

namespace rurodi_task_store::store::records {

using orvex_sqlite::Statement;
using rurodi_db::Error;
using rurodi_db::Result;

Result<orvex_hash::Uuid> root_task_id(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& task_id) {
  auto root = rurodi_db::lift(conn.row_cached(
      "WITH RECURSIVE ancestors(id, parent_id) AS ("
      "SELECT id, parent_id FROM tasks WHERE id=?1 "
      "UNION ALL "
      "SELECT tasks.id, tasks.parent_id FROM tasks JOIN ancestors ON tasks.id=ancestors.parent_id) "
      "SELECT id FROM ancestors WHERE parent_id IS NULL LIMIT 1",
      [](const Statement& row) { return row.get<std::string>(0); }, task_id.to_string()));
  if (!root) return std::unexpected(std::move(root.error()));
  auto id = orvex_hash::Uuid::parse(*root);
  if (!id) return std::unexpected(Error::text(std::move(id.error())));
  return *id;
}

Result<orvex_hash::Uuid> insert_note(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& owner_task_id,
                                     const rurodi_model::model::TaskNoteInput& note,
                                     std::optional<std::string_view> source_call_id,
                                     std::optional<std::uint32_t> source_index) {
  const std::string_view kind = orvex_text::trim(note.kind);
  const std::string_view content = orvex_text::trim(note.content);
  if (kind.empty()) return std::unexpected(Error::text("task note kind must not be empty"));
  if (content.empty()) return std::unexpected(Error::text("task note content must not be empty"));

  const orvex_hash::Uuid id = orvex_hash::Uuid::new_v4();
  auto root = root_task_id(conn, owner_task_id);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string now = rurodi_db::now();
  // No conflict clause: a second note of the owner with the same source call and index is refused
  // by the table's unique rule.
  auto inserted = rurodi_db::lift(conn.exec_cached(
      "INSERT INTO task_notes(id, root_task_id, owner_task_id, kind, content, scope, source_call_id, source_index, "
      "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      id.to_string(), root->to_string(), owner_task_id.to_string(), kind, content,
      rurodi_model::model::to_text(note.scope), source_call_id, source_index, now, now));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return id;
}

}  // namespace rurodi_task_store::store::records
