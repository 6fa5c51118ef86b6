#include "desktop/terminal/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "desktop/terminal/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/pty.h"

namespace orvex_terminal::pty {
namespace {

std::expected<spawn::SpawnedChild, spawn::SystemError> start(const PtyPair& pair, const std::string& script) {
  return spawn::spawn(pair.slave_path(),
                      spawn::Spawn{.env = {{"PATH", "/usr/bin:/bin"}}, .argv = {"/bin/bash", "-c", script}});
}

// The size the pair opens with, and a new one set while the program runs, are what the program in
// the terminal reads back.
TEST(PtyPair, TheWindowSizeIsTheTerminalsAndCanBeChanged) {
  auto pair = PtyPair::open(PtySize{.rows = 24, .cols = 80});
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_TRUE(pair->slave_path().starts_with("/dev/pts/")) << pair->slave_path();
  EXPECT_TRUE(::isatty(pair->master()));
  auto child = start(*pair, "stty size; echo ready; read line; stty size; echo end");
  ASSERT_TRUE(child) << child.error().text;
  const auto first = orvex_testing::read_until(pair->master(), "ready\r\n");
  ASSERT_TRUE(first.found) << first.text;
  EXPECT_NE(first.text.find("24 80\r\n"), std::string::npos) << first.text;
  ASSERT_TRUE(pair->resize(PtySize{.rows = 30, .cols = 100}));
  ASSERT_EQ(::write(pair->master(), "go\n", 3), 3);
  const auto second = orvex_testing::read_until(pair->master(), "end\r\n");
  ASSERT_TRUE(second.found) << second.text;
  EXPECT_NE(second.text.find("30 100\r\n"), std::string::npos) << second.text;
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, spawn::ExitStatus{.code = 0});
}

// The reader copy reads the same terminal as the master; both are close-on-exec, and dropping the
// pair closes the master, which hangs the terminal up: the shell on it ends.
TEST(PtyPair, TheReaderCopyReadsTheTerminalAndDroppingThePairHangsItUp) {
  auto pair = PtyPair::open(PtySize{});
  ASSERT_TRUE(pair) << pair.error();
  auto reader = pair->clone_reader();
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_NE(reader->get(), pair->master());
  for (const int fd : {pair->master(), reader->get()}) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  auto child = start(*pair, "echo ready; read line; echo \"got=$line\"; read line");
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(orvex_testing::read_until(reader->get(), "ready\r\n").found);
  ASSERT_EQ(::write(pair->master(), "typed\n", 6), 6);
  const auto echoed = orvex_testing::read_until(reader->get(), "got=typed\r\n");
  EXPECT_TRUE(echoed.found) << echoed.text;

  const int master = pair->master();
  reader = orvex_fs::Fd();
  { const PtyPair dropped = std::move(*pair); }
  EXPECT_EQ(::fcntl(master, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  std::optional<spawn::ExitStatus> ended;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    auto status = child->try_wait();
    if (status && *status) ended = *status;
    return ended.has_value();
  }));
  EXPECT_EQ(ended, (spawn::ExitStatus{.code = 1, .signal = "Signal 1"}));
}

}  // namespace
}  // namespace orvex_terminal::pty
