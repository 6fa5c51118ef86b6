#include "libs/platform/hash/random.h"

#include <openssl/crypto.h>

#include <sys/random.h>

#include <cerrno>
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

bool equal_in_constant_time(std::string_view offered, std::string_view secret) {
  return offered.size() == secret.size() && CRYPTO_memcmp(offered.data(), secret.data(), secret.size()) == 0;
}

}  // namespace orvex_hash
