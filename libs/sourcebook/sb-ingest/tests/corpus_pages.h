// The shared corpora of saved pages, read as SourceBooks reads a link: each page's bytes decoded
// as the fetcher decodes a text/html answer and its article extracted, then scored by the script
// the corpus ships. The pages are read from the shared test vectors at run time, never copied.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/sourcebook/sb-ingest/web.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace sb_ingest::web::corpus {

inline std::filesystem::path dir(std::string_view name) { return std::filesystem::path(ORVEX_TESTDATA_DIR) / name; }

inline std::optional<std::string> gunzip(std::string_view packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// The page `id` of the corpus in `folder`, served as text/html with no charset from `url`.
inline std::optional<Result<Extracted>> read_page(const std::filesystem::path& folder, const std::string& id,
                                                  const std::string& url) {
  const std::optional<std::string> html = gunzip(orvex_testing::read_file(folder / "pages" / (id + ".html.gz")));
  if (!html) return std::nullopt;
  const http_client::Fetched fetched{.url = url, .content_type = "text/html", .body = *html, .status = 200};
  return extract(fetched.text(), url);
}

// What the corpus's scorer prints for the predictions ({id: text}), or none when it did not run.
inline std::optional<std::string> score(const std::filesystem::path& folder, std::string_view truth,
                                        const orvex_json::Object& predictions, int worst) {
  const orvex_testing::TempDir temp("web-corpus");
  orvex_testing::write_file(temp.path() / "predictions.json", orvex_json::to_string(orvex_json::Value(predictions)));
  return orvex_testing::run_capture(
      std::string(orvex_testing::kSystemPython) + " " + orvex_testing::shell_quoted((folder / "score.py").string()) +
      " " + orvex_testing::shell_quoted((folder / truth).string()) + " " +
      orvex_testing::shell_quoted((temp.path() / "predictions.json").string()) + " --worst " + std::to_string(worst));
}

}  // namespace sb_ingest::web::corpus
