// The files of the desktop's SourceBooks library: the chat's choice file, the embedding model's
// folder as the model status sees it, and the local PDFs a person adds by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace memory_host::sourcebooks::repository {

// The most the choice file is read to: a list of book ids, far below it; a larger one, or one that
// is no regular file, reads as no choice.
inline constexpr std::size_t kChoiceBytes = std::size_t{16} << 20;
// The ids under "books" of the choice file; empty when the file is missing or holds anything else.
std::vector<std::string> load_choice(const std::filesystem::path& file);

// Replaces the file whole, so that a crash leaves the old content or the new one; the error's
// text on failure.
std::expected<void, std::string> write_atomically(const std::filesystem::path& file, std::string_view bytes);

// What the model folder holds: the bytes of its files, and whether a model file (".onnx") is among
// them. Links into folders are not followed.
struct Cache {
  std::uint64_t bytes = 0;
  bool model = false;
  friend bool operator==(const Cache&, const Cache&) = default;
};
Cache cache(const std::filesystem::path& folder);

struct PdfFile {
  std::string name;
  std::string bytes;
};
// The file at an absolute path, read whole when it is a regular file of at most `limit` bytes; the
// reason otherwise ("is not an absolute path", "cannot be read", "is not a file", "is larger than
// 200 MB"). The file is opened first and the open file is checked, so the file checked is the
// file read.
std::expected<PdfFile, std::string> read_pdf(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace memory_host::sourcebooks::repository
