// A book for the ingestor's tests: a real book database in a temp folder, the hash embedder (or a
// given one), a reader, and the ingestor over them on the process's engine. `FakeReader` answers
// at once or holds each reading until the test lets it go, and records what it was asked.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/sourcebook/sb-embed/hash.h"
#include "libs/sourcebook/sb-ingest/ingestor.h"
#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/process_engine.h"

namespace sb_ingest::testing {

inline orvex_engine::Engine& process_engine() { return orvex_testing::process_engine(4); }

class FakeReader final : public reader::SourceReader {
 public:
  // With `held`, every reading waits until `release` lets it go.
  explicit FakeReader(bool held = false) : held_(held) {}

  orvex_engine::Task<Result<reader::Extracted>> read(sb_domain::model::Source source,
                                                     std::optional<std::string> file) override {
    std::shared_ptr<orvex_engine::Channel<int>> gate;
    std::size_t n = 0;
    {
      const std::lock_guard lock(mu_);
      n = asked_.size();
      asked_.push_back(source.origin);
      gate = gates_.emplace_back(std::make_shared<orvex_engine::Channel<int>>(1));
      if (!held_) gate->try_send(1);
    }
    co_await gate->recv();
    {
      const std::lock_guard lock(mu_);
      ++finished_;
      if (failing_.contains(source.origin)) co_return std::unexpected(IngestError::unreadable("the reading failed"));
    }
    (void)file;
    reader::Extracted extracted;
    extracted.title = "Read " + std::to_string(n);
    extracted.meta.push_back("reading", n);
    extracted.blocks.push_back({"The content of reading " + std::to_string(n) + ".", "", orvex_json::Object{{"n", n}}});
    extracted.kind = source.kind;
    co_return extracted;
  }

  void release(std::size_t reading) {
    const std::lock_guard lock(mu_);
    gates_.at(reading)->try_send(1);
  }
  // Lets go the latest reading of the address.
  void release(const std::string& origin) {
    const std::lock_guard lock(mu_);
    for (std::size_t n = asked_.size(); n-- > 0;) {
      if (asked_[n] == origin) {
        gates_[n]->try_send(1);
        return;
      }
    }
  }
  void fail(const std::string& origin) {
    const std::lock_guard lock(mu_);
    failing_.insert(origin);
  }
  void heal(const std::string& origin) {
    const std::lock_guard lock(mu_);
    failing_.erase(origin);
  }
  std::vector<std::string> asked() const {
    const std::lock_guard lock(mu_);
    return asked_;
  }
  std::size_t finished() const {
    const std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  const bool held_;
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
  std::vector<std::shared_ptr<orvex_engine::Channel<int>>> gates_;
  std::set<std::string> failing_;
  std::size_t finished_ = 0;
};

struct Book {
  explicit Book(std::shared_ptr<reader::SourceReader> with_reader, std::size_t parallel = 3,
                std::shared_ptr<const sb_embed::Embedder> embedder = std::make_shared<sb_embed::hash::HashEmbedder>(),
                std::optional<std::filesystem::path> folder = std::nullopt)
      : root(folder.value_or(dir.path())), reader(std::move(with_reader)) {
    process_engine();
    auto opened = sb_store::sqlite::SqliteStorage::open(root / "sourcebook.db");
    if (opened) store = *opened;
    ingestor = Ingestor::create(store, std::move(embedder), reader, root / "files", parallel);
  }

  std::optional<sb_domain::model::Source> source(const std::string& id) const {
    auto found = store->source(id);
    return found ? *found : std::nullopt;
  }
  std::string status(const std::string& id) const {
    const auto found = source(id);
    return found ? found->status : "(gone)";
  }
  bool reaches(const std::string& id, const std::string& wanted) const {
    return orvex_testing::eventually([&] { return status(id) == wanted; });
  }
  std::size_t chunks(const std::string& id) const {
    auto found = store->chunks(id);
    return found ? found->size() : 0;
  }

  orvex_testing::TempDir dir;
  std::filesystem::path root;
  std::shared_ptr<sb_store::sqlite::SqliteStorage> store;
  std::shared_ptr<reader::SourceReader> reader;
  std::shared_ptr<Ingestor> ingestor;
};

// The permission bits of a path.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0U;
}

}  // namespace sb_ingest::testing
