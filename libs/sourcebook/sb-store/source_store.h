// A book's sources and their chunks: adding, reading, updating and removing sources, replacing
// a source's chunks with their vectors, and finding chunks by full-text search and by vector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-store/error.h"
#include "libs/sourcebook/sb-store/vectors.h"

namespace sb_store {

// The changes to one source: only the fields given are written. The two error fields have three
// states: not given (column untouched), given as none (set to NULL), given as a text.
struct SourceUpdate {
  std::optional<sb_domain::model::Kind> kind;
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::optional<std::string>> error;
  std::optional<orvex_json::Object> meta;  // replaces the stored object
  std::optional<std::string> wiki_status;
  std::optional<std::optional<std::string>> wiki_error;
  std::optional<std::string> wiki_progress;
};

// One full-text hit: the chunk id and its BM25 score, higher is better.
using ChunkHit = std::pair<std::string, double>;

class SourceStore {
 public:
  virtual ~SourceStore() = default;

  // A new source, status "queued", as stored.
  virtual Result<sb_domain::model::Source> add_source(sb_domain::model::Kind kind, std::string_view title,
                                                      std::string_view origin, const orvex_json::Object& meta) = 0;
  virtual Result<std::optional<sb_domain::model::Source>> find_source(std::string_view origin) = 0;
  // Newest first; sources added in the same second in reverse order of adding.
  virtual Result<std::vector<sb_domain::model::Source>> sources() = 0;
  virtual Result<std::optional<sb_domain::model::Source>> source(std::string_view id) = 0;
  // Writes the given fields; nothing is run when none is given. An unknown id changes nothing.
  virtual Result<void> update_source(std::string_view id, const SourceUpdate& update) = 0;
  // Whether a source was deleted; its chunks go with it.
  virtual Result<bool> delete_source(std::string_view id) = 0;
  // Replaces every chunk of the source at once: the i-th vector goes with the i-th chunk, chunks
  // past the vectors are stored without one. On any failure the previous chunks stay.
  virtual Result<void> replace_chunks(std::string_view source_id, std::span<const sb_domain::model::Chunk> chunks,
                                      std::span<const vectors::Vector> vectors) = 0;
  // In `seq` order.
  virtual Result<std::vector<sb_domain::model::Chunk>> chunks(std::string_view source_id) = 0;
  virtual Result<std::optional<sb_domain::model::Chunk>> chunk(std::string_view id) = 0;
  virtual Result<std::optional<sb_domain::model::Chunk>> chunk_at(std::string_view source_id, std::int64_t seq) = 0;
  // At most `limit` chunks matching an FTS5 expression, best first; an empty query finds none.
  virtual Result<std::vector<ChunkHit>> chunk_fts(std::string_view query, std::uint64_t limit) = 0;
  // The vectors of the chunks of ready sources, rebuilt only after a write that changes them.
  virtual Result<vectors::SharedVectorSet> chunk_vectors() = 0;
};

}  // namespace sb_store
