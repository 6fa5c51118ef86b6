#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/fs/profile.h"
#include "libs/testing/blocked.h"
#include "libs/testing/eventually.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex_fs {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvex-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void put(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
  }
  static std::string text_of(const fs::path& p) { return read_file(p).value_or("<unreadable>"); }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// Runs `body` in a forked child and answers its exit status (what `body` answered, 0..255).
template <class Body>
int in_child(Body&& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets a file's modification time `age` into the past.
void age_file(const fs::path& file, std::chrono::seconds age) {
  struct timespec times[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(Files, AtomicWriteCreatesAndReplacesWithTheGivenModeAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "vault.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(text_of(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);

  // A file that others could read is replaced by a private one.
  put(target, "old", 0644);
  ASSERT_TRUE(write_file_atomic(target, std::string(100000, 'x')));
  EXPECT_EQ(text_of(target), std::string(100000, 'x'));
  EXPECT_EQ(mode_of(target), 0600u);

  ASSERT_TRUE(write_file_atomic(target, "", 0640));
  EXPECT_EQ(text_of(target), "");
  EXPECT_EQ(mode_of(target), 0640u);

  // The form that reports the folder's flush replaces the same way and says the folder got there.
  std::error_code folder_error = std::make_error_code(std::errc::io_error);
  ASSERT_TRUE(write_file_atomic_synced(target, "synced", 0600, folder_error));
  EXPECT_EQ(text_of(target), "synced");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(folder_error) << folder_error.message();
  EXPECT_EQ(names(), std::vector<std::string>{"vault.json"});

  // The form that forces nothing to the disk replaces the same way, mode and all.
  put(target, "old", 0644);
  ASSERT_TRUE(write_file_atomic_unforced(target, "unforced"));
  EXPECT_EQ(text_of(target), "unforced");
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_TRUE(write_file_atomic_unforced(target, "", 0640));
  EXPECT_EQ(text_of(target), "");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"vault.json"});
  const auto refused = write_file_atomic_unforced(dir_ / "missing" / "a.json", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, ReplaceStep::create);
}

TEST_F(Files, AtomicWriteFailuresNameTheStepAndLeaveTheTargetAlone) {
  // The target's folder is missing: the temporary file cannot be made.
  auto r = write_file_atomic(dir_ / "missing" / "a.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, ReplaceStep::create);
  EXPECT_EQ(r.error().error, std::errc::no_such_file_or_directory);

  // The target is a folder that is not empty: the rename is refused and the temporary file goes.
  fs::create_directories(dir_ / "taken" / "inside");
  r = write_file_atomic(dir_ / "taken", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, ReplaceStep::rename);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "inside"));
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

TEST_F(Files, AWriteUnlessChangedAsksJustBeforeTheRenameAndLeavesAnotherWritersFile) {
  const fs::path target = dir_ / "config.toml";
  put(target, "mine\n", 0640);
  // Asked once the bytes are written: the other program's write then stays as it left it.
  bool asked = false;
  auto r = write_file_atomic_unless_changed(target, "ours\n", std::nullopt, [&] {
    asked = true;
    put(target, "theirs\n", 0640);
    return text_of(target) == "mine\n";
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(asked);
  EXPECT_EQ(r.error().step, ReplaceStep::rename);
  EXPECT_EQ(r.error().error, std::errc::operation_canceled);
  EXPECT_EQ(text_of(target), "theirs\n");
  EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});

  // Unchanged: replaced, keeping the mode of the file it replaces.
  ASSERT_TRUE(write_file_atomic_unless_changed(target, "ours\n", std::nullopt, [] { return true; }));
  EXPECT_EQ(text_of(target), "ours\n");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});
}

TEST_F(Files, AtomicWriteInAnOpenFolderKeepsTheReplacedFilesModeAndReplacesALinkItself) {
  const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const mode_t saved = ::umask(027);
  struct Case {
    const char* name;
    std::optional<mode_t> mode;
    mode_t before;  // 0: no file there before
    unsigned after;
  };
  for (const Case& c : {Case{"new", std::nullopt, 0, 0640},            // 0666 narrowed by the mask
                        Case{"kept", std::nullopt, 0751, 0751},        // the replaced file's bits
                        Case{"read-only", std::nullopt, 0444, 0444},
                        Case{"given", 0600, 0644, 0600}}) {
    if (c.before != 0) put(dir_ / c.name, "old", c.before);
    ASSERT_TRUE(write_file_atomic_at(folder, c.name, "new", c.mode)) << c.name;
    EXPECT_EQ(text_of(dir_ / c.name), "new") << c.name;
    EXPECT_EQ(mode_of(dir_ / c.name), c.after) << c.name;
  }
  ::umask(saved);

  // A link at the name is replaced by the file; what it pointed to is left alone.
  put(dir_ / "target", "pointed to", 0600);
  fs::create_symlink(dir_ / "target", dir_ / "link");
  ASSERT_TRUE(write_file_atomic_at(folder, "link", "written", std::nullopt));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(text_of(dir_ / "link"), "written");
  EXPECT_EQ(text_of(dir_ / "target"), "pointed to");

  // A name as long as a name may be: the temporary's name is shortened to fit beside it.
  const std::string longest(NAME_MAX, 'n');
  ASSERT_TRUE(write_file_atomic_at(folder, longest, "long", std::nullopt));
  EXPECT_EQ(text_of(dir_ / longest), "long");

  for (const char* bad : {"", ".", "..", "a/b"}) {
    auto r = write_file_atomic_at(folder, bad, "x", std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().error, std::errc::invalid_argument) << bad;
  }
  ::close(folder);
  EXPECT_EQ(names(), (std::vector<std::string>{"given", "kept", "link", "new", longest, "read-only", "target"}));
}

TEST_F(Files, ReadersSeeTheOldContentOrTheNewNeverAPart) {
  using Write = std::expected<void, ReplaceError> (*)(const fs::path&, std::string_view, mode_t);
  for (const auto& [form, write] : {std::pair<const char*, Write>{"forced", &write_file_atomic},
                                    std::pair<const char*, Write>{"unforced", &write_file_atomic_unforced}}) {
    SCOPED_TRACE(form);
    const fs::path target = dir_ / (std::string(form) + ".json");
    const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
    ASSERT_TRUE(write(target, a, 0600));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
      while (!done.load()) {
        auto text = read_file(target);
        if (!text || (*text != a && *text != b)) torn.fetch_add(1);
        reads.fetch_add(1);
      }
    });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(write(target, i % 2 ? a : b, 0600));
    // Let the reader look at least a few times before stopping.
    while (reads.load() < 10) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
  }
}

TEST_F(Files, AFailedAppendTakesBackWhatItWroteOfTheRecord) {
  const fs::path log = dir_ / "audit.jsonl";
  put(log, "line one\n", 0600);
  // A file size limit makes the second write of a long record fail after a partial one.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
  rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  const int fd = open_private_append(log);
  ASSERT_GE(fd, 0);
  const bool long_ok = append_whole(fd, "a record longer than the limit\n");
  const int long_errno = errno;
  const bool short_ok = append_whole(fd, "two\n");
  ::close(fd);

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &saved, nullptr), 0);

  EXPECT_FALSE(long_ok);
  EXPECT_EQ(long_errno, EFBIG);
  EXPECT_TRUE(short_ok);
  EXPECT_EQ(text_of(log), "line one\ntwo\n");
}

TEST_F(Files, KeepAsideNeverReplacesAnotherFileAndMakesTheKeptFilePrivate) {
  const fs::path file = dir_ / "secrets.json";
  put(file, "{broken", 0644);
  put(dir_ / "secrets.json.corrupt-1", "kept before", 0600);

  auto kept = keep_aside(file, ".corrupt-1");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->filename(), "secrets.json.corrupt-1-2");
  EXPECT_EQ(text_of(*kept), "{broken");
  EXPECT_EQ(mode_of(*kept), 0600u);
  EXPECT_EQ(text_of(dir_ / "secrets.json.corrupt-1"), "kept before");
  EXPECT_FALSE(fs::exists(file));

  auto missing = keep_aside(file, ".corrupt-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(file).error(), std::errc::no_such_file_or_directory);
}

// A bounded read answers a file of exactly the limit and refuses one byte more, also where the
// size is only known by reading (a pipe's or /proc's files say 0).
TEST_F(Files, ABoundedReadRefusesWhatIsOverItsLimit) {
  const fs::path file = dir_ / "ten";
  ASSERT_TRUE(write_file_atomic(file, "0123456789"));
  EXPECT_EQ(read_file(file, 10).value_or(""), "0123456789");
  EXPECT_EQ(read_file(file, 9).error(), std::errc::file_too_large);
  const auto cmdline = read_file("/proc/self/cmdline", 4);
  if (!cmdline) EXPECT_EQ(cmdline.error(), std::errc::file_too_large);
  EXPECT_FALSE(read_file("/proc/self/cmdline").value_or("").empty());
}

// An open descriptor is read to its end whatever it is: a pipe written in pieces larger than one
// read, a file read from where it stands; past its bound it is refused, and a failing read is
// its error.
TEST_F(Files, ADescriptorIsReadToItsEnd) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string sent(200000, 'p');
  std::thread writer([&] {
    EXPECT_TRUE(orvex_fs::write_all(pipe_fds[1], sent));
    ::close(pipe_fds[1]);
  });
  EXPECT_EQ(read_to_end(pipe_fds[0]).value_or(""), sent);
  writer.join();
  ::close(pipe_fds[0]);

  const fs::path file = dir_ / "ten";
  ASSERT_TRUE(write_file_atomic(file, "0123456789"));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  EXPECT_EQ(read_to_end(fd).value_or(""), "456789");
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(read_to_end(fd, 9).error(), std::errc::file_too_large);
  ::close(fd);

  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(read_to_end(folder).error(), std::errc::is_a_directory);
  ::close(folder);
}

// Only regular files are read, and nothing waits on what is in their place: a FIFO nobody writes
// to, a link to a device that never ends and a folder are refused at once; a link to a
// regular file is read through.
TEST_F(Files, OnlyRegularFilesAreReadAndNothingElseIsWaitedOn) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir_ / "zero";
  fs::create_symlink("/dev/zero", zero);
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  const fs::path plain = dir_ / "plain";
  put(plain, "text");
  const fs::path linked = dir_ / "linked";
  fs::create_symlink(plain, linked);
  struct Case {
    fs::path path;
    std::optional<std::string> text;  // none: refused
    std::error_code error;
  };
  const Case cases[] = {
      {fifo, std::nullopt, not_a_regular_file()},
      {zero, std::nullopt, not_a_regular_file()},
      {"/dev/null", std::nullopt, not_a_regular_file()},
      {folder, std::nullopt, std::make_error_code(std::errc::is_a_directory)},
      {plain, "text", {}},
      {linked, "text", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto read = read_file(c.path);
    const auto present = read_if_present(c.path, 64);
    const auto tail = read_tail(c.path, 64);
    const auto head = read_head(c.path, 2);
    if (c.text) {
      EXPECT_EQ(head.value_or("<refused>"), c.text->substr(0, 2));
      EXPECT_EQ(read.value_or("<refused>"), *c.text);
      ASSERT_TRUE(present && *present);
      EXPECT_EQ(**present, *c.text);
      ASSERT_TRUE(tail);
      EXPECT_EQ(tail->text, *c.text);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
      ASSERT_FALSE(present);
      EXPECT_EQ(present.error(), c.error);
      ASSERT_FALSE(tail);
      EXPECT_EQ(tail.error(), c.error);
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error(), c.error);
    }
  }
  EXPECT_EQ(not_a_regular_file().message(), "not a regular file");
}

// The end of a file within a bound: a file at the bound whole, a larger one its last bytes only,
// an empty one empty, a missing one missing. Read as lines, a tail that begins inside the file
// begins at its next whole line; one that begins right after a line feed still leaves out the line
// it begins at, which may be cut.
TEST_F(Files, ATailReadTakesTheLastBytesWithinItsBound) {
  const fs::path file = dir_ / "log";
  struct Case {
    std::string content;
    bool lines;
    std::size_t limit;
    std::string text;
    bool whole;
  };
  const Case cases[] = {
      {"0123456789", false, 11, "0123456789", true},
      {"0123456789", false, 10, "0123456789", true},
      {"0123456789", false, 9, "123456789", false},
      {"0123456789", false, 1, "9", false},
      {"one\ntwo\nthree\n", true, 14, "one\ntwo\nthree\n", true},
      {"one\ntwo\nthree\n", true, 13, "two\nthree\n", false},
      {"one\ntwo\nthree\n", true, 10, "three\n", false},
      {"one\ntwo\nthree\n", true, 3, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lines ? "lines, " : "bytes, ") + std::to_string(c.limit));
    put(file, c.content);
    const auto tail = c.lines ? read_tail_lines(file, c.limit) : read_tail(file, c.limit);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->text, c.text);
    EXPECT_EQ(tail->whole, c.whole);
  }
  put(file, "");
  ASSERT_TRUE(read_tail(file, 4));
  EXPECT_EQ(read_tail(file, 4)->text, "");
  EXPECT_TRUE(read_tail(file, 4)->whole);
  EXPECT_EQ(read_tail(dir_ / "missing", 4).error(), std::errc::no_such_file_or_directory);
  // Its beginning, for a reader of a header: within the bound, or all of a shorter file.
  put(file, "0123456789");
  EXPECT_EQ(read_head(file, 4).value_or(""), "0123");
  EXPECT_EQ(read_head(file, 40).value_or(""), "0123456789");
}

// What must be a regular file for its writer is set aside when it is anything else, the entry
// itself and never what a link names; a regular file, a link to one and a missing file stay.
TEST_F(Files, WhatIsNoRegularFileIsSetAsideAndARegularFileStays) {
  const fs::path plain = dir_ / "plain";
  put(plain, "text");
  enum class Put { fifo, zero, folder, dangling, plain, linked, missing };
  struct Case {
    const char* name;
    Put put;
    bool aside;
  };
  const Case cases[] = {
      {"fifo", Put::fifo, true},        {"zero", Put::zero, true},     {"folder", Put::folder, true},
      {"dangling", Put::dangling, true}, {"plain-file", Put::plain, false}, {"linked", Put::linked, false},
      {"missing", Put::missing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / c.name;
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Put::zero: fs::create_symlink("/dev/zero", file); break;
      case Put::folder: fs::create_directories(file / "inside"); break;
      case Put::dangling: fs::create_symlink(dir_ / "nowhere", file); break;
      case Put::plain: put(file, "kept"); break;
      case Put::linked: fs::create_symlink(plain, file); break;
      case Put::missing: break;
    }
    struct stat before {};
    const bool existed = ::lstat(file.c_str(), &before) == 0;
    const auto aside = set_aside_unless_regular(file);
    ASSERT_TRUE(aside) << aside.error().message();
    ASSERT_EQ(aside->has_value(), c.aside);
    struct stat now {};
    if (c.aside) {
      EXPECT_TRUE((*aside)->filename().string().starts_with(std::string(c.name) + ".not-regular-")) << **aside;
      ASSERT_EQ(::lstat((*aside)->c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, before.st_ino);
      EXPECT_NE(::lstat(file.c_str(), &now), 0);
    } else {
      EXPECT_EQ(::lstat(file.c_str(), &now) == 0, existed);
    }
  }
  EXPECT_EQ(text_of(plain), "text");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A store's read within its bound: a file at the bound is read, one over it is kept aside and
// reads as missing, a missing file is missing, and a FIFO in its place is an error left where it is.
TEST_F(Files, AReadWithinABoundKeepsAnOversizedFileAside) {
  const fs::path file = dir_ / "notes.json";
  put(file, "0123456789");
  auto at_bound = read_within(file, 10);
  ASSERT_TRUE(at_bound);
  EXPECT_EQ(at_bound->text.value_or(""), "0123456789");
  EXPECT_FALSE(at_bound->kept_aside);

  auto over = read_within(file, 9);
  ASSERT_TRUE(over);
  EXPECT_FALSE(over->text);
  ASSERT_TRUE(over->kept_aside);
  EXPECT_TRUE(over->kept_aside->filename().string().starts_with("notes.json.too-large-"));
  EXPECT_EQ(text_of(*over->kept_aside), "0123456789");
  EXPECT_FALSE(fs::exists(file));

  auto missing = read_within(file, 9);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->text);
  EXPECT_FALSE(missing->kept_aside);

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto fifo = read_within(file, 9);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), not_a_regular_file());
  struct stat st {};
  EXPECT_TRUE(::lstat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// A tree goes whole without following its links; a path that is not there is removed; a file
// goes as a file.
TEST_F(Files, ARemovedTreeGoesWholeAndItsLinksGoAsLinks) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  put(outside / "kept.txt", "kept");
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  put(tree / "a" / "b" / "c" / "deep.txt", "deep");
  put(tree / "top.txt", "top");
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "kept.txt", tree / "file-link");
  ASSERT_EQ(::mkfifo((tree / "a" / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
  };
  const Case cases[] = {{tree}, {dir_ / "missing"}, {dir_ / "missing" / "below"}, {outside / "kept.txt.copy"}};
  put(outside / "kept.txt.copy", "copy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(remove_tree(c.path), std::error_code());
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.path)));
  }
  EXPECT_EQ(text_of(outside / "kept.txt"), "kept");
}

// A writer finishing its last replacements (temporaries renamed over their targets, as an atomic
// write does) while the tree is removed: its temporaries vanish under the walk and its folder
// gains names again while it is emptied, and the tree still goes whole, every round.
TEST_F(Files, ATreeAWriterIsStillChangingIsRemovedWhole) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const fs::path tree = dir_ / "busy";
    const fs::path folder = tree / "memory";
    fs::create_directories(folder);
    constexpr int kTemporaries = 300;
    for (int i = 0; i < kTemporaries; ++i) put(folder / ("state.json.tmp-" + std::to_string(i)), "new");
    std::atomic<bool> started{false};
    std::thread writer([&] {
      for (int i = 0; i < kTemporaries; ++i) {
        const fs::path temporary = folder / ("state.json.tmp-" + std::to_string(i));
        (void)::rename(temporary.c_str(), (folder / ("state-" + std::to_string(i % 5) + ".json")).c_str());
        started.store(true);
      }
    });
    while (!started.load()) std::this_thread::yield();
    EXPECT_EQ(remove_tree(tree), std::error_code());
    writer.join();
    EXPECT_FALSE(fs::exists(tree));
  }
}

TEST_F(Files, ASweepTakesTheTemporariesAKilledWriterLeftAndNothingElse) {
  const fs::path target = dir_ / "vault.json";
  const std::string big(1 << 20, 'v');
  ASSERT_TRUE(write_file_atomic(target, big));
  auto temporaries = [&] {
    std::size_t n = 0;
    for (const std::string& name : names()) n += name.starts_with("vault.json.tmp-") && name.size() == 21 ? 1 : 0;
    return n;
  };
  // A writer killed at a moment of its own, again until one dies between creating and renaming.
  for (int trial = 0; trial < 200 && temporaries() == 0; ++trial) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      for (;;) (void)write_file_atomic(target, big);
    }
    ::usleep(static_cast<useconds_t>(2000 + (trial % 7) * 700));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
  }
  ASSERT_GT(temporaries(), 0u) << "no writer was killed between creating and renaming";
  EXPECT_EQ(text_of(target), big);

  // Names that are not this target's temporaries, and a fresh temporary of a live writer.
  put(dir_ / "vault.json.tmp-abc", "not a temporary name");
  put(dir_ / "other.json.tmp-ABC123", "another target");
  age_file(dir_ / "other.json.tmp-ABC123", std::chrono::hours(1));

  // A temporary changed within two seconds before a process started may be another writer's, made
  // just after that start (file times lag the real clock by up to a tick): it stays.
  const std::size_t left = temporaries();
  for (const std::string& name : names()) {
    if (name.starts_with("vault.json.tmp-") && name.size() == 21) age_file(dir_ / name, std::chrono::seconds(1));
  }
  EXPECT_EQ(in_child([&] { return static_cast<int>(sweep_leftovers(target)); }), 0);
  EXPECT_EQ(temporaries(), left);

  // The next process to open the vault started well after the writer died: every leftover goes.
  for (const std::string& name : names()) {
    if (name.starts_with("vault.json.tmp-") && name.size() == 21) age_file(dir_ / name, std::chrono::seconds(3));
  }
  EXPECT_EQ(in_child([&] { return static_cast<int>(sweep_leftovers(target)); }), static_cast<int>(left));
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_EQ(text_of(target), big);
  EXPECT_TRUE(fs::exists(dir_ / "vault.json.tmp-abc"));
  EXPECT_TRUE(fs::exists(dir_ / "other.json.tmp-ABC123"));

  // In a process that started before it, a young temporary may be a write in progress: it stays
  // until it is older than a writer could take.
  put(dir_ / "vault.json.tmp-Zz0099", "in progress");
  EXPECT_EQ(sweep_leftovers(target), 0u);
  age_file(dir_ / "vault.json.tmp-Zz0099", kLeftoverAge + std::chrono::seconds(5));
  EXPECT_EQ(sweep_leftovers(target), 1u);

  // One dated far ahead (written under a clock set wrong) is young, never wrapped to an old one.
  const fs::path ahead = dir_ / "vault.json.tmp-Fu2400";
  put(ahead, "from ahead");
  const struct timespec year_2400[2] = {{13569465600, 0}, {13569465600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ahead.c_str(), year_2400, 0), 0);
  struct stat dated {};
  ASSERT_EQ(::stat(ahead.c_str(), &dated), 0);
  ASSERT_EQ(dated.st_mtim.tv_sec, 13569465600) << "the file system holds no time in 2400";
  EXPECT_EQ(sweep_leftovers(target), 0u);
  EXPECT_TRUE(fs::exists(ahead));
  fs::remove(ahead);

  // A folder of many targets: only the owned ones' leftovers go.
  age_file(dir_ / "vault.json.tmp-abc", std::chrono::hours(1));
  EXPECT_EQ(sweep_leftovers_in(dir_, [](std::string_view t) { return t.starts_with("other"); }), 1u);
  EXPECT_EQ(sweep_leftovers(dir_ / "missing" / "x.json"), 0u);
}

TEST_F(Files, ReadModifyWritesUnderTheFileLockLoseNothingAcrossProcesses) {
  const fs::path counter = dir_ / "counter";
  ASSERT_TRUE(write_file_atomic(counter, "0"));
  constexpr int kEach = 300;
  auto add = [&] {
    for (int i = 0; i < kEach; ++i) {
      auto lock = FileLock::acquire(counter);
      if (!lock) return 1;
      const int now = std::stoi(read_file(counter).value_or("-100000"));
      if (!write_file_atomic(counter, std::to_string(now + 1))) return 2;
    }
    return 0;
  };
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(add());
    children.push_back(child);
  }
  // Threads of this process take the lock as well.
  std::thread a([&] { EXPECT_EQ(add(), 0); }), b([&] { EXPECT_EQ(add(), 0); });
  a.join();
  b.join();
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(text_of(counter), std::to_string(5 * kEach));
  EXPECT_EQ(mode_of(dir_ / "counter.lock"), 0600u);

  EXPECT_EQ(FileLock::acquire(dir_ / "missing" / "x").error(), std::errc::no_such_file_or_directory);
}

// The store's read-modify-write: what the rewrite is given, and what becomes of the file for each
// answer it gives.
TEST_F(Files, AnUpdateUnderTheLockRewritesTheFreshContentAndKeepsADamagedFileOnlyWhenItIsReplaced) {
  const fs::path file = dir_ / "sub" / "store.json";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::optional<std::string> bytes;   // the rewrite's answer
    bool damaged;
    std::optional<std::string> after;   // none: no file
    bool kept;
  };
  const Case cases[] = {
      {"missing, written", std::nullopt, "new", false, "new", false},
      {"replaced", "old", "new", false, "new", false},
      {"damaged, replaced", "bad", "new", true, "new", true},
      {"damaged, left alone", "bad", std::nullopt, true, "bad", false},
      {"left alone", "old", std::nullopt, false, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "sub");
    if (c.before) {
      fs::create_directories(file.parent_path());
      ASSERT_TRUE(write_file_atomic(file, *c.before));
    }
    std::optional<std::optional<std::string>> given;
    auto done = update_locked(file, ExistingFolder::keep, [&](const std::optional<std::string>& content) {
      given = content;
      Rewrite next;
      if (c.bytes) next.bytes = *c.bytes;
      if (c.damaged) next.keep_aside_as = ".corrupt-x";
      return next;
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(given, std::optional<std::optional<std::string>>(c.before));
    EXPECT_EQ(done->replaced, c.bytes.has_value());
    EXPECT_EQ(read_if_present(file).value_or("<unreadable>"), c.after);
    EXPECT_EQ(mode_of(file), c.after ? 0600u : 0u);
    EXPECT_EQ(done->kept.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(*done->kept, fs::path(file.native() + ".corrupt-x"));
      EXPECT_EQ(text_of(*done->kept), *c.before);
    }
  }

  // A file that cannot be read is never handed over nor replaced; neither is a folder that cannot
  // be made.
  fs::remove_all(dir_ / "sub");
  fs::create_directories(file / "inside");
  bool called = false;
  const auto rewrite = [&](const std::optional<std::string>&) {
    called = true;
    Rewrite next;
    next.bytes = "new";
    return next;
  };
  auto unreadable = update_locked(file, ExistingFolder::keep, rewrite);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().step, UpdateStep::read);
  EXPECT_EQ(unreadable.error().error, std::errc::is_a_directory);
  put(dir_ / "plain", "x");
  auto no_folder = update_locked(dir_ / "plain" / "store.json", ExistingFolder::keep, rewrite);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step, UpdateStep::folder);
  EXPECT_FALSE(called);
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(Files, PrivateFoldersAreMadeOwnerOnlyWhateverTheMask) {
  const mode_t saved = ::umask(0);
  const fs::path deep = dir_ / "a" / "b" / "c";
  const auto made = ensure_private_folder(deep);
  ASSERT_TRUE(made) << made.error().message();
  for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b", deep}) EXPECT_EQ(mode_of(folder), 0700u) << folder;

  struct Case {
    const char* name;
    mode_t before;
    ExistingFolder existing;
    unsigned after;
  };
  for (const Case& c : {Case{"open-tightened", 0777, ExistingFolder::tighten, 0700},
                        Case{"sticky-tightened", 01755, ExistingFolder::tighten, 01700},
                        Case{"open-kept", 0777, ExistingFolder::keep, 0777},
                        Case{"private-tightened", 0700, ExistingFolder::tighten, 0700}}) {
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    ::chmod(folder.c_str(), c.before);
    EXPECT_TRUE(ensure_private_folder(folder, c.existing)) << c.name;
    EXPECT_EQ(mode_of(folder), c.after) << c.name;
  }
  // Only the folder asked for is tightened, never an existing ancestor.
  ::chmod((dir_ / "a").c_str(), 0755);
  EXPECT_TRUE(ensure_private_folder(dir_ / "a" / "d", ExistingFolder::tighten));
  EXPECT_EQ(mode_of(dir_ / "a"), 0755u);
  ::umask(saved);

  put(dir_ / "file", "x");
  EXPECT_EQ(ensure_private_folder(dir_ / "file").error(), std::errc::not_a_directory);
  EXPECT_EQ(ensure_private_folder(dir_ / "file" / "below").error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace orvex_fs

namespace orvex_fs {
namespace {

TEST(OsErrorText, TheDescriptionAndTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::file_exists)), "File exists (os error 17)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::io_errc::stream)), "iostream error");
}

}  // namespace
}  // namespace orvex_fs

namespace orvex_fs {
namespace {

// Closing the gate waits for the write that holds a pass, and lets no later one through: a writer
// that entered before the close finishes, one that comes after is refused, and so is every one
// after a second close.
TEST(WriteGate, ClosingWaitsForTheWriteUnderWayAndRefusesEveryLaterOne) {
  WriteGate gate;
  std::optional<WriteGate::Pass> held = gate.enter();
  ASSERT_TRUE(held.has_value());
  std::atomic<pid_t> closer{0};
  std::atomic<bool> closed{false};
  std::thread closing([&] {
    closer = orvex_testing::current_tid();
    gate.close();
    closed = true;
  });
  // The close waits on the pass still held.
  ASSERT_TRUE(orvex_testing::eventually([&] { return closer != 0 && orvex_testing::waits_in_futex(closer); }));
  EXPECT_FALSE(closed.load());
  held.reset();
  closing.join();
  EXPECT_TRUE(closed.load());
  EXPECT_TRUE(gate.closed());
  EXPECT_FALSE(gate.enter().has_value());
  gate.close();
  EXPECT_FALSE(gate.enter().has_value());

  // A gate that was never closed lets writers through side by side.
  WriteGate open;
  std::optional<WriteGate::Pass> first = open.enter();
  std::optional<WriteGate::Pass> second = open.enter();
  EXPECT_TRUE(first.has_value() && second.has_value());
}

}  // namespace
}  // namespace orvex_fs
