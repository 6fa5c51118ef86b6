#include "desktop/app-host/blob_read.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::blob_read {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::answer::size_label;
using orvex_wm_types::error::ApiError;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// A member of the page: null counts as absent.
std::expected<std::optional<std::uint64_t>, std::string> count(const Value& value, std::string_view name) {
  if (value.is_null()) return std::nullopt;
  if (const std::optional<std::uint64_t> whole = value.to_u64()) return whole;
  return std::unexpected("`" + std::string(name) + "` must be a whole number of bytes, 0 or more");
}

std::string_view as_text(const orvex_host::blobs::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

orvex_wm_types::error::Result<Value> whole(const orvex_host::blobs::BlobStore& store, std::string_view owner,
                                           std::string_view handle) {
  std::optional<orvex_host::blobs::BlobPage> sized = store.get_range(owner, handle, 0, 0);
  if (!sized) return Value(nullptr);
  const std::uint64_t size = sized->total;
  const std::uint64_t encoded = (size / 3 + (size % 3 != 0 ? 1 : 0)) * 4;
  const std::uint64_t data_url = saturating_add(saturating_add(encoded, sized->media_type.size()), 13);
  if (saturating_add(data_url, kAnswerRoom) > env::kAnswerBound) {
    return std::unexpected(ApiError(
        code::too_large,
        "app.blobs.read: the blob is " + size_label(size) + " (" + size_label(data_url) +
            " as a data URL), more than the " + size_label(env::kAnswerBound) +
            " one answer can hand a package. Read it in pages with app.blobs.read(handle, { offset, length }): each "
            "page answers { data, offset, length, size, more } with at most " +
            size_label(kPageBytes) +
            " of bytes as base64; go on from offset + length while more is true, and hand each page on rather than "
            "joining them all in the isolate."));
  }
  std::optional<orvex_host::blobs::BlobPage> read = store.get_range(owner, handle, 0, size);
  if (!read) return Value(nullptr);  // removed between the two reads
  std::string url = "data:" + read->media_type + ";base64,";
  url += orvex_text::base64_encode(as_text(read->bytes));
  // Members pushed one by one: a list of them would copy the data URL.
  Object answer;
  answer.push_back("mime", Value(std::move(read->media_type)));
  answer.push_back("size", Value(read->total));
  answer.push_back("dataUrl", Value(std::move(url)));
  return Value(std::move(answer));
}

}  // namespace

std::expected<Page, std::string> parse_page(std::string_view text) {
  auto parsed = orvex_json::read(text, orvex_json::ReadOptions{.duplicates = orvex_json::DuplicateKeys::Keep});
  if (!parsed) return std::unexpected(parsed.error().to_string());
  Page page;
  if (const orvex_json::Array* items = parsed->if_array()) {
    if (items->size() != 2) {
      return std::unexpected("expected [offset, length], got " + std::to_string(items->size()) + " elements");
    }
    auto offset = count((*items)[0], "offset");
    if (!offset) return std::unexpected(std::move(offset.error()));
    auto length = count((*items)[1], "length");
    if (!length) return std::unexpected(std::move(length.error()));
    return Page{*offset, *length};
  }
  const Object* members = parsed->if_object();
  if (members == nullptr) return std::unexpected(std::string("expected { offset?, length? } or [offset, length]"));
  bool seen_offset = false;
  bool seen_length = false;
  for (const auto& [key, value] : members->members()) {
    const bool is_offset = key == "offset";
    if (!is_offset && key != "length") {
      return std::unexpected("unknown field `" + key + "`, expected `offset` or `length`");
    }
    bool& seen = is_offset ? seen_offset : seen_length;
    if (seen) return std::unexpected("duplicate field `" + key + "`");
    seen = true;
    auto got = count(value, key);
    if (!got) return std::unexpected(std::move(got.error()));
    (is_offset ? page.offset : page.length) = *got;
  }
  return page;
}

orvex_wm_types::error::Result<Value> read(const orvex_host::blobs::BlobStore& store, std::string_view owner,
                                          std::string_view handle, std::string_view page_text) {
  const std::string_view trimmed = orvex_text::trim(page_text);
  if (trimmed.empty()) return whole(store, owner, handle);
  auto page = parse_page(trimmed);
  if (!page) {
    return std::unexpected(ApiError(code::invalid_args, "blobs.read: the page is { offset?, length? }: " + page.error()));
  }
  if (!page->offset && !page->length) return whole(store, owner, handle);

  const std::uint64_t offset = page->offset.value_or(0);
  const std::uint64_t length = std::min(page->length.value_or(kPageBytes), kPageBytes);
  std::optional<orvex_host::blobs::BlobPage> read = store.get_range(owner, handle, offset, length);
  if (!read) return Value(nullptr);
  const std::uint64_t got = read->bytes.size();
  Object answer;
  answer.push_back("mime", Value(std::move(read->media_type)));
  answer.push_back("size", Value(read->total));
  answer.push_back("offset", Value(offset));
  answer.push_back("length", Value(got));
  answer.push_back("data", Value(orvex_text::base64_encode(as_text(read->bytes))));
  answer.push_back("more", Value(saturating_add(offset, got) < read->total));
  return Value(std::move(answer));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_blob_read", [](app_ext::Call& call) -> orvex_v8::OpResult {
    const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
    auto value = read(ctx->env->blobs(), "app:" + ctx->manifest.id, call.args.text(0), call.args.text(1));
    if (!value) return std::unexpected(env::coded(value.error()));
    auto answered = env::answer("app.blobs.read", *value);
    if (!answered) return std::unexpected(std::move(answered.error()));
    return orvex_v8::Value(std::move(*answered));
  });
}

}  // namespace orvex_app_host::blob_read
