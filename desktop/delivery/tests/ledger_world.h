// A fake delivery host over a real task database, with messages stored straight into it and
// ledger rows and event columns written with the sqlite3 shell at chosen times, for the tests of
// the reading side (lifecycle, metrics, mailbox).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_delivery::testing {

using namespace std::chrono_literals;

// The fake host's clock starts here; the store stamps with it.
inline const orvex_clock::WallTime kStart{std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)};

// The stamp `offset` after the start, as the store writes stamps.
inline std::string at(std::chrono::milliseconds offset) {
  return orvex_clock::utc_fraction_text(kStart + offset, "+00:00");
}

// A running agent whose package instance serves its window.
inline const orvex_agents::Instance kFox{
    .name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w1"};

// One ledger row to write.
struct Row {
  std::string_view stage;
  std::chrono::milliseconds at = 0ms;
  std::string_view disposition = "recorded";
  std::optional<std::string_view> handler{};
  std::optional<std::string_view> run{};
  std::optional<std::string_view> window{};
  std::optional<std::string_view> note{};
};

// A JSON value in its written form, for readable comparisons.
inline std::string text(const orvex_json::Value& value) { return orvex_json::to_string(value); }
// The written form of JSON text (normalising spacing).
inline std::string json_text(std::string_view json) {
  auto read = orvex_json::read(json);
  if (!read) throw std::invalid_argument("not JSON: " + std::string(json));
  return orvex_json::to_string(*read);
}

// The member's written form, "(absent)" when the value has none.
inline std::string member(const orvex_json::Value& value, std::string_view key) {
  const orvex_json::Value* found = value.find(key);
  return found == nullptr ? "(absent)" : text(*found);
}

// The "kind" of each finding of a "breaches" list, as a written list.
inline std::string breach_kinds(const orvex_json::Value& breaches) {
  orvex_json::Array kinds;
  for (const orvex_json::Value& found : breaches.as_array()) kinds.push_back(*found.find("kind"));
  return text(orvex_json::Value(std::move(kinds)));
}

// The answer of a view that must succeed.
inline orvex_json::Value answered(std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> answer) {
  if (!answer) throw std::runtime_error("the view failed: " + answer.error().debug_string());
  return *std::move(answer);
}

struct LedgerWorld {
  orvex_testing::TempDir dir;
  std::filesystem::path db = dir.path() / "tasks.db";
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(db);

  // Stores a message stamped at the host clock's now; answers its id.
  std::string put(std::string sender, std::string recipient, std::string body = "look at the build",
                  std::string workspace = "ws1") const {
    rurodi_inbox::inbox::NewInboxEvent event;
    event.kind = "message";
    event.workspace_id = std::move(workspace);
    event.sender = std::move(sender);
    event.recipient = std::move(recipient);
    event.body = std::move(body);
    auto posted = rurodi_inbox::store::inbox::InboxStore(store->db()).post_inbox_event_recorded(event, {});
    if (!posted) throw std::runtime_error("cannot store the event: " + posted.error().to_string());
    return posted->event.id;
  }

  void sql(const std::string& statements) const { orvex_testing::sqlite3_run(db, statements); }

  // Appends the rows to the event's ledger, in order.
  void ledger(std::string_view id, const std::vector<Row>& rows) const {
    std::string statements;
    for (const Row& row : rows) {
      statements += fmt::format(
          "INSERT INTO inbox_deliveries (event_id, at, stage, disposition, handler, handler_run, window_id, note) "
          "VALUES ({}, {}, {}, {}, {}, {}, {}, {});\n",
          quoted(id), quoted(at(row.at)), quoted(row.stage), quoted(row.disposition), quoted(row.handler),
          quoted(row.run), quoted(row.window), quoted(row.note));
    }
    sql(statements);
  }

  // Rewrites one column of the event.
  void set(std::string_view id, std::string_view column, std::optional<std::string_view> value) const {
    sql(fmt::format("UPDATE inbox_events SET {} = {} WHERE id = {};", column, quoted(value), quoted(id)));
  }

  // Moves the event to `state`, last updated `updated` after the start.
  void move(std::string_view id, std::string_view state, std::chrono::milliseconds updated = 0ms) const {
    set(id, "state", state);
    set(id, "updated_at", at(updated));
  }

  static std::string quoted(std::optional<std::string_view> value) {
    if (!value) return "NULL";
    std::string out = "'";
    for (const char c : *value) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
};

}  // namespace orvex_delivery::testing
