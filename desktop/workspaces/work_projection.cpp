// The active item's file for coding agents: `<primary folder>/.orvexcode/work-item.json`.
//
// The folder is a repository's working tree, so what lies in it is outside input: the primary
// folder is opened first, then `.orvexcode` in it without following a link, and the file is
// written and deleted through that descriptor. A `.orvexcode` shipped as a link (which would
// redirect the write elsewhere) or as anything but a folder is left alone, and a primary folder
// that is gone (an unmounted volume, say) is not made again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/work.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace orvex_workspaces::work {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr const char* kFolder = ".orvexcode";
constexpr const char* kFile = "work-item.json";

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// `.orvexcode` in the open primary folder, made when it is missing and `make` is set; none when it
// is missing (and not made), is a link, is no folder or cannot be opened.
orvex_fs::Fd open_folder(int primary, bool make) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  orvex_fs::Fd folder(::openat(primary, kFolder, kFlags));
  if (folder || errno != ENOENT || !make) return folder;
  if (::mkdirat(primary, kFolder, 0777) != 0 && errno != EEXIST) return orvex_fs::Fd();
  // Opened again the same way: a link put there meanwhile is refused as well.
  return orvex_fs::Fd(::openat(primary, kFolder, kFlags));
}

// Whether the entry `name` of the folder is a regular file (not a link) holding exactly `bytes`:
// then a write would change nothing.
bool holds(int folder, const char* name, std::string_view bytes) {
  const orvex_fs::Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  std::string held(bytes.size(), '\0');
  std::size_t got = 0;
  while (got < held.size()) {
    const ssize_t n = ::read(file.get(), held.data() + got, held.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return held == bytes;
}

// The primary folder of a workspace, opened; none when it has no source or the folder is gone.
orvex_fs::Fd open_primary(const Workspace& workspace) {
  const std::optional<std::string> primary_path = workspace.primary_path();
  if (!primary_path) return orvex_fs::Fd();
  return orvex_fs::Fd(::open(primary_path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Deletes the file from the open `.orvexcode`; whether there was one to delete.
bool unproject(int folder) { return ::unlinkat(folder, kFile, 0) == 0; }

}  // namespace

Value projection_of(const WorkItem& item) {
  Object out;
  out.push_back("ticketId", Value(item.source ? item.source->external_ref : item.id));
  out.push_back("workItem", Value(item.id));
  out.push_back("source", item.source ? orvex_json::to_value(*item.source) : Value());
  if (item.source) {
    std::string tracker = item.source->extension;
    if (!item.source->subsystem.empty()) tracker.append("/").append(item.source->subsystem);
    out.push_back("trackerId", Value(std::move(tracker)));
  } else {
    out.push_back("trackerId", Value());
  }
  out.push_back("title", Value(item.title));
  out.push_back("status", orvex_json::to_value(item.status));
  out.push_back("description", Value(item.description));
  Array entries;
  for (const orvex_desktop_model::ChecklistItem& entry : item.checklist) {
    Object e;
    e.push_back("text", Value(entry.text));
    e.push_back("done", Value(entry.done));
    if (entry.phase) e.push_back("phase", Value(*entry.phase));
    entries.push_back(Value(std::move(e)));
  }
  out.push_back("checklist", Value(std::move(entries)));
  out.push_back("url", optional_text(item.url));
  out.push_back("updatedAt", Value(item.updated_at));
  return Value(std::move(out));
}

void project(Host& host, std::string_view workspace_id) {
  const std::shared_ptr<const orvex_settings::settings::Settings> now = host.settings().get();
  const Workspace* workspace = nullptr;
  for (const Workspace& w : now->workspaces) {
    if (w.id == workspace_id) {
      workspace = &w;
      break;
    }
  }
  if (workspace == nullptr) return;
  const orvex_fs::Fd primary = open_primary(*workspace);
  if (!primary) return;

  const WorkItem* item = workspace->active_work();
  const orvex_fs::Fd folder = open_folder(primary.get(), item != nullptr);
  if (!folder) return;
  if (item == nullptr) {
    (void)unproject(folder.get());
    return;
  }
  const std::string bytes = orvex_json::to_pretty_string(projection_of(*item));
  // Most changes of a backlog leave the active item as it was: the file stays untouched then.
  if (holds(folder.get(), kFile, bytes)) return;
  (void)orvex_fs::write_file_atomic_at(folder.get(), kFile, bytes, std::nullopt);
}

std::size_t remove_projections(const std::vector<Workspace>& workspaces) {
  std::size_t removed = 0;
  for (const Workspace& workspace : workspaces) {
    const orvex_fs::Fd primary = open_primary(workspace);
    if (!primary) continue;
    const orvex_fs::Fd folder = open_folder(primary.get(), false);
    if (folder && unproject(folder.get())) ++removed;
  }
  return removed;
}

}  // namespace orvex_workspaces::work
