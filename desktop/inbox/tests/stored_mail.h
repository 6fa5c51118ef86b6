// A fake inbox host over a real task database, with mail put straight into the store (no posting
// logic in between) for the reading side's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/read.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_inbox::testing {

using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::NewInboxEvent;

// A message of the given parties, in the given workspace.
inline NewInboxEvent mail(std::string workspace, std::string sender, std::string recipient, std::string body = {}) {
  NewInboxEvent event;
  event.kind = "message";
  event.workspace_id = std::move(workspace);
  event.sender = std::move(sender);
  event.recipient = std::move(recipient);
  event.body = std::move(body);
  return event;
}

struct StoredMail {
  orvex_testing::TempDir dir;
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(db());

  std::filesystem::path db() const { return dir.path() / "tasks.db"; }

  // Stores the event as the store's post does, stamped with the host's clock.
  InboxEvent put(const NewInboxEvent& event) const {
    auto posted = rurodi_inbox::store::inbox::InboxStore(store->db()).post_inbox_event_recorded(event, {});
    if (!posted) throw std::runtime_error("cannot store the event: " + posted.error().to_string());
    return posted->event;
  }
  // Rewrites a stored column of the event, as an older program or a hand edit would have left it.
  void set_column(std::string_view id, std::string_view column, std::string_view value) const {
    orvex_testing::sqlite3_run(db(), "UPDATE inbox_events SET " + std::string(column) + " = '" + std::string(value) +
                                         "' WHERE id = '" + std::string(id) + "';");
  }
};

inline orvex_json::Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  if (!v) throw std::runtime_error("bad JSON in a test: " + std::string(text));
  return std::move(*v);
}

}  // namespace orvex_inbox::testing
