// A real library in a temporary folder: the hash embedder, the fake book model answering every
// wiki call, the HTTP fetcher behind a gate that lets 127.0.0.1 through, on the process's engine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libs/sourcebook/sb-embed/hash.h"
#include "libs/sourcebook/sb-ingest/tests/ingest_book.h"
#include "libs/sourcebook/sb-service/library.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"

namespace sb_service::testing {

namespace fs = std::filesystem;
using library::Library;

inline constexpr std::string_view kPage =
    "<html><head><title>River Notes</title></head><body><article><h1>River Notes</h1>"
    "<p>Rivers carry water to the sea, and silt with it, over many long years of time.</p>"
    "<p>A second paragraph says more about the rivers and the sea they reach at last.</p>"
    "</article></body></html>";

// Every path below the folder with its size (folders as "/"), for comparing a library before and
// after an operation.
inline std::string tree(const fs::path& folder) {
  std::set<std::string> lines;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder).string();
    if (rel.find("sourcebook.db") != std::string::npos) {
      lines.insert(rel);  // the database files change size as SQLite works
      continue;
    }
    lines.insert(it->is_directory() ? rel + "/" : rel + " " + std::to_string(it->file_size()));
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb_ingest::testing::process_engine();
    orvex_testing::captured_log().take();
    sb_wiki::testing::answer_wiki_calls(*llm_, R"({"summary":"A source."})");
  }

  Result<std::shared_ptr<Library>> open() {
    config::Settings settings;
    settings.folder = folder_;
    return Library::open(settings, llm_, embedder_, fetcher_);
  }
  std::shared_ptr<Library> opened() {
    auto library = open();
    EXPECT_TRUE(library.has_value()) << (library ? "" : library.error().to_string());
    return library.value_or(nullptr);
  }
  std::vector<std::string> ids(Library& library) {
    std::vector<std::string> out;
    for (const auto& info : library.books().value()) out.push_back(*info.string_at("id"));
    return out;
  }
  // A source of the book read as far as its passages, its wiki build queued and not started (the
  // book's readings stopped first): its id, or empty when it could not be stored.
  std::string read_source(book::Book& book, const std::string& url) {
    book.ingestor()->stop();
    auto source = book.store()->add_source(sb_domain::model::Kind::Web, "Source", url, {});
    if (!source) return {};
    sb_domain::model::Chunk chunk;
    chunk.id = source->id + ":0";
    chunk.source_id = source->id;
    chunk.text = "Rivers carry water and silt to the sea over many long years.";
    const std::vector<sb_domain::model::Chunk> chunks = {chunk};
    const std::vector<std::string> texts = {chunk.text};
    if (!book.store()->replace_chunks(source->id, chunks, *embedder_->embed(texts))) return {};
    sb_store::SourceUpdate ready;
    ready.status = "ready";
    ready.wiki_status = "queued";
    if (!book.store()->update_source(source->id, ready)) return {};
    return source->id;
  }
  void manifest(const std::string& id, std::string_view text) {
    fs::create_directories(folder_ / "books" / id);
    orvex_testing::write_file(folder_ / "books" / id / "book.json", text);
  }

  orvex_testing::TempDir dir_;
  fs::path folder_ = dir_.path() / "sourcebooks";
  std::shared_ptr<orvex_testing::FakeSbLlm> llm_ = std::make_shared<orvex_testing::FakeSbLlm>();
  std::shared_ptr<sb_embed::Embedder> embedder_ = std::make_shared<sb_embed::hash::HashEmbedder>();
  std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher_ =
      sb_ingest::http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>());
};

}  // namespace sb_service::testing
