#include "libs/agent/provider/codex-auth/storage.h"

#include <sys/stat.h>

#include <system_error>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_codex_auth::storage {
namespace {

constexpr std::string_view kTarget = "orvex_codex_auth::storage";

error::AuthError io_error(std::error_code ec) { return {error::auth::Io{ec}}; }

// A path as log lines show it: quoted, with the characters a JSON string escapes escaped.
std::string debug_form(const std::filesystem::path& path) { return orvex_json::to_json(path); }

}  // namespace

std::string auth_file_text(const token::AuthDotJson& auth) {
  return orvex_json::to_pretty_string(orvex_json::to_value(auth));
}

std::expected<std::optional<token::AuthDotJson>, error::AuthError> AuthStorage::load() const {
  if (store_mode == kMemoryOnly) return std::nullopt;
  const std::filesystem::path file = auth_file();
  // A temporary that a killed writer left beside the file holds tokens: it goes before the file
  // is read.
  orvex_fs::sweep_leftovers(file);
  struct ::stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    ORVEX_LOG_DEBUG(kTarget, "Auth file does not exist: {}", debug_form(file));
    return std::nullopt;
  }
  auto text = orvex_fs::read_file(file);
  if (!text) return std::unexpected(io_error(text.error()));
  auto auth = orvex_json::from_text<token::AuthDotJson>(*text);
  if (!auth) return std::unexpected(error::AuthError{error::auth::Json{auth.error().to_string()}});
  ORVEX_LOG_DEBUG(kTarget, "Loaded auth from file: {}", debug_form(file));
  return std::move(*auth);
}

std::expected<void, error::AuthError> AuthStorage::save(const token::AuthDotJson& auth) const {
  if (store_mode == kMemoryOnly) return {};
  const std::filesystem::path file = auth_file();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec));
  // Written to a fresh owner-only temporary of its own beside the file, forced to the disk and
  // renamed over it, so that a reader (the command-line program shares this file) never sees a
  // part and an earlier file stays whole when any step fails.
  auto written = orvex_fs::write_file_atomic(file, auth_file_text(auth), 0600);
  if (!written) return std::unexpected(io_error(written.error().error));
  ORVEX_LOG_DEBUG(kTarget, "Saved auth to file: {}", debug_form(file));
  return {};
}

bool AuthStorage::remove() const {
  const std::filesystem::path file = auth_file();
  struct ::stat info {};
  if (::lstat(file.c_str(), &info) != 0) return true;
  if (::unlink(file.c_str()) != 0) return false;
  ORVEX_LOG_DEBUG(kTarget, "Deleted auth file: {}", debug_form(file));
  return true;
}

}  // namespace orvex_codex_auth::storage
