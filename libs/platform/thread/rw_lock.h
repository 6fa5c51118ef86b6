// The one reader-writer lock of the tree. Any number of readers hold it together, a writer holds
// it alone, and a writer that is waiting holds back readers that arrive after it, so that a steady
// stream of readers cannot starve a writer (glibc's default rwlock and std::shared_mutex prefer
// readers). There is no poisoning: a holder that unwinds through a guard releases the lock and it
// stays usable. Not recursive: a thread that takes it for reading again while a writer waits
// deadlocks, so callers keep their reads flat.
//
// Meets the SharedMutex requirements, so std::shared_lock and std::unique_lock guard it.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvex_thread {

class RwLock {
 public:
  RwLock() {
    pthread_rwlockattr_t attr;
    check(pthread_rwlockattr_init(&attr), "init attributes");
    check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP), "prefer writers");
    check(pthread_rwlock_init(&lock_, &attr), "init");
    pthread_rwlockattr_destroy(&attr);
  }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;
  ~RwLock() { pthread_rwlock_destroy(&lock_); }

  void lock_shared() noexcept { check(pthread_rwlock_rdlock(&lock_), "read lock"); }
  bool try_lock_shared() noexcept { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() noexcept { check(pthread_rwlock_unlock(&lock_), "read unlock"); }
  void lock() noexcept { check(pthread_rwlock_wrlock(&lock_), "write lock"); }
  bool try_lock() noexcept { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() noexcept { check(pthread_rwlock_unlock(&lock_), "write unlock"); }

 private:
  // A failing call means a broken invariant (a deadlock the library saw, a lock not held): going
  // on would corrupt whatever the lock guards.
  static void check(int rc, const char* what) noexcept {
    if (rc == 0) return;
    std::fprintf(stderr, "orvex_thread::RwLock: %s failed: %s\n", what, std::strerror(rc));
    std::abort();
  }

  pthread_rwlock_t lock_;
};

}  // namespace orvex_thread
