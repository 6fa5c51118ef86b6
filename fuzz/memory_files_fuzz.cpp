// A memory's files as another program may have left them: the bytes as a JSON Lines log and as
// the snapshot states file. Nothing crashes or trips a sanitizer; reading a log and repairing its
// tail first leave the same file, a shortened one only ever losing its final line; a stored state
// decodes within its bound or is refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "libs/ai/memory-storage/files.h"
#include "libs/ai/memory-storage/snapshots.h"
#include "libs/platform/json/json.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok) {
  if (!ok) std::abort();
}

void put(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const fs::path& folder() {
  static const fs::path made = [] {
    fs::path f = fs::temp_directory_path() / ("orvex-fuzz-memory-" + std::to_string(::getpid()));
    fs::create_directories(f);
    return f;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace files = memory_storage::files;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path read_only = folder() / "read.jsonl";
  const fs::path repaired = folder() / "repaired.jsonl";
  put(read_only, bytes);
  put(repaired, bytes);
  const auto read = files::read_jsonl<orvex_json::Value>(read_only);
  check(files::repair_jsonl_tail(repaired).has_value());
  if (read) {
    const auto again = files::read_jsonl<orvex_json::Value>(repaired);
    check(again.has_value() && again->size() == read->size());
    const std::string after = get(read_only);
    check(after == get(repaired));
    check(after.size() < bytes.size() ? bytes.starts_with(after) : after == bytes || after == std::string(bytes) + "\n");
  }

  // The same bytes as the only stored state.
  fs::remove(folder() / "snapshots.index.jsonl");
  put(folder() / "snapshots.states", bytes);
  memory_domain::memory::SnapshotRecord record;
  record.offset = 0;
  record.length = size;
  put(folder() / "snapshots.index.jsonl", orvex_json::to_json(record) + "\n");
  auto log = memory_storage::snapshots::SnapshotLog::open(folder(), {.max_state_bytes = 1 << 20});
  check(log.has_value());
  (void)(*log)->read_state(0);
  return 0;
}
