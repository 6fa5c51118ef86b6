// How the inbox, delivery-ledger and thread-budget stores reach the task database: one operation,
// `connection`, that lends a pooled connection. `rurodi_db::Store` is the real source; a test may
// put another in its place.
//
//   rurodi_inbox::store::inbox::InboxStore inbox(db);          // db: a rurodi_db::Store
//   rurodi_inbox::store::inbox::InboxStore inbox(std::make_shared<MyAccess>(...));
//
// Every store operation takes its own connection for its own work and gives it back before it
// returns; none keeps one across calls.
#pragma once

#include <memory>
#include <utility>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-db/store.h"

namespace rurodi_inbox {

class StoreAccess {
 public:
  virtual ~StoreAccess() = default;
  // A pooled connection, or the pool's error (exhaustion, a failed open).
  virtual rurodi_db::Result<rurodi_db::pool::Pooled> connection() const = 0;
};

// The task database as a StoreAccess: `rurodi_db::Store::connection`.
class DbAccess final : public StoreAccess {
 public:
  explicit DbAccess(rurodi_db::Store store) : store_(std::move(store)) {}
  rurodi_db::Result<rurodi_db::pool::Pooled> connection() const override { return store_.connection(); }
  const rurodi_db::Store& store() const noexcept { return store_; }

 private:
  rurodi_db::Store store_;
};

// The shared handle the stores keep: copies of a store share one access.
using SharedAccess = std::shared_ptr<const StoreAccess>;

inline SharedAccess access_of(rurodi_db::Store store) { return std::make_shared<const DbAccess>(std::move(store)); }

// Work on a connection of its own, optionally inside one BEGIN IMMEDIATE … COMMIT.
using rurodi_db::in_transaction;
using rurodi_db::on_connection;

}  // namespace rurodi_inbox
