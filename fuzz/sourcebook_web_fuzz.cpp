// SourceBooks' reading of a web page from any bytes: the bytes decoded as a browser decodes them,
// the article found and cut into blocks, and the link stripping and paragraph cutting on their own. Nothing crashes or trips a sanitizer,
// whatever the nesting; every block's text is trimmed and not empty, its heading is never empty,
// and the blocks are numbered 1, 2, 3... in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/charset.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-ingest/web.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_blocks(const std::vector<sb_domain::model::Block>& blocks) {
  std::int64_t para = 0;
  for (const sb_domain::model::Block& block : blocks) {
    check(!block.text.empty());
    check(orvex_text::trim(block.text) == block.text);
    check(!block.heading.empty());
    const orvex_json::Value* number = block.locator.find("para");
    check(number != nullptr && number->to_i64() == ++para);
    const orvex_json::Value* section = block.locator.find("section");
    check(section != nullptr && section->is_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Whatever the page declares or its bytes suggest, the text is UTF-8 without control characters.
  const std::string decoded = orvex_text::decode_page(text, "");
  check(orvex_json::valid_utf8(decoded));
  check(decoded.find('\0') == std::string::npos);
  const sb_ingest::Result<sb_ingest::web::Extracted> extracted = sb_ingest::web::extract(text, "https://example.com/a");
  if (extracted) {
    check(!extracted->title.empty());
    check(!extracted->blocks.empty());
    check_blocks(extracted->blocks);
  } else {
    check(extracted.error().to_string() == sb_ingest::web::kNoReadableText);
  }
  const std::string stripped = sb_ingest::web::strip_links(text);
  check(stripped.size() <= text.size());
  check_blocks(sb_ingest::web::blocks_from_markdown(text, "Title"));
  check(sb_ingest::web::clean_markdown(text).size() <= text.size());
  return 0;
}
