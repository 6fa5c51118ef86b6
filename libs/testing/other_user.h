// Running a piece of a test as a user who may not write what the test's own user wrote: a forked
// child that becomes "nobody" when the test runs as root (whom no permission bit stops), or stays
// this user otherwise. Fork only from a test that has started no threads of its own.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace orvex_testing {

// Whether the test runs as root, so that only another user feels a folder's missing write bit.
inline bool running_as_root() { return ::geteuid() == 0; }

// The text `body` answers in a forked child that runs as "nobody" when this process is root;
// "child failed" when the child could not become that user or did not end normally.
template <class Body>
std::string in_child_as_other_user(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return "child failed";
  const pid_t child = ::fork();
  if (child < 0) return "child failed";
  if (child == 0) {
    ::close(fds[0]);
    if (running_as_root() && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string report = body();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return report;
}

}  // namespace orvex_testing
