// The single-writer claim of a conversation profile: one lease per writing application and
// profile, so that two programs never append to the same records at once.
#pragma once

#include <memory>
#include <string>

#include "libs/platform/engine/task.h"
#include "libs/storage/orvexcode-storage/json.h"
#include "libs/storage/orvexcode-storage/transaction.h"

namespace orvexcode_conversation::writer {

// The held claim; dropping the last copy releases the lock.
class WriterLease {
 public:
  explicit WriterLease(orvexcode_storage::transaction::OperationLease lease)
      : lease_(std::make_shared<orvexcode_storage::transaction::OperationLease>(std::move(lease))) {}

 private:
  std::shared_ptr<orvexcode_storage::transaction::OperationLease> lease_;
};

// The lease of the key ["session_writer", `writer`, `profile`] in `store`: the key's document path
// with the extension "running.lock", locked exclusively without waiting (`Contended` while another
// holder has it).
orvex_engine::Task<orvexcode_storage::json::Result<WriterLease>> acquire(orvexcode_storage::json::JsonStorage store,
                                                                        std::string writer, std::string profile);

}  // namespace orvexcode_conversation::writer
