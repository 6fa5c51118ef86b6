#include "libs/platform/fs/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  EXPECT_EQ(names(), std::vector<std::string>{"vault.json"});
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

TEST_F(Files, ReadersSeeTheOldContentOrTheNewNeverAPart) {
  const fs::path target = dir_ / "state.json";
  const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto text = read_file(target);
      if (!text || (*text != a && *text != b)) torn.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_file_atomic(target, i % 2 ? a : b));
  // Let the reader look at least a few times before stopping.
  while (reads.load() < 10) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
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

}  // namespace
}  // namespace orvex_fs
