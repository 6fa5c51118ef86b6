// The inbox schema on real files: what a fresh database gets, how files written before replies,
// reply expectations and threads existed are brought up to date, and that opening again changes
// nothing.
#include "libs/execution/rurodi-inbox/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_inbox::schema {
namespace {

namespace fs = std::filesystem;

class InboxSchema : public ::testing::Test {
 protected:
  rurodi_db::Store open() {
    auto opened = rurodi_db::Store::open_with(db_.string(), {&inbox()});
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }
  std::string query(std::string_view sql) { return orvex_testing::sqlite3_run(db_, std::string(sql) + "\n"); }
  // Every object and every row, in one text.
  std::string everything() { return query(".dump"); }

  orvex_testing::TempDir dir_{"rurodi-inbox-schema"};
  fs::path db_ = dir_.path() / "tasks.sqlite";
};

// The standard column list as the shell lists names, one a line.
std::string standard_columns() {
  std::string out;
  std::string_view rest = store::inbox::kEventColumns;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    out += rest.substr(0, comma);
    out += '\n';
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return out;
}

TEST_F(InboxSchema, AFreshDatabaseGetsEveryTableAndIndexOnce) {
  open();
  EXPECT_EQ(query("SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid;"),
            "table|inbox_events\n"
            "index|inbox_events_dedupe_scoped\n"
            "index|inbox_events_waiting\n"
            "index|inbox_events_sweep\n"
            "index|inbox_events_lease\n"
            "index|inbox_events_sender\n"
            "index|inbox_events_created\n"
            "index|inbox_events_recipient_listing\n"
            "index|inbox_events_recipient_kinds\n"
            "table|inbox_deliveries\n"
            "index|inbox_deliveries_event\n"
            "index|inbox_events_thread_root\n"
            "table|inbox_thread_extensions\n"
            "table|inbox_event_counts\n"
            "trigger|inbox_event_counts_insert\n"
            "trigger|inbox_event_counts_delete\n"
            "trigger|inbox_event_counts_update\n"
            "index|inbox_events_workspace_listing\n");
  EXPECT_EQ(query("SELECT name FROM pragma_table_info('inbox_events') ORDER BY cid;"), standard_columns());
  EXPECT_EQ(query("SELECT name FROM pragma_table_info('inbox_deliveries') ORDER BY cid;"),
            "seq\nevent_id\nat\nstage\ndisposition\nhandler\nhandler_run\nwindow_id\nworkspace_id\nattempt\n"
            "waited_ms\nnote\n");
  EXPECT_EQ(query("SELECT name FROM pragma_table_info('inbox_thread_extensions') ORDER BY cid;"),
            "thread_root\nextended\ngrants\nupdated_at\n");
  const std::string schema = query(".schema");
  open();
  EXPECT_EQ(query(".schema"), schema);
}

TEST_F(InboxSchema, TheDedupeIndexHoldsOneKeyPerWorkspace) {
  open();
  const std::string insert =
      "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, available_at, created_at, "
      "updated_at, dedupe_key) VALUES ";
  auto row = [](std::string_view id, std::string_view workspace, std::string_view key) {
    return "('" + std::string(id) + "', 'k', '" + std::string(workspace) + "', 'a', 'b', '', 'pending', 't', 't', 't', " +
           std::string(key) + ");";
  };
  query(insert + row("1", "w1", "'key'"));
  query(insert + row("2", "w2", "'key'"));
  query(insert + row("3", "w1", "NULL"));
  query(insert + row("4", "w1", "NULL"));
  EXPECT_THROW(query(insert + row("5", "w1", "'key'")), std::runtime_error);
  EXPECT_EQ(query("SELECT count(*) FROM inbox_events;"), "4\n");
}

TEST_F(InboxSchema, OlderFilesGainTheMissingColumnsAndKeepTheirRows) {
  // Files as older versions left them: without the three later columns, or with only some, and
  // with the dedupe index that held keys across workspaces.
  struct Case {
    std::string_view name;
    std::string_view later_columns;  // those the old table already had, at its end
    std::string_view added;          // what the migration adds, in order
  };
  const Case cases[] = {
      {"before replies", "", "reply_to\nexpect_reply\nthread_root\n"},
      {"with replies", ", reply_to TEXT", "expect_reply\nthread_root\n"},
      {"with reply expectations", ", reply_to TEXT, expect_reply INTEGER", "thread_root\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string_view suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + std::string(suffix));
    query(
        "CREATE TABLE inbox_events (id TEXT PRIMARY KEY, kind TEXT NOT NULL, workspace_id TEXT NOT NULL, "
        "sender TEXT NOT NULL, recipient TEXT NOT NULL, subject TEXT, body TEXT NOT NULL, "
        "payload_json TEXT NOT NULL DEFAULT '{}', state TEXT NOT NULL, owner TEXT, lease_expires_at TEXT, "
        "attempts INTEGER NOT NULL DEFAULT 0, available_at TEXT NOT NULL, outcome TEXT, reason TEXT, "
        "dedupe_key TEXT, hops INTEGER NOT NULL DEFAULT 8, wake INTEGER NOT NULL DEFAULT 0, "
        "created_at TEXT NOT NULL, updated_at TEXT NOT NULL" +
        std::string(c.later_columns) +
        ");"
        "CREATE UNIQUE INDEX inbox_events_dedupe ON inbox_events(dedupe_key) WHERE dedupe_key IS NOT NULL;"
        "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, available_at, "
        "created_at, updated_at, dedupe_key) VALUES ('old', 'message', 'w1', 'a', 'b', 'kept', 'pending', "
        "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'k');");
    const std::string before = query("SELECT name FROM pragma_table_info('inbox_events') ORDER BY cid;");

    rurodi_db::Store store = open();
    EXPECT_EQ(query("SELECT name FROM pragma_table_info('inbox_events') ORDER BY cid;"), before + std::string(c.added));
    EXPECT_EQ(query("SELECT name FROM sqlite_schema WHERE name IN ('inbox_events_dedupe', "
                    "'inbox_events_dedupe_scoped', 'inbox_events_thread_root', 'inbox_thread_extensions', "
                    "'inbox_deliveries', 'inbox_events_recipient_listing', 'inbox_events_recipient_kinds') "
                    "ORDER BY name;"),
              "inbox_deliveries\ninbox_events_dedupe_scoped\ninbox_events_recipient_kinds\n"
              "inbox_events_recipient_listing\ninbox_events_thread_root\ninbox_thread_extensions\n");

    // The old row reads as an event that is its own thread's root.
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    auto old = store::inbox::event_by_id(conn->conn(), "old");
    ASSERT_TRUE(old) << old.error().message;
    ASSERT_TRUE(*old);
    EXPECT_EQ((*old)->body, "kept");
    EXPECT_EQ((*old)->reply_to, std::nullopt);
    EXPECT_EQ((*old)->expect_reply, std::nullopt);
    EXPECT_EQ((*old)->thread_root, std::nullopt);
    EXPECT_EQ(store::inbox_threads::thread_root_of(conn->conn(), "old").value(), "old");

    const std::string migrated = everything();
    open();
    EXPECT_EQ(everything(), migrated);
  }
}

// A file written before the counts were kept gets them from the events it holds, in the same
// groups the triggers keep them in afterwards; opening it again changes nothing.
TEST_F(InboxSchema, AFileWrittenBeforeCountsWereKeptGetsThemFromItsEvents) {
  open();
  query(
      "DROP TRIGGER inbox_event_counts_insert; DROP TRIGGER inbox_event_counts_delete; "
      "DROP TRIGGER inbox_event_counts_update; DROP TABLE inbox_event_counts; "
      "DROP INDEX inbox_events_workspace_listing;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, available_at, created_at, "
      "updated_at, wake) SELECT 'e' || i, CASE WHEN i % 2 = 0 THEN 'message' ELSE 'notice' END, "
      "'w' || (i % 3), 'a', 'r' || (i % 4), '', CASE WHEN i % 5 = 0 THEN 'done' ELSE 'pending' END, 't', 't', 't', "
      "i % 7 = 0 FROM n;");
  open();
  const std::string counts =
      "SELECT recipient, state, kind, workspace_id, sender, wake, n FROM inbox_event_counts WHERE n > 0 ORDER BY 1, 2, 3, "
      "4, 5, 6;";
  const std::string from_events =
      "SELECT recipient, state, kind, workspace_id, sender, wake, COUNT(*) FROM inbox_events GROUP BY 1, 2, 3, 4, 5, 6 "
      "ORDER BY 1, 2, 3, 4, 5, 6;";
  EXPECT_EQ(query(counts), query(from_events));
  EXPECT_EQ(query("SELECT SUM(n) FROM inbox_event_counts;"), "40\n");
  query("UPDATE inbox_events SET state = 'claimed' WHERE id = 'e1'; DELETE FROM inbox_events WHERE id = 'e2';");
  EXPECT_EQ(query(counts), query(from_events));

  const std::string migrated = everything();
  open();
  EXPECT_EQ(everything(), migrated);
}

// How SQLite plans the listings of one recipient, asked through the SQLite layer on the store's
// own statements: a page of one state is read from the listing index in its order (no sort), and
// the count of a recipient's open work in one workspace from the kinds index alone.
TEST_F(InboxSchema, OneRecipientsListingsAreServedByTheRecipientIndexes) {
  using rurodi_inbox::inbox::InboxQuery;
  using rurodi_inbox::inbox::InboxState;
  const auto of = [](std::string recipient, std::optional<std::string> workspace) {
    InboxQuery query;
    query.recipient = std::move(recipient);
    query.workspace_id = std::move(workspace);
    return query;
  };
  const store::inbox::Filter one_state = store::inbox::filter_sql(of("system", std::nullopt), {InboxState::Pending});
  const store::inbox::Filter open_in_workspace = store::inbox::filter_sql(
      of("system", "w1"), {InboxState::Pending, InboxState::Claimed, InboxState::Deferred});
  struct Case {
    std::string_view name;
    const store::inbox::Filter& filter;
    std::string sql;
    std::string plan;  // the plan's detail lines
  } cases[] = {
      {"a page of one state", one_state, store::inbox::listing_sql(one_state, " LIMIT 50 OFFSET 0"),
       "SEARCH inbox_events USING INDEX inbox_events_recipient_listing (recipient=? AND state=?)\n"},
      {"the count of the open work in one workspace", open_in_workspace, store::inbox::count_sql(open_in_workspace),
       "SEARCH inbox_event_counts USING PRIMARY KEY (recipient=? AND state=?)\n"},
  };
  rurodi_db::Store store = open();
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = conn->conn().prepare("EXPLAIN QUERY PLAN " + c.sql);
    ASSERT_TRUE(plan) << plan.error().message;
    for (std::size_t i = 0; i < c.filter.values.size(); ++i) {
      ASSERT_TRUE(plan->bind(static_cast<int>(i + 1), c.filter.values[i]));
    }
    std::string details;
    for (;;) {
      auto row = plan->step();
      ASSERT_TRUE(row) << row.error().message;
      if (!*row) break;
      details += plan->get<std::string>(3).value() + "\n";
    }
    EXPECT_EQ(details, c.plan) << c.sql;
  }
}

}  // namespace
}  // namespace rurodi_inbox::schema
