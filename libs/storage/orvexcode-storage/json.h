// Small JSON documents kept under one root folder, addressed by keys (ordered lists of text
// segments). In verified mode every read and write goes through the verified file access (no
// symbolic links, no hard-linked files, owner-only permissions); in plain mode through ordinary
// path calls. A private call is always served in verified mode. Every file operation runs as one
// task on the engine's blocking pool; the operations here await it. A store holds no open files
// and no cache between calls and may be used from several tasks at once. It is opened by its first
// operation (of the store or a copy), which first sweeps the leftovers below the root (see
// `sweep_leftovers`): a killed writer's temporary can hold a whole private document.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/json.h"
#include "libs/storage/orvexcode-storage/error.h"
#include "libs/storage/orvexcode-storage/files.h"
#include "libs/storage/orvexcode-storage/transaction.h"

namespace orvexcode_storage::json {

using error::StorageError;
using transaction::OperationLease;

// A document's address: at least one segment, none empty, "." or "..", none holding "/" or "\".
using Key = std::vector<std::string>;

template <class T>
using Result = std::expected<T, StorageError>;

class JsonStorage {
 public:
  // The largest private value, in bytes of its indented JSON.
  static constexpr std::size_t kPrivateLimit = 8192;
  // How old a crash's temporary must be before `sweep_leftovers` removes it: no install takes
  // that long, so one this old has no writer left.
  static constexpr std::chrono::hours kLeftoverAge{24};
  static constexpr std::string_view kLogTarget = "orvexcode_storage::recovery::adapter";

  // A store of the documents below `root`; `clock` names temporaries and dates leftovers, `files`
  // serves every file call (the system's when none).
  JsonStorage(std::filesystem::path root, bool verified, std::shared_ptr<const orvex_clock::Clock> clock,
              std::shared_ptr<files::Files> files = nullptr);

  const std::filesystem::path& root() const { return root_; }
  bool verified() const { return verified_; }

  // The document path of `key`: the root joined with every segment, the last one's extension set
  // to "json". No file is touched.
  Result<std::filesystem::path> key_to_path(std::span<const std::string> key) const;

  // The document's bytes, none when it (or a folder on its way) does not exist. A document larger
  // than `bound` bytes, or growing past it while read, is "LegacySessionTooLarge"; a private read
  // demands mode 0600 and a single link ("PrivateStateUnsafe").
  orvex_engine::Task<Result<std::optional<std::string>>> read_bounded_with_policy(Key key, std::uint64_t bound,
                                                                                  bool private_policy) const;

  // Replaces the document with exactly `bytes`, atomically: a reader sees the old document or
  // the whole new one.
  orvex_engine::Task<Result<void>> install_document_with_policy(Key key, std::string bytes, bool private_policy) const;

  // The key's operation lease ("<stem>.running.lock" beside its document), taken without waiting:
  // `Contended` while someone else holds it.
  orvex_engine::Task<Result<OperationLease>> try_operation_lease(Key key) const;

  // A private value as indented JSON of at most 8192 bytes ("PrivateStateTooLarge"). The value
  // is encoded at the call, so it need not outlive it.
  template <class T>
  orvex_engine::Task<Result<void>> write_private_json(Key key, const T& value) const {
    return write_private_text(std::move(key), orvex_json::to_pretty_string(orvex_json::to_value(value)));
  }
  // A private value written by `write_private_json`; none when there is none.
  template <class T>
  orvex_engine::Task<Result<std::optional<T>>> read_private_json(Key key) const;

  // Removes what installs interrupted by a crash left behind: regular files with a single link,
  // anywhere below the root, named exactly as a temporary ("<stem>.msg_<ulid>.tmp" or
  // ".msg_<ulid>.tmp") whose identifier is more than `kLeftoverAge` older than the clock, or that
  // were last changed before this process started (`orvex_fs::leftovers_changed_before`: a
  // temporary changed since may be another writer's install in flight). Documents, lock files and
  // anything else are never touched; folders are walked as the verified access walks them, never
  // through a link. The store's first operation runs it unless this already has; it fails no
  // operation (a failure is logged). Answers how many went; a missing root has none.
  orvex_engine::Task<Result<std::size_t>> sweep_leftovers() const;

 private:
  orvex_engine::Task<Result<void>> write_private_text(Key key, std::string bytes) const;

  // Whether the store has been opened: shared by the store and its copies.
  struct Opening;
  // The sweep at open, run by the blocking work of every operation before its own: the first one
  // sweeps, the others wait for it to end, later ones find it done.
  static void open_once(files::Files& files, const std::filesystem::path& root, orvex_clock::WallTime before,
                        Opening& opening);

  // Runs `work` on the blocking pool; a failure of the blocking task itself becomes `Task`.
  template <class R, class F>
  static orvex_engine::Task<Result<R>> on_pool(F work);

  std::filesystem::path root_;
  bool verified_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::shared_ptr<files::Files> files_;
  std::shared_ptr<Opening> opening_;
};

template <class R, class F>
orvex_engine::Task<Result<R>> JsonStorage::on_pool(F work) {
  std::string failure;
  try {
    co_return co_await orvex_engine::blocking(std::move(work));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return std::unexpected(StorageError(StorageError::Task{std::move(failure)}));
}

template <class T>
orvex_engine::Task<Result<std::optional<T>>> JsonStorage::read_private_json(Key key) const {
  auto bytes = co_await read_bounded_with_policy(std::move(key), kPrivateLimit, true);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  if (!*bytes) co_return std::optional<T>();
  auto decoded = orvex_json::from_text<T>(**bytes);
  if (!decoded) co_return std::unexpected(StorageError(StorageError::Json{std::move(decoded.error())}));
  co_return std::optional<T>(std::move(*decoded));
}

}  // namespace orvexcode_storage::json
