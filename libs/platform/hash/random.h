// Random bytes from the kernel: the one source of identifiers, nonces and random names.
#pragma once

#include <cstddef>
#include <span>

namespace orvex_hash {

// Fills the bytes from getrandom(2), reading again after an interruption or a short read. Where
// the kernel offers no randomness (a very old kernel, a seccomp filter) the rest comes from the
// C++ library's random device. Never fails.
void random_bytes(std::span<std::byte> out);

}  // namespace orvex_hash
