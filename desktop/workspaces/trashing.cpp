#include "desktop/workspaces/trashing.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/closing.h"
#include "desktop/workspaces/losses.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/hex.h"
#include "libs/platform/hash/siphash.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces::trashing {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;

// The token's key: fixed, so that a plan shown before a restart still matches after it.
constexpr std::uint64_t kTokenKey0 = 0x6f72766578747261;  // "orvextra"
constexpr std::uint64_t kTokenKey1 = 0x7368706c616e2131;  // "shplan!1"

constexpr std::string_view kAction = "moving a workspace's folders to the Trash";

std::string text(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

// Whether `inner` is `outer` or lies below it, by whole path components.
bool within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The ordinary parts of a path below its root.
std::size_t depth(const fs::path& path) {
  std::size_t parts = 0;
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty()) ++parts;
  }
  return parts;
}

Value lines_at(const Value& plan, std::string_view key) {
  const Value* lines = plan.find(key);
  return lines != nullptr ? *lines : Value(orvex_json::Array{});
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += between;
    out += part;
  }
  return out;
}

}  // namespace

fs::path canonical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (!ec) return resolved;
  if (path.has_parent_path() && path.has_filename()) {
    fs::path parent = fs::canonical(path.parent_path(), ec);
    if (!ec) return parent / path.filename();
  }
  return path;
}

std::optional<std::string> refusal(const fs::path& folder, const std::optional<fs::path>& home,
                                   const fs::path& settings_file, const std::vector<fs::path>& others) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return text(folder) + " is not there";
  const fs::path real = trashing::canonical(folder);
  const std::string shown = text(real);
  if (depth(real) <= 1) return shown + " is a top-level folder of the disk";
  if (home && within(trashing::canonical(*home), real)) return shown + " is or holds your home folder";
  if (within(trashing::canonical(settings_file), real)) return shown + " holds Orvex's own settings";
  for (const fs::path& other : others) {
    const fs::path theirs = trashing::canonical(other);
    if (within(theirs, real)) return shown + " holds another workspace's folder, " + text(theirs);
  }
  return std::nullopt;
}

std::string token(const Value& folders, const std::vector<std::string>& refused) {
  orvex_hash::SipHasher13 hasher(kTokenKey0, kTokenKey1);
  const auto bytes = [&](std::string_view piece) {
    hasher.write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    const unsigned char end = 0xFF;
    hasher.write(&end, 1);
  };
  bytes(orvex_json::to_string(folders));
  hasher.write_u64(refused.size());
  for (const std::string& reason : refused) bytes(reason);
  return orvex_hash::to_hex_u64(hasher.finish());
}

Result<Value> plan(Host& host, std::string_view id) {
  const std::optional<Workspace> workspace = get(host, id);
  if (!workspace) return std::unexpected(ApiError("not_found", "no workspace " + std::string(id)));
  Result<Value> closing = closing::plan(host, id);
  if (!closing) return std::unexpected(std::move(closing).error());

  std::optional<fs::path> home;
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') home = fs::path(value);
  std::vector<fs::path> others;
  const auto now = host.settings().get();
  for (const Workspace& other : now->workspaces) {
    if (other.id == id) continue;
    for (const auto& source : other.sources) others.emplace_back(source.path);
  }
  for (const auto& closed : now->closed_workspaces) {
    if (closed.workspace.id == id) continue;
    for (const auto& source : closed.workspace.sources) others.emplace_back(source.path);
  }

  std::vector<fs::path> folders;
  for (const auto& source : workspace->sources) {
    fs::path folder = trashing::canonical(source.path);
    bool seen = false;
    for (const fs::path& earlier : folders) seen = seen || earlier == folder;
    if (!seen) folders.push_back(std::move(folder));
  }

  orvex_json::Array accounts;
  std::vector<std::string> refused;
  for (const fs::path& folder : folders) {
    if (std::optional<std::string> reason = refusal(folder, home, host.settings().path(), others)) {
      refused.push_back(std::move(*reason));
      continue;
    }
    auto loss = losses::list(folder);
    if (loss) {
      accounts.push_back(losses::to_json(*loss));
    } else {
      refused.push_back(std::move(loss).error());
    }
  }
  Value listed(std::move(accounts));
  std::string stands_for = token(listed, refused);
  orvex_json::Array reasons;
  for (std::string& reason : refused) reasons.emplace_back(std::move(reason));
  return Value(Object{{"id", Value(workspace->id)},
                      {"name", Value(workspace->display_name())},
                      {"folders", std::move(listed)},
                      {"windows", lines_at(*closing, "windows")},
                      {"unsaved", lines_at(*closing, "unsaved")},
                      {"refused", Value(std::move(reasons))},
                      {"token", Value(std::move(stands_for))}});
}

std::optional<std::string> system_trash(const fs::path& folder) {
  orvex_process::Spawn gio;
  gio.program = "gio";
  gio.search_path = true;
  gio.args = {"trash", "--", folder.native()};
  auto ran = orvex_process::run_collecting(std::move(gio), kTrashLimit);
  if (!ran) {
    if (ran.error() == std::errc::no_such_file_or_directory) {
      return "this computer has no gio (Debian's libglib2.0-bin); nothing was deleted";
    }
    return "gio trash could not run: " + ran.error().message();
  }
  std::error_code ec;
  const bool gone = !fs::exists(fs::symlink_status(folder, ec)) && ec != std::errc::permission_denied;
  if (ran->status && WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 0 && gone) return std::nullopt;
  std::string err = orvex_json::lossy_utf8(ran->err);
  if (!ran->status) err = "it did not end within " + std::to_string(kTrashLimit.count()) + " s";
  return "gio trash could not move " + text(folder) + ": " + std::string(orvex_text::trim(err));
}

orvex_engine::Task<Result<Value>> trash_with(std::shared_ptr<Host> host, std::string id, std::optional<std::string> confirm,
                                             Mover mover) {
  Result<Value> shown = co_await orvex_engine::blocking([&host, &id] { return plan(*host, id); });
  if (!shown) co_return std::unexpected(std::move(shown).error());
  if (!confirm || confirm->empty()) {
    co_return std::unexpected(ApiError("confirm_required", std::string(kAction) +
                                                               " needs the person's confirmation of exactly what is lost "
                                                               "(workspace.trashPlan); nothing was moved"));
  }
  std::vector<std::string> refused;
  for (const Value& reason : shown->find("refused")->as_array()) refused.push_back(reason.as_string());
  if (!refused.empty()) {
    co_return std::unexpected(ApiError("trash_refused", joined(refused, "; ") + "; nothing was moved"));
  }
  if (*shown->string_at("token") != *confirm) {
    co_return std::unexpected(
        ApiError("plan_changed", "what would be lost changed since it was shown; nothing was moved. Look again"));
  }
  std::vector<std::string> folders;
  for (const Value& account : shown->find("folders")->as_array()) folders.push_back(*account.string_at("path"));

  orvex_engine::Task<Result<Value>> closing = closing::close(host, id, true);
  Result<Value> closed = co_await std::move(closing);
  if (!closed) co_return std::unexpected(std::move(closed).error());

  std::vector<std::string> moved;
  for (const std::string& folder : folders) {
    std::optional<std::string> failed = co_await orvex_engine::blocking([&mover, &folder] { return mover(folder); });
    if (failed) {
      co_return std::unexpected(ApiError("trash_failed", "could not move " + folder + " to the Trash: " + *failed +
                                                             ". Moved: " + (moved.empty() ? "nothing" : joined(moved, ", ")) +
                                                             ". Nothing was deleted, and the workspace is under Closed"));
    }
    moved.push_back(folder);
  }
  auto forget = [&host, &id] {
    auto saved = host->settings().update([&id](orvex_settings::settings::Settings& s) {
      std::erase_if(s.closed_workspaces, [&id](const auto& closed) { return closed.workspace.id == id; });
    });
    if (saved) bridge::windows::push_state(*host);
    return saved;
  };
  auto saved = co_await orvex_engine::blocking(std::move(forget));
  if (!saved) co_return std::unexpected(std::move(saved).error());
  orvex_json::Array paths;
  for (std::string& folder : moved) paths.emplace_back(std::move(folder));
  co_return Value(Object{{"trashed", Value(id)}, {"movedToTrash", Value(std::move(paths))}});
}

}  // namespace orvex_workspaces::workspaces::trashing
