// The verified file access on real files: links planted at every step, hard links, modes, faults
// injected into single calls, a temporary swapped before its rename, and leases held by another
// process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "libs/platform/clock/clock.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/process/spawn.h"
#include "libs/storage/orvexcode-storage/tests/faulty_files.h"
#include "libs/storage/orvexcode-storage/tests/support.h"
#include "libs/storage/orvexcode-storage/verified_read_adapter.h"
#include "libs/storage/orvexcode-storage/verified_write_adapter.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvexcode_storage {
namespace {

namespace fs = std::filesystem;
namespace write = verified_write_adapter;
namespace texts = error::texts;
using error::StorageError;
using test_support::Call;
using test_support::FaultyFiles;
using test_support::mode_of;
using test_support::read_text;
using test_support::temporaries_in;
using test_support::text_of;

// The child of `ReadOnlyDisk`: ORVEX_STORE_READ_ONLY names a folder holding the read-only disks
// "loose" (0755) and "tight" (0700). Each write is tried once and answered on a line of its own.
[[maybe_unused]] const bool read_only_ran = [] {
  const char* mount = std::getenv("ORVEX_STORE_READ_ONLY");
  if (mount == nullptr) return false;
  const fs::path disk(mount);
  const orvex_clock::SystemClock clock;
  files::Files& files = files::system_files();
  const auto answer = [](const auto& done) { return done ? std::string("written") : done.error().to_string(); };
  const fs::path loose = disk / "loose";
  const fs::path tight = disk / "tight";
  std::string out;
  out += "root open to others\t" + answer(write::install(files, clock, loose, loose / "doc.json", "x")) + "\n";
  out += "new folder\t" + answer(write::install(files, clock, tight, tight / "new" / "doc.json", "x")) + "\n";
  out += "temporary\t" + answer(write::install(files, clock, tight, tight / "doc.json", "x")) + "\n";
  out += "lock file\t" + answer(write::lease(files, tight, tight / "doc.running.lock", true)) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  ::_exit(0);
}();

class Verified : public ::testing::Test {
 protected:
  Verified() : root_(tmp_.path() / "root"), outside_(tmp_.path() / "outside") {
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }

  std::expected<void, StorageError> install(const fs::path& path, std::string_view bytes, bool private_policy = false) {
    return write::install_with_policy(files_, clock_, root_, path, bytes, private_policy);
  }
  std::expected<write::Lease, StorageError> lease(const fs::path& path) {
    return write::lease(files_, root_, path, true);
  }
  std::expected<orvex_fs::Fd, StorageError> open(const fs::path& path) {
    return verified_read_adapter::open(files_, root_, path);
  }

  orvex_testing::TempDir tmp_{"orvex-store"};
  fs::path root_;
  fs::path outside_;
  FaultyFiles files_;
  orvex_clock::SystemClock clock_;
};

TEST_F(Verified, WritesAnOwnerOnlyDocumentInOwnerOnlyFolders) {
  // The root is the store's own: open to others, it loses those bits.
  fs::permissions(root_, fs::perms(0755));
  const mode_t above = mode_of(tmp_.path());
  const mode_t mask = ::umask(0);  // a wide mask must not widen what is made

  const auto written = install(root_ / "a" / "b" / "doc.json", "one");
  ::umask(mask);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(read_text(root_ / "a" / "b" / "doc.json"), "one");
  EXPECT_EQ(mode_of(root_ / "a" / "b" / "doc.json"), 0600);
  EXPECT_EQ(mode_of(root_), 0700);
  EXPECT_EQ(mode_of(root_ / "a"), 0700);
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700);
  EXPECT_EQ(mode_of(tmp_.path()), above);  // above the root nothing changes

  ASSERT_TRUE(install(root_ / "a" / "b" / "doc.json", "two"));
  EXPECT_EQ(read_text(root_ / "a" / "b" / "doc.json"), "two");
  EXPECT_TRUE(temporaries_in(root_ / "a" / "b").empty());

  auto file = open(root_ / "a" / "b" / "doc.json");
  ASSERT_TRUE(file) << file.error().to_string();
}

// Folders that exist on the way are checked, never changed: the store does not make writable
// what the person made read-only, and refuses to write into a folder below its root that others
// may change or read. Its root only ever loses the bits of others.
TEST_F(Verified, ExistingFoldersOnTheWayKeepTheirModes) {
  struct Case {
    const char* name;
    fs::path folder;  // made with `mode` before the install
    mode_t mode;
    mode_t after;
    std::string refusal;  // empty: written (where permissions allow); else the text
  };
  const Case cases[] = {
      {"read-only folder below the root", root_ / "a", 0500, 0500, ""},
      {"read-only root", root_, 0500, 0500, ""},
      {"root open to others", root_, 0750, 0700, ""},
      {"folder below the root open to others", root_ / "a", 0777, 0777, std::string(texts::kPrivateUnsafe)},
      {"folder below the root readable by others", root_ / "a", 0755, 0755, std::string(texts::kPrivateUnsafe)},
  };
  // The superuser writes whatever the mode; anyone else is refused by the system.
  const bool bypasses_modes = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(root_, fs::perms(0700));
    fs::remove_all(root_);
    fs::create_directories(root_ / "a");
    fs::permissions(root_ / "a", fs::perms(0700));
    fs::permissions(c.folder, fs::perms(c.mode));
    // A new folder inside the one of the case, and the document in it.
    const auto written = install(c.folder / "b" / "doc.json", "one");
    EXPECT_EQ(mode_of(c.folder), c.after);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(written);
      EXPECT_EQ(text_of(written.error()), c.refusal);
      EXPECT_FALSE(fs::exists(c.folder / "b"));
    } else if (c.mode & 0200 || bypasses_modes) {
      ASSERT_TRUE(written) << written.error().to_string();
      EXPECT_EQ(read_text(c.folder / "b" / "doc.json"), "one");
      EXPECT_EQ(mode_of(c.folder / "b"), 0700);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().io_error(), std::error_code(EACCES, std::system_category()));
    }
    fs::permissions(c.folder, fs::perms(0700));
  }
}

// A disk that refuses every change (EROFS) is named as such, whichever call meets it first: the
// mode change of a root open to others, the making of a folder, the temporary or the lock file.
TEST_F(Verified, AReadOnlyDiskIsSaidPlainly) {
  struct Case {
    const char* name;
    Call call;
    mode_t root_mode;
    fs::path path;
  };
  const Case cases[] = {
      {"mode change of the root", Call::change_mode, 0755, root_ / "doc.json"},
      {"new folder", Call::make_folder_at, 0700, root_ / "new" / "doc.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(root_, fs::perms(c.root_mode));
    files_.fail(c.call, EROFS);
    const auto written = install(c.path, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(text_of(written.error()), texts::kReadOnly);
  }
  EXPECT_EQ(text_of(verified_read_adapter::unix::io(EROFS)), texts::kReadOnly);
}

// The same on real read-only disks: two empty tmpfs mounted read-only (modes 0755 and 0700) in a
// mount namespace of a child of its own (a user namespace makes that possible without
// privileges), where a copy of this program tries each write and prints what it answers.
TEST(ReadOnlyDisk, EveryWriteIsRefusedAsReadOnly) {
  const auto self = orvex_process::own_executable();
  ASSERT_TRUE(self);
  orvex_testing::TempDir tmp{"orvex-store-ro"};
  const fs::path disk = tmp.path() / "disk";
  fs::create_directories(disk / "loose");
  fs::create_directories(disk / "tight");
  const std::string script =
      R"(mount -t tmpfs -o ro,mode=0755 tmpfs "$1/loose" && mount -t tmpfs -o ro,mode=0700 tmpfs "$1/tight")"
      R"( || exit 99; printf 'mounted\n'; exec "$2" --gtest_filter=-*)";
  const auto ran = orvex_process::run_collecting(
      {.program = "unshare",
       .search_path = true,
       .args = {"--user", "--map-root-user", "--mount", "--", "sh", "-c", script, "sh", disk.string(), *self},
       .env = {{"ORVEX_STORE_READ_ONLY", disk.string()}}},
      std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error().message();
  if (!ran->out.starts_with("mounted\n")) GTEST_SKIP() << "no read-only mount could be made: " << ran->err;
  ASSERT_TRUE(ran->status && WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 0) << ran->err;
  const std::string refused(texts::kReadOnly);
  EXPECT_EQ(ran->out, "mounted\n"
                      "root open to others\t" + refused + "\n" +
                      "new folder\t" + refused + "\n" +
                      "temporary\t" + refused + "\n" +
                      "lock file\t" + refused + "\n");
}

// Each case plants a link, then tries one operation through it: it is refused and nothing behind
// the link changes.
TEST_F(Verified, RefusesEverySymbolicLinkOnTheWay) {
  enum class Op { install, read, lease };
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> plant;
    Op op;
    fs::path relative;
  };
  const Case cases[] = {
      {"folder", [](auto& root, auto& outside) { fs::create_directory_symlink(outside, root / "a"); }, Op::install,
       "a/doc.json"},
      {"folder on read", [](auto& root, auto& outside) { fs::create_directory_symlink(outside, root / "a"); }, Op::read,
       "a/doc.json"},
      {"target", [](auto& root, auto& outside) { fs::create_symlink(outside / "victim", root / "doc.json"); },
       Op::install, "doc.json"},
      {"target on read", [](auto& root, auto& outside) { fs::create_symlink(outside / "victim", root / "doc.json"); },
       Op::read, "doc.json"},
      {"lock file",
       [](auto& root, auto& outside) { fs::create_symlink(outside / "victim", root / "doc.running.lock"); }, Op::lease,
       "doc.running.lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(outside_);
    fs::create_directories(root_);
    fs::create_directories(outside_);
    orvex_testing::write_file(outside_ / "victim", "victim");
    orvex_testing::write_file(outside_ / "doc.json", "outside");
    fs::permissions(outside_ / "victim", fs::perms(0644));
    c.plant(root_, outside_);

    std::optional<StorageError> failure;
    switch (c.op) {
      case Op::install:
        if (auto r = install(root_ / c.relative, "new"); !r) failure = r.error();
        break;
      case Op::read:
        if (auto r = open(root_ / c.relative); !r) failure = r.error();
        break;
      case Op::lease:
        if (auto r = lease(root_ / c.relative); !r) failure = r.error();
        break;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(text_of(*failure), texts::kPathUnsafe);
    EXPECT_EQ(read_text(outside_ / "victim"), "victim");
    EXPECT_EQ(read_text(outside_ / "doc.json"), "outside");
    EXPECT_EQ(mode_of(outside_ / "victim"), 0644);
    EXPECT_TRUE(temporaries_in(outside_).empty());
  }
}

TEST_F(Verified, RefusesARootReachedThroughALink) {
  fs::create_directory_symlink(root_, tmp_.path() / "alias");
  const auto written = write::install(files_, clock_, tmp_.path() / "alias", tmp_.path() / "alias" / "doc.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(text_of(written.error()), texts::kPathUnsafe);
  EXPECT_FALSE(fs::exists(root_ / "doc.json"));
}

// A link put at the temporary's name before it is made: the exclusive create refuses to open it
// (Linux answers EEXIST for a link with O_CREAT | O_EXCL), so nothing is written through it.
TEST_F(Verified, NeverWritesThroughALinkAtTheTemporaryName) {
  orvex_testing::write_file(outside_ / "victim", "victim");
  orvex_testing::write_file(root_ / "doc.json", "old");
  fs::permissions(root_ / "doc.json", fs::perms(0600));
  fs::path planted;
  files_.before = [&](Call call, std::string_view name) {
    if (call == Call::open_at && name.starts_with(".msg_") && planted.empty()) {
      planted = root_ / std::string(name);
      fs::create_symlink(outside_ / "victim", planted);
    }
  };
  const auto written = install(root_ / "doc.json", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().io_error(), std::error_code(EEXIST, std::system_category()));
  EXPECT_EQ(read_text(outside_ / "victim"), "victim");
  EXPECT_EQ(read_text(root_ / "doc.json"), "old");
  EXPECT_TRUE(fs::is_symlink(planted));  // not ours: left where it was
}

TEST_F(Verified, RefusesHardLinkedFiles) {
  orvex_testing::write_file(root_ / "doc.json", "old");
  fs::permissions(root_ / "doc.json", fs::perms(0600));
  fs::create_hard_link(root_ / "doc.json", outside_ / "second");
  orvex_testing::write_file(root_ / "doc.running.lock", "");
  fs::create_hard_link(root_ / "doc.running.lock", outside_ / "lock");

  const auto written = install(root_ / "doc.json", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(text_of(written.error()), texts::kPathUnsafe);
  EXPECT_EQ(read_text(outside_ / "second"), "old");
  EXPECT_TRUE(temporaries_in(root_).empty());

  const auto opened = open(root_ / "doc.json");
  ASSERT_FALSE(opened);
  EXPECT_EQ(text_of(opened.error()), texts::kPathUnsafe);

  const auto leased = lease(root_ / "doc.running.lock");
  ASSERT_FALSE(leased);
  EXPECT_EQ(text_of(leased.error()), texts::kPathUnsafe);
}

TEST_F(Verified, JudgesAnExistingTargetByItsPolicy) {
  struct Case {
    mode_t mode;
    bool private_policy;
    std::string refusal;  // empty: replaced; else the text or "EACCES"
  };
  const Case cases[] = {
      {0444, false, "EACCES"}, {0644, true, std::string(texts::kPrivateUnsafe)}, {0600, true, ""}, {0644, false, ""},
      {0200, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << (c.private_policy ? " private" : " ordinary"));
    orvex_testing::write_file(root_ / "doc.json", "old");
    fs::permissions(root_ / "doc.json", fs::perms(c.mode));
    const auto written = install(root_ / "doc.json", "new", c.private_policy);
    if (c.refusal.empty()) {
      ASSERT_TRUE(written) << written.error().to_string();
      EXPECT_EQ(read_text(root_ / "doc.json"), "new");
      EXPECT_EQ(mode_of(root_ / "doc.json"), 0600);
    } else {
      ASSERT_FALSE(written);
      if (c.refusal == "EACCES") {
        EXPECT_EQ(written.error().io_error(), std::error_code(EACCES, std::system_category()));
      } else {
        EXPECT_EQ(text_of(written.error()), c.refusal);
      }
      EXPECT_EQ(read_text(root_ / "doc.json"), "old");
      EXPECT_EQ(mode_of(root_ / "doc.json"), c.mode);
    }
    EXPECT_TRUE(temporaries_in(root_).empty());
    fs::remove(root_ / "doc.json");
  }
}

TEST_F(Verified, PathsOutsideOrWithoutANameAreRefused) {
  orvex_testing::write_file(root_ / "a" / "doc.json", "x");
  struct Case {
    fs::path path;
    std::string open_refusal;   // or "ENOENT"
    std::string write_refusal;  // empty: written
  };
  const Case cases[] = {
      {root_ / "missing.json", "ENOENT", ""},
      {root_ / "gone" / "missing.json", "ENOENT", ""},
      {outside_ / "doc.json", std::string(texts::kPathUnsafe), std::string(texts::kPathUnsafe)},
      {root_ / ".." / "outside" / "doc.json", std::string(texts::kPathUnsafe), std::string(texts::kPathUnsafe)},
      {root_, std::string(texts::kMissingParent), std::string(texts::kMissingFilename)},
      {root_ / "a" / "..", std::string(texts::kMissingFilename), std::string(texts::kMissingFilename)},
      {root_ / std::string("nul\0l", 5), "EINVAL", "EINVAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened = open(c.path);
    ASSERT_FALSE(opened);
    if (c.open_refusal == "ENOENT" || c.open_refusal == "EINVAL") {
      EXPECT_EQ(opened.error().io_error().value(), c.open_refusal == "ENOENT" ? ENOENT : EINVAL);
    } else {
      EXPECT_EQ(text_of(opened.error()), c.open_refusal);
    }
    const auto written = install(c.path, "y");
    if (c.write_refusal.empty()) {
      EXPECT_TRUE(written) << written.error().to_string();
    } else if (c.write_refusal == "EINVAL") {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().io_error().value(), EINVAL);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(text_of(written.error()), c.write_refusal);
    }
  }
  EXPECT_FALSE(fs::exists(outside_ / "doc.json"));
}

TEST_F(Verified, AFileSwappedInBeforeTheRenameIsContendedAndStays) {
  orvex_testing::write_file(root_ / "doc.json", "old");
  fs::permissions(root_ / "doc.json", fs::perms(0600));
  orvex_testing::write_file(root_ / "intruder", "intruder");
  std::string swapped;
  files_.before = [&](Call call, std::string_view name) {
    // The check before the rename is the first look at the temporary by name.
    if (call == Call::status_at && name.starts_with(".msg_") && swapped.empty()) {
      swapped = std::string(name);
      fs::rename(root_ / "intruder", root_ / swapped);
    }
  };
  const auto written = install(root_ / "doc.json", "new");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is<StorageError::Contended>());
  EXPECT_EQ(read_text(root_ / "doc.json"), "old");
  EXPECT_EQ(read_text(root_ / swapped), "intruder");
}

// A fault in one call of an install: the old document stays whole (or the new one is whole, when
// only the folder's flush after the rename failed) and the temporary goes, except when its
// identity could not even be read.
TEST_F(Verified, AFailedStepLeavesOneWholeDocument) {
  struct Case {
    const char* name;
    Call call;
    int error;
    int skip;
    std::string expected;  // the refusal text, or the system error's message
    const char* document;
    std::size_t temporaries_left;
  };
  const std::string no_space = std::error_code(ENOSPC, std::system_category()).message();
  const std::string io = std::error_code(EIO, std::system_category()).message();
  // The calls counted by `skip`, the root being owner-only already: the root's status comes first,
  // then the target's two status reads, then the temporary's; its mode change is the first.
  const Case cases[] = {
      {"write", Call::write, ENOSPC, 0, no_space, "old", 0},
      {"write without progress", Call::write, FaultyFiles::kNoProgress, 0, "failed to write whole buffer", "old", 0},
      {"file flush", Call::sync, EIO, 0, io, "old", 0},
      {"rename", Call::rename_at, EXDEV, 0, std::error_code(EXDEV, std::system_category()).message(), "old", 0},
      {"mode change", Call::change_mode, EPERM, 0, std::string(texts::kPermissionsUnsupported), "old", 0},
      {"first status of the temporary", Call::status, EIO, 3, io, "old", 1},
      {"folder flush after the rename", Call::sync, EIO, 1, io, "new", 0},
  };
  fs::permissions(root_, fs::perms(0700));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : temporaries_in(root_)) fs::remove(root_ / name);
    orvex_testing::write_file(root_ / "doc.json", "old");
    fs::permissions(root_ / "doc.json", fs::perms(0600));
    files_.fail(c.call, c.error, c.skip);
    const auto written = install(root_ / "doc.json", "new");
    ASSERT_FALSE(written);
    const auto* io_error = written.error().as<StorageError::Io>();
    EXPECT_EQ(io_error != nullptr ? io_error->error.message() : text_of(written.error()), c.expected);
    EXPECT_EQ(read_text(root_ / "doc.json"), c.document);
    EXPECT_EQ(temporaries_in(root_).size(), c.temporaries_left);
  }
}

TEST_F(Verified, ALeaseExcludesOthersUntilDropped) {
  orvex_testing::write_file(root_ / "doc.running.lock", "");
  fs::permissions(root_ / "doc.running.lock", fs::perms(0644));
  {
    auto first = lease(root_ / "doc.running.lock");
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(mode_of(root_ / "doc.running.lock"), 0600);
    const auto second = lease(root_ / "doc.running.lock");
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is<StorageError::Contended>());
  }
  EXPECT_TRUE(lease(root_ / "doc.running.lock"));
  EXPECT_TRUE(fs::exists(root_ / "doc.running.lock"));  // never removed
  EXPECT_TRUE(lease(root_ / "fresh" / "new.running.lock"));
  EXPECT_EQ(mode_of(root_ / "fresh" / "new.running.lock"), 0600);
}

TEST_F(Verified, ALeaseHeldByAnotherProcessIsContendedUntilItEnds) {
  const fs::path lock_file = root_ / "doc.running.lock";
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  // flock(1) takes the lock, closes its descriptor in the command (-o) and waits for it: the lock
  // lives exactly as long as the flock process. The command reads the pipe until it is closed.
  // flock waits for the lock rather than giving up (-n): a probe below may hold it for a moment
  // before flock has taken it.
  const auto holder = orvex_process::spawn(
      {.program = "flock", .search_path = true, .args = {"-o", lock_file.string(), "cat"}, .stdin_fd = input[0]});
  ::close(input[0]);
  ASSERT_TRUE(holder) << holder.error().message();
  EXPECT_TRUE(orvex_testing::eventually([&] {
    auto taken = lease(lock_file);
    return !taken && taken.error().is<StorageError::Contended>();
  }));
  ::kill(*holder, SIGKILL);
  ASSERT_TRUE(orvex_process::wait_for(*holder));
  ::close(input[1]);  // ends the command
  // flock's own child holds a copy of the descriptor from its fork until it closes it before
  // starting the command, so the lock can outlive the killed holder by that moment.
  EXPECT_TRUE(orvex_testing::eventually([&] { return lease(lock_file).has_value(); }));
}

TEST_F(Verified, AFailedUnlockIsLoggedAndTheLeaseStillEnds) {
  auto& log = orvex_testing::captured_log();
  log.take();
  files_.fail(Call::lock, EBADF, 1);  // the second lock call is the unlock
  {
    auto held = lease(root_ / "doc.running.lock");
    ASSERT_TRUE(held);
  }
  bool warned = false;
  for (const auto& line : log.take()) {
    if (line.level == orvex_log::Level::warn && line.target == write::kLogTarget &&
        line.text.starts_with("Unable to unlock verified storage lease before closing descriptor") &&
        line.text.find("Bad file descriptor") != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(lease(root_ / "doc.running.lock"));  // closing the descriptor released it
}

}  // namespace
}  // namespace orvexcode_storage
