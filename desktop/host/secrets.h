// The secret store: small secret texts (package secrets, MCP server tokens) addressed by a
// namespace and a key.
//
// Entries live in the system keychain where the machine has one, and otherwise (or when a keychain
// write fails) in a file vault: one JSON object in `secrets.json` of the per-user folder, whose
// member names are entry addresses (namespace, a NUL byte, key) and whose values are the secrets,
// kept in ascending byte order of the names and written pretty with two spaces. The vault is
// created 0600 in a folder made 0700 and replaced atomically. Every change reads the vault anew and
// writes it under a lock that spans processes ("<vault>.lock" beside it), so two stores, two
// processes or two threads never lose each other's changes; readers take no lock, since the vault
// is only ever replaced whole. Temporaries a killed writer left beside the vault (each a complete
// copy of an earlier vault) are removed when a store is opened on it. No secret ever appears in an
// error text or a log line.
//
// Environment, read by `Secrets::open`:
//   ORVEX_SECRETS_FILE   set to any text: the keychain is not used.
//   VAVOVEZ_ER_SECRETS   the vault's path as given; otherwise $HOME/.orvex-desktop/secrets.json
//                        ("." in place of an unset HOME).
//
// A vault that cannot be read as such an object reads as empty; before anything replaces it, the
// damaged file is kept beside it as "<vault>.corrupt-<UTC time>" (0600) and a warning is logged.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_host::secrets {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The system keychain, reduced to the four things the store asks of it. Linux has no keychain the
// store uses: `system_keychain` answers "not available" there, and the store keeps everything in
// its file vault.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Whether this machine has the keychain.
  virtual bool available() const = 0;
  // The generic password of (service, account) as the keychain tool prints it, or none when the
  // item is missing or the keychain could not be asked.
  virtual std::optional<std::string> find(std::string_view service, std::string_view account) = 0;
  // Stores the secret as the generic password of (service, account), replacing an existing one.
  // The secret is handed over in memory, never on a command line. False when the keychain refused.
  virtual bool store(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Removes the item; a missing item or any other failure is ignored.
  virtual void remove(std::string_view service, std::string_view account) = 0;
};

// This machine's keychain: on Linux one that is never available.
std::shared_ptr<Keychain> system_keychain();

// The keychain service name of the workbench's entries.
inline constexpr std::string_view kService = "com.orvex.desktop.secrets";

// The vault's map: entry address to secret, in ascending byte order of the addresses.
using Vault = std::map<std::string, std::string, std::less<>>;

// The vault's address of an entry: the namespace, one NUL byte, the key.
std::string entry_address(std::string_view ns, std::string_view key);

// The keychain account of an entry: namespace and key joined by "/", with "%", "/" and the NUL
// byte written as "%25", "%2F" and "%00" in both, so that different pairs never share an account
// and every account can be passed as a program argument.
std::string keychain_account(std::string_view ns, std::string_view key);

class Secrets;

// The file vault's operations.
struct FileBackend {
  // The vault at `vault`; a missing, unreadable or damaged file reads as empty, without an error
  // or a log line.
  static Vault load(const std::filesystem::path& vault);
  // Writes the map as the store's vault, atomically. Errors are "internal" with "secrets tmp: ",
  // "secrets write: " (also for a failed flush to the disk) or "secrets rename: " and the system's
  // error text. The caller holds the vault's lock.
  static Result<void> save(const Secrets& store, const Vault& map);
  // Under the vault's lock: loads the vault, removes the entry (absent is fine) and saves it again,
  // also when nothing was removed.
  static Result<void> remove(const Secrets& store, std::string_view address);
};

class Secrets {
 public:
  // The store as the environment says, with the system keychain: the keychain is used when
  // ORVEX_SECRETS_FILE is unset and the keychain is available. Never fails.
  static Secrets open();
  // The same with a keychain of the caller's.
  static Secrets open(std::shared_ptr<Keychain> keychain);

  // A store on that vault; with a service, entries go to the keychain first. Removes what killed
  // writers left beside the vault.
  Secrets(std::filesystem::path vault, std::optional<std::string> service, std::shared_ptr<Keychain> keychain);

  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  // The secret of (namespace, key), or none. The keychain first, when used (its answer as UTF-8,
  // invalid sequences replaced, trailing line feeds removed); then the vault.
  std::optional<std::string> get(std::string_view ns, std::string_view key) const;

  // Every secret the vault holds, for masking them where text leaves the program (the support
  // bundle). Never logged. Entries the keychain alone holds are not listed.
  std::vector<std::string> values() const;
  // Stores the secret: in the keychain when used (then the vault's copy is removed); otherwise, or
  // when the keychain refuses (logged as a warning), in the vault. Namespace, key and value must be
  // valid UTF-8 and the namespace may not hold a NUL byte ("invalid_args"): a NUL in the namespace
  // could name another namespace's entry, and the vault cannot hold other bytes. A vault that
  // exists but cannot be read is left alone and reported ("internal", "secrets read: ...").
  Result<void> set(std::string_view ns, std::string_view key, std::string_view value);

  // Removes the entry from the keychain (when used, failures ignored) and from the vault. The same
  // checks of namespace and key as `set`.
  Result<void> remove(std::string_view ns, std::string_view key);

  const std::filesystem::path& vault_path() const { return vault_; }
  const std::optional<std::string>& service() const { return service_; }

 private:
  friend struct FileBackend;

  // Makes the vault's folder (0700; the per-user folder of the default path is made private when
  // it is not), takes the vault's lock, loads the vault, lets `change` edit the map and saves it.
  // A damaged vault is kept aside first (the warning is logged once the lock is let go); one that
  // cannot be read at all is left alone and reported. Errors before the change are "internal"
  // with "secrets dir: " or "secrets lock: " and the system's error text.
  template <class Change>
  Result<void> update(Change&& change) const;

  std::filesystem::path vault_;
  std::optional<std::string> service_;
  std::shared_ptr<Keychain> keychain_;
  bool own_folder_ = false;  // the vault is in the per-user folder, not in a folder the person chose
};

}  // namespace orvex_host::secrets
