#include "libs/platform/hash/random.h"

#include <openssl/crypto.h>

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace orvex_hash {

void random_bytes(std::span<std::byte> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got < out.size()) {
    std::random_device device;
    for (; got < out.size(); ++got) out[got] = static_cast<std::byte>(device());
  }
}

namespace {

// Counts the forks seen in the child: a read-ahead filled before the fork is not used after it.
std::atomic<unsigned> forks{0};

void count_fork() noexcept { forks.fetch_add(1, std::memory_order_relaxed); }

struct ReadAhead {
  std::array<std::byte, 256> bytes{};
  std::size_t used = 256;
  unsigned fork = 0;
};

thread_local ReadAhead ahead;

}  // namespace

void random_id_bytes(std::span<std::byte> out) {
  static const bool counting = (::pthread_atfork(nullptr, nullptr, count_fork) == 0);
  if (!counting || out.size() > ahead.bytes.size() / 4) {
    random_bytes(out);
    return;
  }
  const unsigned fork = forks.load(std::memory_order_relaxed);
  if (ahead.fork != fork || ahead.bytes.size() - ahead.used < out.size()) {
    random_bytes(ahead.bytes);
    ahead.used = 0;
    ahead.fork = fork;
  }
  std::byte* from = ahead.bytes.data() + ahead.used;
  std::memcpy(out.data(), from, out.size());
  std::memset(from, 0, out.size());
  ahead.used += out.size();
}

bool equal_in_constant_time(std::string_view offered, std::string_view secret) {
  return offered.size() == secret.size() && CRYPTO_memcmp(offered.data(), secret.data(), secret.size()) == 0;
}

}  // namespace orvex_hash
