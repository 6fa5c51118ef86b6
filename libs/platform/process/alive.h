// Whether a process of this machine runs, by its id: the one test for a pid written into a lock,
// a file name or a folder name that says who holds it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

namespace orvex_process {

// True while a process with the id runs, another user's included (the signal is then refused,
// not undelivered).
inline bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace orvex_process
