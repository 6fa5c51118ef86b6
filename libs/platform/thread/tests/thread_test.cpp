#include "libs/platform/thread/thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace orvex_thread {
namespace {

bool has_signal_stack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

std::string name_of(pthread_t thread) {
  std::array<char, 32> name{};
  ::pthread_getname_np(thread, name.data(), name.size());
  return name.data();
}

TEST(Threads, AStartedThreadIsNamedAndHasAnAlternateSignalStack) {
  bool had = false;
  std::string name;
  std::optional<std::string> own;
  std::thread t = start("orvex-a-very-long-thread-name", [&] {
    had = has_signal_stack();
    name = name_of(::pthread_self());
    own = own_name();
  });
  t.join();
  EXPECT_TRUE(had);
  EXPECT_EQ(name, "orvex-a-very-lo");
  EXPECT_EQ(own, "orvex-a-very-long-thread-name");  // the own name is kept whole
}

// A thread started some other way carries the kernel name it inherited, which is not a name of its
// own; `name_current` gives it one and leaves the kernel's name alone.
TEST(Threads, AThreadNotStartedHereHasNoOwnNameUntilNamed) {
  std::string inherited;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::string kernel_after;
  std::thread t([&] {
    inherited = name_of(::pthread_self());
    before = own_name();
    name_current("main");
    after = own_name();
    kernel_after = name_of(::pthread_self());
  });
  t.join();
  EXPECT_FALSE(inherited.empty());
  EXPECT_EQ(before, std::nullopt);
  EXPECT_EQ(after, "main");
  EXPECT_EQ(kernel_after, inherited);
}

// A stack overflow on a started thread still runs a SA_ONSTACK handler, which a thread without an
// alternate stack cannot: it would die of a second fault instead.
void on_segv(int) {
  static const char kSaid[] = "handled\n";
  (void)!::write(STDOUT_FILENO, kSaid, sizeof kSaid - 1);
  ::_exit(42);
}

[[gnu::noinline]] int recurse(volatile char* previous, int depth) {
  volatile char frame[1024];
  frame[0] = previous != nullptr ? previous[0] : 1;
  if (depth == 1 << 30) return 0;  // never reached: the stack ends long before
  return recurse(frame, depth + 1) + frame[0];
}

TEST(Threads, AStackOverflowOnAStartedThreadReachesTheHandler) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = &on_segv;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    ::sigaction(SIGSEGV, &action, nullptr);
    std::thread t = start("overflow", [] { (void)recurse(nullptr, 0); });
    t.join();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(Threads, TheStackIsKeptWhenTheThreadHasOne) {
  std::thread t = start("twice", [] {
    stack_t first{};
    ::sigaltstack(nullptr, &first);
    EXPECT_TRUE(ensure_signal_stack());
    stack_t second{};
    ::sigaltstack(nullptr, &second);
    EXPECT_EQ(first.ss_sp, second.ss_sp);
  });
  t.join();
}

}  // namespace
}  // namespace orvex_thread
