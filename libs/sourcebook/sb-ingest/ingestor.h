// A book's ingestor: turns what the person adds to a book (a web address or an uploaded PDF) into
// a stored source, then reads it in the background (the source reader), cuts it into chunks,
// embeds them and stores chunks and vectors, moving the source through "queued", "fetching",
// "indexing" and "ready", or to "failed" with the error's text. At most the book's number of
// readings run at once, in the order they were started.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/platform/engine/task.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-ingest/error.h"
#include "libs/sourcebook/sb-ingest/reader.h"
#include "libs/sourcebook/sb-store/source_store.h"

namespace orvex_engine::detail {
struct TaskLife;
}

namespace sb_ingest {

class Ingestor : public std::enable_shared_from_this<Ingestor> {
 public:
  // Called with a source's identifier each time it becomes ready, from a worker thread, with no
  // lock of the ingestor held (it may call the ingestor).
  using ReadyCallback = std::function<void(std::string)>;

  // `files_dir` is the book's folder of stored files; `parallel` readings at once (0 taken as 1).
  static std::shared_ptr<Ingestor> create(std::shared_ptr<sb_store::SourceStore> store,
                                          std::shared_ptr<const sb_embed::Embedder> embedder,
                                          std::shared_ptr<reader::SourceReader> reader, std::filesystem::path files_dir,
                                          std::size_t parallel);
  ~Ingestor();
  Ingestor(const Ingestor&) = delete;
  Ingestor& operator=(const Ingestor&) = delete;

  // Replaces any earlier callback.
  void set_on_ready(ReadyCallback callback);
  // The stored file of a source: the files folder, the identifier and ".pdf".
  std::filesystem::path file_path(std::string_view id) const;

  // The source of the address in the text (an existing one, started again when it had failed, or
  // a new one, started); none when the text holds no usable address.
  Result<std::optional<sb_domain::model::Source>> add_url(std::string_view text);
  // A new pdf source for the uploaded file, its content stored as the source's file, started.
  Result<sb_domain::model::Source> add_file(std::string_view name, std::string_view content);
  // Queues the source again (its error cleared) and reads it in the background; a reading of the
  // same source still running is ended first, so one source is read by one reading at a time.
  Result<void> start(std::string_view id);
  // Starts the sources left "queued", "fetching" or "indexing": how many were started.
  std::size_t resume();
  // Ends every reading at its next wait; their sources keep the status they reached, for `resume`.
  void stop();
  // Whether a reading is still running or waiting for its turn.
  bool busy();

 private:
  struct Running;
  struct EndMark;
  struct Line;
  class Turn;
  struct Place;
  Ingestor(std::shared_ptr<sb_store::SourceStore> store, std::shared_ptr<const sb_embed::Embedder> embedder,
           std::shared_ptr<reader::SourceReader> reader, std::filesystem::path files_dir, std::size_t parallel);

  // The background task of one source: after the reading it replaces has gone, with a permit,
  // taken in its place in line.
  static orvex_engine::Task<void> run(std::shared_ptr<Ingestor> self, std::string id, EndMark mark,
                                      std::vector<std::shared_ptr<Running>> after, Place place);
  orvex_engine::Task<void> read_one(std::string id, std::shared_ptr<Running> running, Place place);
  orvex_engine::Task<Result<void>> index(sb_domain::model::Source source);
  // The bytes as the source's file, replacing it whole, in the private files folder.
  Result<void> store_file(std::string_view id, std::string_view bytes) const;

  std::filesystem::path files_dir_;
  std::shared_ptr<sb_store::SourceStore> store_;
  std::shared_ptr<const sb_embed::Embedder> embedder_;
  std::shared_ptr<reader::SourceReader> reader_;
  std::shared_ptr<Line> permits_;  // handed out in the order the readings were started
  std::mutex adding_mu_;  // held by add_url from its look-up through its add
  std::mutex tasks_mu_;
  std::unordered_map<std::string, std::shared_ptr<Running>> tasks_;  // by source identifier
  std::mutex ready_mu_;
  std::shared_ptr<const ReadyCallback> on_ready_;
};

}  // namespace sb_ingest
