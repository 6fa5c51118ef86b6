#include "desktop/host/secrets.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_host::secrets {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kTarget = "orvex_host::secrets";
// What the vault file is read to: the secrets of every package and provider fit many times over.
// A larger file is left as it is, read as unreadable and never replaced.
constexpr std::size_t kVaultBytes = std::size_t{16} << 20;

fs::path default_vault_path() {
  if (auto given = orvex_fs::env_text("VAVOVEZ_ER_SECRETS"); given && !given->empty()) return fs::path(*given);
  return orvex_fs::per_user_folder() / "secrets.json";
}

ApiError internal(std::string_view prefix, const std::error_code& error) {
  std::string message(prefix);
  message.append(error.message());
  return ApiError(code::internal, std::move(message));
}


// What reading the vault file found.
struct Loaded {
  enum class State { missing, ok, damaged, unreadable } state = State::missing;
  Vault map;
  std::error_code error;  // for `unreadable`
};

// What the vault's content (none: the file is missing) holds.
Loaded parse_vault(const std::optional<std::string>& content) {
  Loaded out;
  if (!content) return out;
  const std::string* text = &*content;
  // An empty file holds nothing that could be lost.
  if (text->empty()) {
    out.state = Loaded::State::ok;
    return out;
  }
  out.state = Loaded::State::damaged;
  auto value = orvex_json::read(*text);
  if (!value || !value->is_object()) return out;
  for (auto& [name, secret] : value->as_object()) {
    if (!secret.is_string()) {
      out.map.clear();
      return out;
    }
    out.map.insert_or_assign(std::move(name), std::move(secret.as_string()));
  }
  out.state = Loaded::State::ok;
  return out;
}

Loaded read_vault(const fs::path& vault) {
  auto present = orvex_fs::read_if_present(vault, kVaultBytes);
  if (!present) {
    Loaded out;
    out.state = Loaded::State::unreadable;
    out.error = present.error();
    return out;
  }
  return parse_vault(*present);
}

// The vault's text: the map as one JSON object, pretty.
std::string vault_text(const Vault& map) {
  orvex_json::Object object;
  object.reserve(map.size());
  for (const auto& [name, secret] : map) object.push_back(name, orvex_json::Value(secret));
  std::string text;
  orvex_json::write_pretty(text, orvex_json::Value(std::move(object)));
  return text;
}

ApiError replace_error(const orvex_fs::ReplaceError& error) {
  switch (error.step) {
    case orvex_fs::ReplaceStep::create: return internal("secrets tmp: ", error.error);
    case orvex_fs::ReplaceStep::write:
    case orvex_fs::ReplaceStep::sync: return internal("secrets write: ", error.error);
    case orvex_fs::ReplaceStep::rename: break;
  }
  return internal("secrets rename: ", error.error);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The names of an entry, refused when they cannot address exactly one entry of the vault.
Result<void> check_names(std::string_view ns, std::string_view key) {
  if (has_nul(ns)) return std::unexpected(ApiError(code::invalid_args, "secrets: a namespace cannot contain a NUL byte"));
  if (!orvex_json::valid_utf8(ns) || !orvex_json::valid_utf8(key)) {
    return std::unexpected(ApiError(code::invalid_args, "secrets: namespace and key must be valid UTF-8"));
  }
  return {};
}

void append_escaped(std::string& out, std::string_view part) {
  for (char c : part) {
    switch (c) {
      case '%': out.append("%25"); break;
      case '/': out.append("%2F"); break;
      case '\0': out.append("%00"); break;
      default: out.push_back(c);
    }
  }
}

// The Linux answer: no keychain.
class NoKeychain final : public Keychain {
 public:
  bool available() const override { return false; }
  std::optional<std::string> find(std::string_view, std::string_view) override { return std::nullopt; }
  bool store(std::string_view, std::string_view, std::string_view) override { return false; }
  void remove(std::string_view, std::string_view) override {}
};

}  // namespace

std::shared_ptr<Keychain> system_keychain() {
  static const std::shared_ptr<Keychain> none = std::make_shared<NoKeychain>();
  return none;
}

std::string entry_address(std::string_view ns, std::string_view key) {
  std::string address;
  address.reserve(ns.size() + 1 + key.size());
  address.append(ns);
  address.push_back('\0');
  address.append(key);
  return address;
}

std::string keychain_account(std::string_view ns, std::string_view key) {
  std::string account;
  account.reserve(ns.size() + 1 + key.size());
  append_escaped(account, ns);
  account.push_back('/');
  append_escaped(account, key);
  return account;
}

// ---------------------------------------------------------------------------------------------
// The file vault.

Vault FileBackend::load(const fs::path& vault) {
  Loaded loaded = read_vault(vault);
  if (loaded.state != Loaded::State::ok) return {};
  return std::move(loaded.map);
}

Result<void> FileBackend::save(const Secrets& store, const Vault& map) {
  auto written = orvex_fs::write_file_atomic(store.vault_, vault_text(map), 0600);
  if (written) return {};
  return std::unexpected(replace_error(written.error()));
}

Result<void> FileBackend::remove(const Secrets& store, std::string_view address) {
  return store.update([&](Vault& map) {
    if (auto at = map.find(address); at != map.end()) map.erase(at);
  });
}

template <class Change>
Result<void> Secrets::update(Change&& change) const {
  std::string text;
  auto updated = orvex_fs::update_locked(
      vault_, own_folder_ ? orvex_fs::ExistingFolder::tighten : orvex_fs::ExistingFolder::keep,
      [&](const std::optional<std::string>& content) {
        orvex_fs::Rewrite next;
        Loaded loaded = parse_vault(content);
        if (loaded.state == Loaded::State::damaged) {
          next.keep_aside_as = ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now());
          loaded.map.clear();
        }
        change(loaded.map);
        text = vault_text(loaded.map);
        next.bytes = text;
        return next;
      },
      kVaultBytes);
  const std::optional<fs::path>& kept = updated ? updated->kept : updated.error().kept;
  if (kept) {
    ORVEX_LOG_WARN(kTarget, "secrets: {} is not a secrets vault; kept it as {} and started a new vault",
                   vault_.string(), kept->string());
  }
  if (updated) return {};
  const orvex_fs::UpdateError& error = updated.error();
  switch (error.step) {
    case orvex_fs::UpdateStep::folder: return std::unexpected(internal("secrets dir: ", error.error));
    case orvex_fs::UpdateStep::lock: return std::unexpected(internal("secrets lock: ", error.error));
    // Replacing a file that could not be read would lose whatever it holds.
    case orvex_fs::UpdateStep::read: return std::unexpected(internal("secrets read: ", error.error));
    case orvex_fs::UpdateStep::keep: return std::unexpected(internal("secrets keep: ", error.error));
    case orvex_fs::UpdateStep::replace: break;
  }
  return std::unexpected(replace_error(error.replaced));
}

// ---------------------------------------------------------------------------------------------
// The store.

Secrets Secrets::open() { return open(system_keychain()); }

Secrets Secrets::open(std::shared_ptr<Keychain> keychain) {
  std::optional<std::string> service;
  if (!orvex_fs::env_text("ORVEX_SECRETS_FILE") && keychain && keychain->available()) service = std::string(kService);
  return Secrets(default_vault_path(), std::move(service), std::move(keychain));
}

Secrets::Secrets(fs::path vault, std::optional<std::string> service, std::shared_ptr<Keychain> keychain)
    : vault_(std::move(vault)),
      service_(std::move(service)),
      keychain_(std::move(keychain)),
      own_folder_(vault_.parent_path() == orvex_fs::per_user_folder()) {
  if (!keychain_) keychain_ = system_keychain();
  orvex_fs::sweep_leftovers(vault_);
}

std::optional<std::string> Secrets::get(std::string_view ns, std::string_view key) const {
  if (!check_names(ns, key)) return std::nullopt;
  if (service_) {
    if (auto found = keychain_->find(*service_, keychain_account(ns, key))) {
      std::string text = orvex_json::lossy_utf8(*found);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }
  }
  const std::string address = entry_address(ns, key);
  Vault map = FileBackend::load(vault_);
  auto at = map.find(address);
  if (at == map.end()) return std::nullopt;
  return std::move(at->second);
}

std::vector<std::string> Secrets::values() const {
  std::vector<std::string> out;
  for (auto& [address, secret] : FileBackend::load(vault_)) out.push_back(std::move(secret));
  return out;
}

Result<void> Secrets::set(std::string_view ns, std::string_view key, std::string_view value) {
  if (auto checked = check_names(ns, key); !checked) return checked;
  if (!orvex_json::valid_utf8(value)) {
    return std::unexpected(ApiError(code::invalid_args, "secrets: a secret must be valid UTF-8"));
  }
  const std::string address = entry_address(ns, key);
  if (service_) {
    if (keychain_->store(*service_, keychain_account(ns, key), value)) {
      (void)FileBackend::remove(*this, address);
      return {};
    }
    ORVEX_LOG_WARN(kTarget, "secrets: keychain write failed for {}/{}; using the file vault", ns, key);
  }
  return update([&](Vault& map) { map.insert_or_assign(address, std::string(value)); });
}

Result<void> Secrets::remove(std::string_view ns, std::string_view key) {
  if (auto checked = check_names(ns, key); !checked) return checked;
  if (service_) keychain_->remove(*service_, keychain_account(ns, key));
  return FileBackend::remove(*this, entry_address(ns, key));
}

}  // namespace orvex_host::secrets
