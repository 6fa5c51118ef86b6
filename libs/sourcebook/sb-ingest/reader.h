// The source reader: what the ingestor hands every source to. It decides by the source's kind and
// origin how the source is read (a YouTube transcript, an uploaded PDF, or a web address that
// serves a PDF or an HTML page) and gives back the title, blocks and meta facts, the kind the
// source really has and, for a PDF downloaded from the web, the file to keep. It stores nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-ingest/error.h"
#include "libs/sourcebook/sb-ingest/http_client.h"

namespace sb_ingest::reader {

struct Extracted {
  // Never empty when reading succeeds.
  std::string title;
  // Facts to merge into the source's meta, in order.
  orvex_json::Object meta;
  // The content in reading order; never empty when reading succeeds.
  std::vector<sb_domain::model::Block> blocks;
  // Only for a PDF downloaded from a web address: its bytes, to store as the source's file.
  std::optional<std::string> file;
  // The kind the source really has.
  sb_domain::model::Kind kind;
};

// Shared by every reading of a book, on any thread.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // The source read; `file` holds the stored file's bytes of an uploaded source ("file:" origin),
  // none when it is missing or the source is no upload.
  virtual orvex_engine::Task<Result<Extracted>> read(sb_domain::model::Source source, std::optional<std::string> file) = 0;
};

class DefaultReader final : public SourceReader {
 public:
  // `youtube_host` is YouTube's web host (another one for tests).
  explicit DefaultReader(std::shared_ptr<http_client::Fetcher> fetcher, std::string youtube_host = {});
  orvex_engine::Task<Result<Extracted>> read(sb_domain::model::Source source, std::optional<std::string> file) override;

 private:
  std::shared_ptr<http_client::Fetcher> fetcher_;
  std::string youtube_host_;
};

// The name a PDF fetched from `origin` falls back to: the last segment of its path as written in
// the address, or the whole origin when it has none or the path ends with "/".
std::string pdf_name_of(std::string_view origin);

// Runs the extraction `job` on the blocking pool and waits for it; a job that throws fails with
// Unreadable "reading failed: " and what it threw.
template <class T, class F>
orvex_engine::Task<Result<T>> blocking(F job) {
  std::string failure;
  try {
    co_return co_await orvex_engine::blocking(std::move(job));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  co_return std::unexpected(IngestError::unreadable("reading failed: " + failure));
}

}  // namespace sb_ingest::reader
