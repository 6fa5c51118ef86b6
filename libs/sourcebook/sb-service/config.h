// Where the library of SourceBooks lives and how it works.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace sb_service::config {

struct Settings {
  std::filesystem::path folder = "data";
  std::string model = "gpt-6.1-sol";  // carried with the settings; nothing reads it
  std::string effort = "low";         // likewise
  std::string embedder = "fastembed:sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";
  std::size_t ingest_jobs = 3;
  std::size_t wiki_jobs = 2;

  std::filesystem::path models_dir() const { return folder / "models"; }
};

}  // namespace sb_service::config
