#include "desktop/app-host/pty_secrets_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/uuid.h"

namespace orvex_app_host::pty_secrets_adapter {

namespace {

namespace fs = std::filesystem;
using Vars = std::vector<std::pair<std::string, std::string>>;

// Terminal id -> the absolute path of its folder.
struct Open {
  std::mutex mu;
  std::map<std::string, fs::path, std::less<>> folders;
};

Open& OPEN() {
  static Open* open = new Open();  // process-wide and never destroyed: terminals may end at exit
  return *open;
}

std::once_flag SWEPT;

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

void sweep(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// Creates the file new in the open folder (never through a link), writes it whole and closes it.
std::expected<void, std::string> write_new(int folder, const std::string& name, std::string_view contents) {
  orvex_fs::Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(system_text(errno));
  // The creation mask can only take bits away, and 0600 is what the file must be.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(system_text(errno));
  if (!orvex_fs::write_all(fd.get(), contents)) return std::unexpected(system_text(errno));
  if (const int closed = fd.close(); closed != 0) return std::unexpected(system_text(closed));
  return {};
}

}  // namespace

std::optional<fs::path> root() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home) / ".orvex-desktop" / "hooks" / "pty";
}

std::expected<Vars, std::string> prepare(const fs::path& root, std::string_view pty_id,
                                         const pty_secrets::PtySecrets& secrets) {
  std::call_once(SWEPT, [&] { sweep(root); });
  Vars vars;
  if (!secrets.files.empty()) {
    if (auto made = orvex_fs::ensure_private_folder(root, orvex_fs::ExistingFolder::tighten); !made) {
      return std::unexpected(made.error().message());
    }
    const fs::path folder = root / orvex_hash::Uuid::new_v4().to_string();
    // mkdir never follows a link at its last component: a fresh name that exists fails.
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(system_text(errno));
    {
      const std::lock_guard lock(OPEN().mu);
      OPEN().folders.insert_or_assign(std::string(pty_id), folder);
    }
    orvex_fs::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(system_text(errno));
    if (::fchmod(dir.get(), 0700) != 0) return std::unexpected(system_text(errno));
    for (const auto& [name, contents] : secrets.files) {
      if (auto written = write_new(dir.get(), name, contents); !written) return std::unexpected(written.error());
      vars.emplace_back(pty_secrets::PtySecrets::file_var(name), (folder / name).string());
    }
  }
  for (const auto& [name, value] : secrets.env) vars.emplace_back(name, value);
  return vars;
}

void discard(std::string_view pty_id) {
  std::optional<fs::path> folder = folder_of(pty_id);
  if (!folder) return;
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  // The entry goes once the folder has: while it is listed, its files may still be on disk.
  const std::lock_guard lock(OPEN().mu);
  OPEN().folders.erase(std::string(pty_id));
}

std::optional<fs::path> folder_of(std::string_view pty_id) {
  const std::lock_guard lock(OPEN().mu);
  const auto found = OPEN().folders.find(pty_id);
  if (found == OPEN().folders.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvex_app_host::pty_secrets_adapter
