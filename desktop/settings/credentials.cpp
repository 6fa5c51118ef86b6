#include "desktop/settings/credentials.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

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

// The most the credentials file is read to: the keys of every provider fit many times over. A
// larger file is left as it is and read as unreadable.
constexpr std::size_t kCredentialsBytes = 1u << 20;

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
  // The file's object as it stands (for `ok`): the members this version does not know are written
  // back as they are, since another version of the program may have written them.
  orvex_json::Object members;
  std::error_code error;  // for `unreadable`
};

// What the file's content (none: the file is missing) holds.
Read parse_credentials(const std::optional<std::string>& content) {
  Read out;
  if (!content) return out;
  const std::string* text = &*content;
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
  orvex_json::Object members = value->as_object();
  auto decoded = orvex_json::from_value<Credentials>(std::move(*value));
  if (!decoded) return out;
  out.credentials = std::move(*decoded);
  out.members = std::move(members);
  out.state = Read::State::ok;
  return out;
}

// The file's object after a change: the members it had, in their order, with "apiKeys" holding
// the keys now (added at the end when the file had none).
orvex_json::Value file_value(orvex_json::Object members, const Credentials& credentials) {
  orvex_json::Value encoded = orvex_json::to_value(credentials);
  orvex_json::Value& keys = *encoded.as_object().find("apiKeys");
  if (orvex_json::Value* held = members.find("apiKeys")) {
    *held = std::move(keys);
  } else {
    members.push_back("apiKeys", std::move(keys));
  }
  return orvex_json::Value(std::move(members));
}

Read read_credentials(const fs::path& file) {
  auto present = orvex_fs::read_if_present(file, kCredentialsBytes);
  if (!present) {
    Read out;
    out.state = Read::State::unreadable;
    out.error = present.error();
    return out;
  }
  return parse_credentials(*present);
}

ApiError internal(std::string_view prefix, const std::error_code& error) {
  std::string message(prefix);
  message.append(error.message());
  return ApiError(code::internal, std::move(message));
}

ApiError replace_error(const orvex_fs::ReplaceError& error) {
  switch (error.step) {
    case orvex_fs::ReplaceStep::create: return internal("credentials tmp: ", error.error);
    case orvex_fs::ReplaceStep::write:
    case orvex_fs::ReplaceStep::sync: return internal("credentials write: ", error.error);
    case orvex_fs::ReplaceStep::rename: break;
  }
  return internal("credentials rename: ", error.error);
}

// The suffix a damaged credentials file is kept aside under.
std::string corrupt_suffix() { return ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()); }

// A file that reads as no credentials is kept aside, so that no later save replaces it before the
// person can look at it, and this is said (its content never: it may hold keys). It is read again
// under the file's lock first, so that a save of another process that has just mended it stays.
Read keep_damaged_aside(const fs::path& file) {
  auto lock = orvex_fs::FileLock::acquire(file);
  if (!lock) {
    ORVEX_LOG_WARN(kTarget, "credentials: {} could not be read as credentials, so no saved key is used", file.string());
    return {};
  }
  Read read = read_credentials(file);
  if (read.state != Read::State::damaged) return read;
  if (auto kept = orvex_fs::keep_aside(file, corrupt_suffix())) {
    ORVEX_LOG_WARN(kTarget, "credentials: {} could not be read as credentials; kept it as {}, so no saved key is used",
                   file.string(), kept->string());
  } else {
    ORVEX_LOG_WARN(kTarget, "credentials: {} could not be read as credentials, nor kept aside ({}), so no saved key is used",
                   file.string(), kept.error().message());
  }
  return {};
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
  if (read.state == Read::State::damaged) read = keep_damaged_aside(file);
  // A file that is there and cannot be read (a FIFO, a folder, one over the bound) holds keys
  // this run goes without: said once, until it reads again.
  {
    static std::mutex mu;
    static std::string told;
    const std::string now = read.state == Read::State::unreadable
                                ? fmt::format("{}: {}", file.string(), read.error.message())
                                : std::string();
    const std::scoped_lock lock(mu);
    if (!now.empty() && now != told) {
      ORVEX_LOG_WARN(kTarget, "credentials: {} cannot be read, so no saved key is used: {}", file.string(),
                     read.error.message());
    }
    told = now;
  }
  if (read.state != Read::State::ok) return {};
  return std::move(read.credentials);
}

Result<void> update_credentials(const std::function<void(Credentials&)>& change) {
  const Place at = place();
  orvex_fs::sweep_leftovers(at.file);
  std::string text;
  auto updated = orvex_fs::update_locked(
      at.file, at.own_folder ? orvex_fs::ExistingFolder::tighten : orvex_fs::ExistingFolder::keep,
      [&](const std::optional<std::string>& content) {
        orvex_fs::Rewrite next;
        Read read = parse_credentials(content);
        if (read.state == Read::State::damaged) {
          next.keep_aside_as = corrupt_suffix();
          read.credentials = {};
          read.members = {};
        }
        change(read.credentials);
        orvex_json::write_pretty(text, file_value(std::move(read.members), read.credentials));
        next.bytes = text;
        return next;
      },
      kCredentialsBytes);
  const std::optional<fs::path>& kept = updated ? updated->kept : updated.error().kept;
  if (kept) {
    ORVEX_LOG_WARN(kTarget, "credentials: {} could not be read as credentials; kept it as {} and started anew",
                   at.file.string(), kept->string());
  }
  if (updated) return {};
  const orvex_fs::UpdateError& error = updated.error();
  switch (error.step) {
    case orvex_fs::UpdateStep::folder: return std::unexpected(internal("credentials dir: ", error.error));
    case orvex_fs::UpdateStep::lock: return std::unexpected(internal("credentials lock: ", error.error));
    // Replacing a file that could not be read would lose whatever keys it holds.
    case orvex_fs::UpdateStep::read: return std::unexpected(internal("credentials read: ", error.error));
    case orvex_fs::UpdateStep::keep: return std::unexpected(internal("credentials keep: ", error.error));
    case orvex_fs::UpdateStep::replace: break;
  }
  return std::unexpected(replace_error(error.replaced));
}

Result<void> save_credentials(const Credentials& credentials) {
  return update_credentials([&](Credentials& held) { held = credentials; });
}

}  // namespace orvex_settings::provider
