// The provider API keys the person typed, kept apart from settings.json in a private file of their
// own, `provider-credentials.json`: pretty JSON with two-space indentation and no final newline,
// one object whose member `apiKeys` maps entry names (a provider id, a family's credentials key or
// another caller's own name) to keys, in ascending byte order of the names. Other members of the
// object (another version of the program may have written them) are kept as they stand, in their
// order, by every change.
//
// Where: VAVOVEZ_ER_CREDENTIALS, used as given when it is set to valid UTF-8; otherwise
// $HOME/.orvex-desktop/provider-credentials.json ("." in place of an unset HOME).
//
// The file is replaced atomically and left with permission bits 0600 by every save, in a folder
// made 0700 (the per-user folder is made private when it is not; a folder named through the
// environment is left as it is). Changes are made under a lock that spans processes
// ("<file>.lock" beside it) on a fresh read of the file, so two changes never lose each other's
// keys. A file that cannot be read as credentials reads as empty; before a change replaces it, it
// is kept beside it as "<file>.corrupt-<UTC time>" (0600) with one warning in the log. A file that
// exists but cannot be read at all is never replaced: changes fail instead. No key ever appears in
// an error text, a log line or the printed form of `Credentials`.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"

namespace orvex_settings::provider {

using orvex_wm_types::error::Result;

struct Credentials {
  std::map<std::string, std::string> api_keys;  // entry name to key, exactly as stored

  static auto json_record() {
    using orvex_json::field;
    using S = Credentials;
    return orvex_json::record<S>("Credentials", field("apiKeys", &S::api_keys, orvex_json::defaulted));
  }
  friend bool operator==(const Credentials&, const Credentials&) = default;
  // Names the entries and whether each holds a key, never the keys.
  friend std::ostream& operator<<(std::ostream& os, const Credentials& c);
};

// Where the file lies (see above).
std::filesystem::path credentials_path();

// The file's credentials. Never fails: a missing, unreadable or damaged file gives an empty map.
// Writes nothing.
Credentials load_credentials();

// Lets `change` edit the credentials as the file holds them now and writes the result, all under
// the file's lock: the way to set or remove one entry without losing another writer's. Errors are
// "internal" with "credentials dir: ", "credentials lock: ", "credentials read: " (the file exists
// but cannot be read; it stays as it is), "credentials keep: " (a damaged file could not be moved
// aside), "credentials tmp: ", "credentials write: " or "credentials rename: " and the system's
// error text. On any error the file is left as it was.
Result<void> update_credentials(const std::function<void(Credentials&)>& change);

// Replaces the whole file with `credentials`, as `update_credentials` does.
Result<void> save_credentials(const Credentials& credentials);

}  // namespace orvex_settings::provider
