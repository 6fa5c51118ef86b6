#include "desktop/app-host/blob_read.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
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

using Shared = std::pair<std::string, std::shared_ptr<const orvex_host::blobs::Bytes>>;

std::string_view as_text(const orvex_host::blobs::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The answers are written as text directly, the bytes encoded in place: the text the JSON writer
// gives for the same members, without a copy of the bytes, a base64 string and its escaped copy.
void member(std::string& out, std::string_view key, std::uint64_t n) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(n);
}

orvex_wm_types::error::Result<std::string> whole(const Shared& blob) {
  const auto& [media_type, bytes] = blob;
  const std::uint64_t size = bytes->size();
  const std::uint64_t encoded = (size / 3 + (size % 3 != 0 ? 1 : 0)) * 4;
  const std::uint64_t data_url = saturating_add(saturating_add(encoded, media_type.size()), 13);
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
  std::string url_head;
  orvex_json::write_string(url_head, "data:" + media_type + ";base64,");
  url_head.pop_back();  // the closing quotation mark: the data follows
  std::string out;
  out.reserve(url_head.size() + encoded + media_type.size() + 64);
  out += "{\"mime\":";
  orvex_json::write_string(out, media_type);
  member(out, "size", size);
  out += ",\"dataUrl\":";
  out += url_head;
  orvex_text::base64_encode_append(out, as_text(*bytes));
  out += "\"}";
  return out;
}

std::string page_of(const Shared& blob, std::uint64_t offset, std::uint64_t length) {
  const auto& [media_type, bytes] = blob;
  const std::uint64_t size = bytes->size();
  const std::uint64_t start = std::min(offset, size);
  const std::uint64_t got = std::min(size - start, length);
  const std::string_view data = as_text(*bytes).substr(start, got);
  std::string out;
  out.reserve((got + 2) / 3 * 4 + media_type.size() + 128);
  out += "{\"mime\":";
  orvex_json::write_string(out, media_type);
  member(out, "size", size);
  member(out, "offset", offset);
  member(out, "length", got);
  out += ",\"data\":\"";
  orvex_text::base64_encode_append(out, data);
  out += saturating_add(offset, got) < size ? "\",\"more\":true}" : "\",\"more\":false}";
  return out;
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

orvex_wm_types::error::Result<std::string> read(const orvex_host::blobs::BlobStore& store, std::string_view owner,
                                                std::string_view handle, std::string_view page_text) {
  const std::string_view trimmed = orvex_text::trim(page_text);
  std::optional<Page> page;
  if (!trimmed.empty()) {
    auto parsed = parse_page(trimmed);
    if (!parsed) {
      return std::unexpected(
          ApiError(code::invalid_args, "blobs.read: the page is { offset?, length? }: " + parsed.error()));
    }
    if (parsed->offset || parsed->length) page = *parsed;
  }
  const std::optional<Shared> blob = store.share(owner, handle);
  if (!blob) return std::string("null");
  if (!page) return whole(*blob);
  return page_of(*blob, page->offset.value_or(0), std::min(page->length.value_or(kPageBytes), kPageBytes));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_blob_read", [](app_ext::Call& call) -> orvex_v8::OpResult {
    const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
    auto text = read(ctx->env->blobs(), "app:" + ctx->manifest.id, call.args.text(0), call.args.text(1));
    if (!text) return std::unexpected(env::coded(text.error()));
    if (text->size() > env::kAnswerBound) {
      return std::unexpected(
          env::coded(orvex_wm_types::answer::too_large("app.blobs.read", text->size(), env::kAnswerBound)));
    }
    return orvex_v8::Value(std::move(*text));
  });
}

}  // namespace orvex_app_host::blob_read
