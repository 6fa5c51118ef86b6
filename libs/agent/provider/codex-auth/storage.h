// The file store of the Codex credentials: auth.json in the Codex home folder. Every operation is
// a plain blocking file operation; callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "libs/agent/provider/codex-auth/error.h"
#include "libs/agent/provider/codex-auth/token.h"

namespace orvex_codex_auth::storage {

// The exact text auth.json holds for a record: indented by two spaces per level, no newline at
// the end.
std::string auth_file_text(const token::AuthDotJson& auth);

struct AuthStorage {
  std::filesystem::path codex_home;
  // 0 or 1: credentials live in auth.json (the two behave alike); 2: in memory only, so `load`
  // finds nothing and `save` writes nothing.
  std::uint8_t store_mode = 0;

  static constexpr std::uint8_t kMemoryOnly = 2;

  std::filesystem::path auth_file() const { return codex_home / "auth.json"; }

  // Nothing when the file is absent (or cannot be examined); `Io` when it cannot be read, `Json`
  // when it does not decode.
  std::expected<std::optional<token::AuthDotJson>, error::AuthError> load() const;

  // Creates the folder and replaces auth.json atomically, owner-only (0600); an existing file
  // stays as it was when saving fails.
  std::expected<void, error::AuthError> save(const token::AuthDotJson& auth) const;

  // Removes auth.json whatever the store mode; true when it is gone or was never there, false
  // when removing it failed.
  bool remove() const;
};

}  // namespace orvex_codex_auth::storage
