// The `sqlite3` shell as a second party in tests: building fixture databases from SQL, reading a
// file's schema or dump, and another process holding a database's write lock.
//
//   orvex_testing::sqlite3_run(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
//   std::string schema = orvex_testing::sqlite3_run(db, ".schema");
//   {
//     orvex_testing::HeldWriteLock lock(db);   // returns once the shell holds BEGIN IMMEDIATE
//     ...                                       // writers here get SQLITE_BUSY
//   }                                           // COMMIT, and the shell has exited
//
// Both throw std::runtime_error, with what the shell wrote on standard error, when the shell
// cannot start or fails.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "libs/platform/fs/fd.h"

namespace orvex_testing {

// Runs `sqlite3` on the file with `input` on its standard input (SQL and dot-commands; the shell
// stops at the first error) and answers what it wrote on standard output.
std::string sqlite3_run(const std::filesystem::path& db, std::string_view input);

// A `sqlite3` child that holds the database's write lock (BEGIN IMMEDIATE) until released.
class HeldWriteLock {
 public:
  // Starts the shell and returns once its BEGIN IMMEDIATE has gone through. Throws when the lock
  // cannot be taken (another connection holds it) or the shell cannot start.
  explicit HeldWriteLock(const std::filesystem::path& db);
  // Releases the lock when still held; errors are dropped here.
  ~HeldWriteLock();
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  // Commits, ends the shell and waits for it to exit. Throws when the commit or the shell fails.
  // Nothing once released.
  void release();
  bool held() const noexcept { return pid_ > 0; }

 private:
  [[noreturn]] void fail(std::string_view what);

  pid_t pid_ = -1;
  orvex_fs::Fd input_;   // the shell's standard input (our end of a socket pair)
  orvex_fs::Fd output_;  // the shell's standard output (the read end of a pipe)
  orvex_fs::Fd errors_;  // what it writes on standard error (an in-memory file)
};

}  // namespace orvex_testing
