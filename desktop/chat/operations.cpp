#include "desktop/chat/operations.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat/core.h"
#include "desktop/wm-types/args.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat::operations {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;
namespace args = orvex_wm_types::args::op;
namespace ledger = rurodi_ledger::operations;

using StoreHandle = std::shared_ptr<rurodi::store::Store>;

template <class T>
std::expected<T, ApiError> decode(Value value) {
  return orvex_wm_types::error::parse<T>(orvex_wm_types::error::optional(std::move(value)));
}

bool owned_by(const Caller& caller, const ledger::Operation& op) {
  return !owner_bound(caller) || op.owner == caller.address();
}

// The operation the caller names, when it exists and the caller may reach it: none otherwise, so
// that an operation of someone else's answers as one that does not exist.
std::expected<std::optional<ledger::Operation>, ApiError> reached(const rurodi::store::Store& store,
                                                                  const Caller& caller, std::string_view id) {
  auto op = store.operation(id);
  if (!op) return std::unexpected(failed(op.error()));
  if (*op && !owned_by(caller, **op)) return std::nullopt;
  return std::move(*op);
}

// An item the plan does not hold, or of an operation there is none of: the caller named it.
ApiError no_item(std::string_view id, std::string_view key) {
  return ApiError(code::not_found, "operation " + std::string(id) + " has no item " + std::string(key) +
                                       "; it has to be part of the plan first");
}

// Fails with `no_item` unless the caller reaches the operation and its plan holds the item.
std::expected<void, ApiError> require_item(const rurodi::store::Store& store, const Caller& caller, std::string_view id,
                                           std::string_view key) {
  auto op = reached(store, caller, id);
  if (!op) return std::unexpected(std::move(op.error()));
  if (!*op || std::ranges::none_of((*op)->items, [&](const ledger::OperationItem& item) { return item.key == key; })) {
    return std::unexpected(no_item(id, key));
  }
  return {};
}

Answer item_answer(rurodi_db::Result<ledger::OperationItem> item) {
  if (!item) return std::unexpected(failed(item.error()));
  return item_value(*item);
}

Answer operation_answer(rurodi_db::Result<ledger::Operation> op) {
  if (!op) return std::unexpected(failed(op.error()));
  return value(*op);
}

// Up to `limit` operations the caller reaches, newest first. A caller bound to its own
// operations reads on past those of others until it has `limit` of its own or the list ends.
rurodi_db::Result<std::vector<ledger::Operation>> reachable(const rurodi::store::Store& store, const Caller& caller,
                                                            std::optional<std::string_view> kind, std::size_t limit) {
  if (!owner_bound(caller) || limit == 0) return store.list_operations(kind, limit);
  for (std::size_t read = limit;; read *= 2) {
    auto listed = store.list_operations(kind, read);
    if (!listed) return listed;
    const bool exhausted = listed->size() < read;
    std::erase_if(*listed, [&](const ledger::Operation& op) { return !owned_by(caller, op); });
    if (listed->size() >= limit || exhausted) {
      if (listed->size() > limit) listed->resize(limit);
      return listed;
    }
  }
}

}  // namespace

ApiError failed(const rurodi_db::Error& error) { return ApiError(code::internal, error.message); }

Value value(const ledger::Operation& op) {
  Value out = orvex_json::to_value(op);
  Object& fields = out.as_object();
  fields.push_back("done", op.done());
  fields.push_back("failed", op.failed());
  fields.push_back("remaining", op.remaining());
  return out;
}

Value item_value(const ledger::OperationItem& item) { return orvex_json::to_value(item); }

bool owner_bound(const Caller& caller) {
  return caller.holds<Caller::Package>() || caller.holds<Caller::Agent>();
}

Answer begin(core::ChatCore& core, const Caller& caller, Value arguments) {
  auto decoded = decode<args::BeginArgs>(std::move(arguments));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  const std::string owner = caller.address();
  if (owner_bound(caller)) {
    auto existing = (*store)->operation(decoded->id);
    if (!existing) return std::unexpected(failed(existing.error()));
    if (*existing && (*existing)->owner != owner) {
      return std::unexpected(ApiError(code::internal, "operation " + decoded->id +
                                                          " belongs to another caller; it cannot be resumed by " +
                                                          owner));
    }
  }
  ledger::NewOperation op;
  op.id = std::move(decoded->id);
  op.kind = std::move(decoded->kind);
  op.owner = owner;
  op.plan = std::move(decoded->plan);
  op.items.reserve(decoded->items.size());
  for (args::BeginItem& item : decoded->items) op.items.push_back({std::move(item.key), std::move(item.plan)});
  return operation_answer((*store)->begin_operation(op));
}

Answer step(core::ChatCore& core, const Caller& caller, Value arguments) {
  auto decoded = decode<args::StepArgs>(std::move(arguments));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (orvex_text::trim(decoded->step).empty() || orvex_text::trim(decoded->outcome).empty()) {
    return std::unexpected(ApiError(code::invalid_args, "a step needs a name and an outcome"));
  }
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto item = require_item(**store, caller, decoded->id, decoded->key); !item) {
    return std::unexpected(std::move(item.error()));
  }
  return item_answer(
      (*store)->record_operation_step(decoded->id, decoded->key, decoded->step, decoded->outcome, decoded->detail));
}

Answer mark(core::ChatCore& core, const Caller& caller, Value arguments) {
  auto decoded = decode<args::MarkArgs>(std::move(arguments));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::optional<ledger::ItemStatus> status = ledger::parse_item_status(decoded->status);
  if (!status) {
    return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(decoded->status) +
                                                            " is not an item status (pending, running, waiting, "
                                                            "done, failed)"));
  }
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto item = require_item(**store, caller, decoded->id, decoded->key); !item) {
    return std::unexpected(std::move(item.error()));
  }
  const std::optional<std::string_view> note =
      decoded->note ? std::optional<std::string_view>(*decoded->note) : std::nullopt;
  return item_answer((*store)->set_operation_item(decoded->id, decoded->key, *status, note));
}

Answer get(core::ChatCore& core, const Caller& caller, Value arguments) {
  auto decoded = decode<args::IdArgs>(std::move(arguments));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  auto op = (*store)->operation(decoded->id);
  if (!op) return std::unexpected(failed(op.error()));
  if (!*op || !owned_by(caller, **op)) return Value();
  return value(**op);
}

Answer list(core::ChatCore& core, const Caller& caller, Value arguments) {
  auto decoded = decode<args::ListArgs>(std::move(arguments));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::size_t limit =
      decoded->limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*decoded->limit, kMaxListLimit))
                     : kDefaultListLimit;
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  const std::optional<std::string_view> kind =
      decoded->kind ? std::optional<std::string_view>(*decoded->kind) : std::nullopt;
  auto ops = reachable(**store, caller, kind, limit);
  if (!ops) return std::unexpected(failed(ops.error()));
  Array values;
  values.reserve(ops->size());
  for (const ledger::Operation& op : *ops) values.push_back(value(op));
  return Value(Object{{"operations", std::move(values)}});
}

Answer finish(core::ChatCore& core, const Caller& caller, Value arguments) {
  auto decoded = decode<args::FinishArgs>(std::move(arguments));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  ledger::OperationStatus status = ledger::OperationStatus::Completed;
  if (decoded->status && *decoded->status != "completed") {
    if (*decoded->status != "abandoned") {
      return std::unexpected(ApiError(code::invalid_args, "an operation is finished as completed or abandoned, not " +
                                                              orvex_json::quoted(*decoded->status)));
    }
    status = ledger::OperationStatus::Abandoned;
  }
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  auto op = reached(**store, caller, decoded->id);
  if (!op) return std::unexpected(std::move(op.error()));
  if (!*op) return std::unexpected(ApiError(code::not_found, "no operation " + decoded->id));
  return operation_answer((*store)->finish_operation(decoded->id, status));
}

Value context_block(core::ChatCore& core) {
  Array block;
  auto store = core.tasks();
  if (!store) return block;
  auto ops = (*store)->list_operations(std::nullopt, kContextOperations);
  if (!ops) return block;
  for (const ledger::Operation& op : *ops) {
    if (op.status != ledger::OperationStatus::Running) continue;
    Array unfinished;
    for (const ledger::OperationItem& item : op.items) {
      if (item.status == ledger::ItemStatus::Pending || item.status == ledger::ItemStatus::Running ||
          item.status == ledger::ItemStatus::Waiting) {
        unfinished.push_back(item.key);
      }
    }
    Object entry;
    entry.push_back("id", op.id);
    entry.push_back("kind", op.kind);
    entry.push_back("done", op.done());
    entry.push_back("failed", op.failed());
    entry.push_back("remaining", op.remaining());
    entry.push_back("unfinished", std::move(unfinished));
    block.push_back(std::move(entry));
  }
  return block;
}

}  // namespace orvex_chat::operations
