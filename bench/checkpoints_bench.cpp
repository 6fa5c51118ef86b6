// A checkpoint append, with its reads, folder checks and syncs, against the bare file work it
// cannot do without: write a pending file, sync it, link it under its revision and sync the key,
// owner and app-data folders.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "bench/fail.h"
#include "desktop/app-host/app_data_repository.h"
#include "libs/platform/json/value.h"

namespace {

namespace fs = std::filesystem;
namespace repository = orvex_app_host::app_data_repository;

fs::path fresh_root() {
  std::string pattern = (fs::temp_directory_path() / "orvex-checkpoint-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

const orvex_json::Value& record() {
  static const orvex_json::Value value(std::string(4096, 'r'));
  return value;
}

void BM_CheckpointAppend(benchmark::State& state) {
  const fs::path root = fresh_root();
  const fs::path owner = repository::owner_dir(root / "settings.json", "notes", "ws1");
  std::uint64_t expected = 0;
  for (auto _ : state) {
    const repository::AppendOutcome outcome = repository::append(owner, "k", expected, record());
    if (!std::holds_alternative<repository::Appended>(outcome)) {
      orvex_bench::fail(state, "append failed");
      break;
    }
    ++expected;
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CheckpointAppend)->Iterations(300)->UseRealTime();

void sync_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
}

void BM_BareWriteSyncLink(benchmark::State& state) {
  const fs::path root = fresh_root();
  const fs::path owner = repository::owner_dir(root / "settings.json", "notes", "ws1");
  const fs::path key = owner / "k";
  fs::create_directories(key);
  const std::string text = "\"" + std::string(4096, 'r') + "\"";
  std::uint64_t next = 1;
  for (auto _ : state) {
    const fs::path pending = key / ".checkpoint-bench00";
    const int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    (void)::write(fd, text.data(), text.size());
    ::fsync(fd);
    ::close(fd);
    ::link(pending.c_str(), (key / (std::to_string(next++) + ".json")).c_str());
    ::unlink(pending.c_str());
    sync_folder(key);
    sync_folder(owner);
    sync_folder(owner.parent_path());
  }
  fs::remove_all(root);
}
BENCHMARK(BM_BareWriteSyncLink)->Iterations(300)->UseRealTime();

}  // namespace
