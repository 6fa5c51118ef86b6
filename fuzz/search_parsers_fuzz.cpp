// The web-search readers from any bytes: the DuckDuckGo page reader and the tag stripping on the
// bytes as they come, and the Brave and SearXNG readers on them when they read as JSON. Reading
// gives records, never a crash, a sanitizer report or an escaping exception; no reader gives more
// records than its limit, every page record's address is http or https, and text that is valid
// UTF-8 gives valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/search/parsers.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"

namespace {

namespace search = orvex_browser::search;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_records(const std::vector<search::SearchResult>& records, std::size_t limit, bool utf8) {
  check(records.size() <= limit);
  if (!utf8) return;
  for (const search::SearchResult& r : records) {
    check(orvex_json::valid_utf8(r.title) && orvex_json::valid_utf8(r.url) && orvex_json::valid_utf8(r.snippet));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = orvex_json::valid_utf8(text);
  // The limit comes from the first byte, so that small and large limits are both reached.
  const std::size_t limit = size > 0 ? data[0] % 24 : 0;

  const std::vector<search::SearchResult> page = search::parse_duckduckgo(text, limit);
  check_records(page, limit, utf8);
  for (const search::SearchResult& r : page) check(r.url.starts_with("http://") || r.url.starts_with("https://"));

  const std::string plain = search::strip_tags(text);
  check(plain.size() <= text.size());
  if (utf8) check(orvex_json::valid_utf8(plain));

  auto value = orvex_json::read(text);
  if (!value) return 0;
  check_records(search::parse_brave(*value, limit), limit, true);
  check_records(search::parse_searxng(*value, limit), limit, true);
  return 0;
}
