#include "libs/ai/memory-storage/wiki_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "libs/ai/memory-storage/files.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/log/log.h"

namespace memory_storage::wiki_files {

namespace {

namespace fs = std::filesystem;
using error::StorageError;

// Writes `text` to `name` in the folder `parts` below the open export folder, making the folders
// on the way (0700) and the file (0600), following no link.
std::expected<void, StorageError> write_below(int root, const fs::path& root_path, const std::vector<fs::path>& parts,
                                              const std::string& name, std::string_view text) {
  fs::path folder_path = root_path;
  for (const auto& p : parts) folder_path /= p;
  auto folder = orvex_fs::open_folder_at(root, parts, orvex_fs::MissingFolders::create, 0700);
  if (!folder) return std::unexpected(StorageError::io_errno(folder_path, folder.error()));
  const fs::path file = folder_path / name;
  const int fd = ::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(StorageError::io_errno(file, errno));
  orvex_fs::Fd out(fd);
  if (!orvex_fs::write_all(out.get(), text)) return std::unexpected(StorageError::io_errno(file, errno));
  return {};
}

std::vector<fs::path> segments(const fs::path& relative) { return {relative.begin(), relative.end()}; }

}  // namespace

std::optional<fs::path> relative_path(std::string_view slug) {
  fs::path out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = slug.find('/', start);
    const std::string_view segment = slug.substr(start, slash == std::string_view::npos ? slug.npos : slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != segment.npos ||
        segment.find('\0') != segment.npos)
      return std::nullopt;
    out /= fs::path(std::string(segment));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::expected<void, StorageError> write_wiki_dir(const fs::path& memory_folder, const memory_domain::wiki::Wiki& wiki) {
  const fs::path tmp = memory_folder / "wiki.tmp";
  if (auto removed = files::remove_dir_if_exists(tmp); !removed) return std::unexpected(removed.error());
  if (::mkdir(tmp.c_str(), 0700) != 0) return std::unexpected(StorageError::io_errno(tmp, errno));
  const int raw = ::open(tmp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return std::unexpected(StorageError::io_errno(tmp, errno));
  orvex_fs::Fd root(raw);
  const auto part_counts = wiki.part_counts();
  for (const auto& [slug, page] : wiki.pages) {
    auto relative = relative_path(slug);
    auto markdown = relative ? wiki.to_markdown(slug) : std::nullopt;
    if (!relative || !markdown) {
      ORVEX_LOG_WARN("memory_storage::wiki_files",
                     "wiki page slug is not a safe file name; not written to wiki/ slug={}", slug);
      continue;
    }
    auto parts = segments(*relative);
    std::string name = "index.md";
    if (!part_counts.contains(slug)) {
      name = parts.back().native() + ".md";
      parts.pop_back();
    }
    if (auto written = write_below(root.get(), tmp, parts, name, *markdown); !written) return written;
  }
  for (const auto& folder : wiki.folders()) {
    if (wiki.page(folder) != nullptr) continue;
    std::vector<fs::path> parts;
    if (!folder.empty()) {
      auto relative = relative_path(folder);
      if (!relative) continue;
      parts = segments(*relative);
    }
    auto index = wiki.render_folder_index(folder, true);
    if (!index) continue;
    if (auto written = write_below(root.get(), tmp, parts, "index.md", *index); !written) return written;
  }
  root = orvex_fs::Fd();
  const fs::path live = memory_folder / "wiki";
  if (auto removed = files::remove_dir_if_exists(live); !removed) return std::unexpected(removed.error());
  if (::rename(tmp.c_str(), live.c_str()) != 0) return std::unexpected(StorageError::io_errno(live, errno));
  return {};
}

}  // namespace memory_storage::wiki_files
