// Random bytes from the kernel: the one source of identifiers, nonces and random names; and the
// comparison of secrets.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvex_hash {

// Fills the bytes from getrandom(2), reading again after an interruption or a short read. Where
// the kernel offers no randomness (a very old kernel, a seccomp filter) the rest comes from the
// C++ library's random device. Never fails.
void random_bytes(std::span<std::byte> out);

// The same kernel bytes for identifiers that are not secrets (trace ids), read ahead a few hundred
// at a time per thread so that a short id costs no system call. Bytes handed out are wiped from
// the read-ahead; a child forked off the process reads afresh rather than repeat its parent's.
void random_id_bytes(std::span<std::byte> out);

// Whether the two texts are equal: the lengths first, then every byte compared in a time that does
// not depend on where they differ. For secrets a caller offers (tokens).
bool equal_in_constant_time(std::string_view offered, std::string_view secret);

}  // namespace orvex_hash
