// `app.blobs.read`: a package's blob handed back to its script, whole as a data URL or in pages
// of base64, so that no answer outgrows what one op may hand a package.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/host/blobs.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::blob_read {

// The most bytes one page holds (3 MiB, a multiple of 3, so that joined pages are the base64 of
// the whole blob).
inline constexpr std::uint64_t kPageBytes = 3'145'728;
// What the rest of a whole answer may take beside its data URL.
inline constexpr std::uint64_t kAnswerRoom = 4'096;

// The page asked for: `{offset?, length?}` or `[offset, length]`, unsigned whole numbers.
struct Page {
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> length;
};

// The page in `text` (JSON), or why it is none.
std::expected<Page, std::string> parse_page(std::string_view text);

// The blob `handle` of `owner`, answered as JSON text: an empty (or white-space) page text, or a
// page with neither member, reads it whole as {mime, size, dataUrl}, refused "too_large" when its
// data URL would not fit one answer; a page reads {mime, size, offset, length, data, more}. "null"
// when the owner has no blob of that handle. A page text that is no page is "invalid_args".
orvex_wm_types::error::Result<std::string> read(const orvex_host::blobs::BlobStore& store, std::string_view owner,
                                                std::string_view handle, std::string_view page);

// Gives `op_app_blob_read` its body: `read` under the package's owner "app:" + its id.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::blob_read
