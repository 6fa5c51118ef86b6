#include "libs/ai/memory-host/repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/fs/fd.h"

namespace memory_host::sourcebooks::repository {

namespace fs = std::filesystem;

std::vector<std::string> load_choice(const fs::path& file) {
  auto text = orvex_fs::read_if_present(file, kChoiceBytes);
  if (!text || !*text) return {};
  auto value = orvex_json::read(**text);
  if (!value) return {};
  const orvex_json::Value* books = value->find("books");
  const orvex_json::Array* list = books ? books->if_array() : nullptr;
  if (list == nullptr) return {};
  std::vector<std::string> out;
  for (const orvex_json::Value& item : *list) {
    const std::string* id = item.if_string();
    if (id == nullptr) return {};
    out.push_back(*id);
  }
  return out;
}

std::expected<void, std::string> write_atomically(const fs::path& file, std::string_view bytes) {
  auto written = orvex_fs::write_file_atomic(file, bytes);
  if (!written) return std::unexpected(written.error().error.message());
  return {};
}

Cache cache(const fs::path& folder) {
  Cache out;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return out;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    std::error_code status_error;
    if (entry.is_symlink(status_error)) {
      if (entry.path().extension() == ".onnx" && fs::exists(entry.path(), status_error)) out.model = true;
      continue;
    }
    if (entry.is_directory(status_error)) continue;
    const std::uintmax_t size = entry.file_size(status_error);
    if (!status_error) out.bytes += size;
    if (entry.path().extension() == ".onnx") out.model = true;
  }
  return out;
}

std::expected<PdfFile, std::string> read_pdf(const fs::path& path, std::uint64_t limit) {
  if (!path.is_absolute()) return std::unexpected(std::string("is not an absolute path"));
  // Not blocking: a FIFO named here must not hold the call; a regular file ignores the flag.
  const orvex_fs::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENXIO) return std::unexpected(std::string("is not a file"));
    return std::unexpected(std::string("cannot be read"));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(std::string("cannot be read"));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("is not a file"));
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(std::string("is larger than 200 MB"));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      // The file may have grown since it was checked: read on, up to the limit.
      if (bytes.size() > limit) return std::unexpected(std::string("is larger than 200 MB"));
      bytes.resize(bytes.size() + 65536);
    }
    const ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot be read"));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  if (bytes.size() > limit) return std::unexpected(std::string("is larger than 200 MB"));
  std::string name = path.filename().string();
  name = name.empty() ? std::string("document.pdf") : orvex_json::lossy_utf8(name);
  return PdfFile{std::move(name), std::move(bytes)};
}

}  // namespace memory_host::sourcebooks::repository
