#include "desktop/settings/credentials.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_settings::provider {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_settings::provider";

struct Place {
  fs::path file;
  bool own_folder;  // the per-user folder, ours to keep private; not a folder the person named
};

Place place() {
  if (const auto given = orvex_fs::env_text("VAVOVEZ_ER_CREDENTIALS"); given && !given->empty()) return {fs::path(*given), false};
  return {orvex_fs::per_user_folder() / "provider-credentials.json", true};
}

// What reading the file found.
struct Read {
  enum class State { missing, ok, damaged, unreadable } state = State::missing;
  Credentials credentials;
  std::error_code error;  // for `unreadable`
};

Read read_credentials(const fs::path& file) {
  Read out;
  auto present = orvex_fs::read_if_present(file);
  if (!present) {
    out.state = Read::State::unreadable;
    out.error = present.error();
    return out;
  }
  if (!*present) return out;
  const std::string* text = &**present;
  // An empty file holds nothing that could be lost either.
  if (text->empty()) {
    out.state = Read::State::ok;
    return out;
  }
  out.state = Read::State::damaged;
  if (!orvex_json::valid_utf8(*text)) return out;
  auto value = orvex_json::read_keeping_duplicates(*text);
  // An array would decode positionally; only the object form is the file's.
  if (!value || !value->is_object()) return out;
  auto decoded = orvex_json::from_value<Credentials>(std::move(*value));
  if (!decoded) return out;
  out.credentials = std::move(*decoded);
  out.state = Read::State::ok;
  return out;
}

ApiError internal(std::string_view prefix, const std::error_code& error) {
  std::string message(prefix);
  message.append(error.message());
  return ApiError(code::internal, std::move(message));
}

Result<void> write_credentials(const fs::path& file, const Credentials& credentials) {
  std::string text;
  orvex_json::write_pretty(text, orvex_json::to_value(credentials));
  auto written = orvex_fs::write_file_atomic(file, text, 0600);
  if (written) return {};
  switch (written.error().step) {
    case orvex_fs::ReplaceStep::create: return std::unexpected(internal("credentials tmp: ", written.error().error));
    case orvex_fs::ReplaceStep::write:
    case orvex_fs::ReplaceStep::sync: return std::unexpected(internal("credentials write: ", written.error().error));
    case orvex_fs::ReplaceStep::rename: break;
  }
  return std::unexpected(internal("credentials rename: ", written.error().error));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Credentials& c) {
  os << "Credentials { apiKeys: {";
  const char* separator = " ";
  for (const auto& [name, key] : c.api_keys) {
    os << separator << '"' << name << "\": " << (key.empty() ? "(empty)" : "(set)");
    separator = ", ";
  }
  return os << (c.api_keys.empty() ? "} }" : " } }");
}

fs::path credentials_path() { return place().file; }

Credentials load_credentials() {
  const fs::path file = credentials_path();
  orvex_fs::sweep_leftovers(file);
  Read read = read_credentials(file);
  if (read.state != Read::State::ok) return {};
  return std::move(read.credentials);
}

Result<void> update_credentials(const std::function<void(Credentials&)>& change) {
  const Place at = place();
  std::optional<fs::path> kept;
  Result<void> result;
  {
    if (const fs::path folder = at.file.parent_path(); !folder.empty()) {
      const auto made = orvex_fs::ensure_private_folder(
          folder, at.own_folder ? orvex_fs::ExistingFolder::tighten : orvex_fs::ExistingFolder::keep);
      if (!made) return std::unexpected(internal("credentials dir: ", made.error()));
    }
    auto lock = orvex_fs::FileLock::acquire(at.file);
    if (!lock) return std::unexpected(internal("credentials lock: ", lock.error()));
    orvex_fs::sweep_leftovers(at.file);
    Read read = read_credentials(at.file);
    switch (read.state) {
      case Read::State::missing:
      case Read::State::ok: break;
      case Read::State::unreadable:
        // Replacing a file that could not be read would lose whatever keys it holds.
        return std::unexpected(internal("credentials read: ", read.error));
      case Read::State::damaged: {
        auto aside = orvex_fs::keep_aside(
            at.file, ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
        if (!aside) return std::unexpected(internal("credentials keep: ", aside.error()));
        kept = std::move(*aside);
        read.credentials = {};
        break;
      }
    }
    change(read.credentials);
    result = write_credentials(at.file, read.credentials);
  }
  if (kept) {
    ORVEX_LOG_WARN(kTarget, "credentials: {} could not be read as credentials; kept it as {} and started anew",
                   at.file.string(), kept->string());
  }
  return result;
}

Result<void> save_credentials(const Credentials& credentials) {
  return update_credentials([&](Credentials& held) { held = credentials; });
}

}  // namespace orvex_settings::provider
