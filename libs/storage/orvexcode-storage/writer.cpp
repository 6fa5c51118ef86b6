#include "libs/storage/orvexcode-storage/writer.h"

#include <string>

namespace orvexcode_conversation::writer {

orvex_engine::Task<orvexcode_storage::json::Result<WriterLease>> acquire(orvexcode_storage::json::JsonStorage store,
                                                                        std::string writer, std::string profile) {
  auto lease = co_await store.try_operation_lease({"session_writer", std::move(writer), std::move(profile)});
  if (!lease) co_return std::unexpected(std::move(lease.error()));
  co_return WriterLease(std::move(*lease));
}

}  // namespace orvexcode_conversation::writer
