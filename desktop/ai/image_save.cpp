#include "desktop/ai/image_save.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/ai/asset_files_repository.h"
#include "desktop/host/blobs.h"
#include "desktop/host/host.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::image_save {

using error::AiError;
using error::AiErrorCode;
using orvex_json::Value;

namespace {

// ---- remembered origins

class Remembered {
 public:
  void put(std::string owner, std::string handle, Value provenance) {
    const std::lock_guard lock(mu_);
    Key key{std::move(owner), std::move(handle)};
    if (auto found = entries_.find(key); found != entries_.end()) {
      found->second.value = std::move(provenance);
      return;
    }
    order_.push_back(key);
    entries_.emplace(std::move(key), Slot{std::move(provenance), std::prev(order_.end())});
    if (entries_.size() > kRememberedMax) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
  }
  std::optional<Value> get(std::string_view owner, std::string_view handle) const {
    const std::lock_guard lock(mu_);
    const auto found = entries_.find(Key{std::string(owner), std::string(handle)});
    if (found == entries_.end()) return std::nullopt;
    return found->second.value;
  }

 private:
  using Key = std::pair<std::string, std::string>;
  struct Slot {
    Value value;
    std::list<Key>::iterator at;
  };
  mutable std::mutex mu_;
  std::list<Key> order_;  // oldest first
  std::map<Key, Slot> entries_;
};

Remembered& remembered() {
  static Remembered* table = new Remembered();
  return *table;
}

// ---- PNG

struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  std::string error;
  std::jmp_buf jump;
};

void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  reader->error = message;
  std::longjmp(reader->jump, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->at < length) png_error(png, "the data ends early");
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// ---- the request

struct SaveRequest {
  std::string image;
  std::string path;
  std::optional<std::string> approved_by;
  std::optional<std::string> note;
  std::optional<std::string> fallback;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<SaveRequest>("SaveRequest", field("image", &SaveRequest::image),
                                           field("path", &SaveRequest::path),
                                           field("approvedBy", &SaveRequest::approved_by),
                                           field("note", &SaveRequest::note), field("fallback", &SaveRequest::fallback))
        .refuse_unknown();
  }
};

std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// The file name as text, non-UTF-8 bytes replaced.
std::string file_name_text(const std::filesystem::path& path) { return orvex_json::lossy_utf8(path.filename().string()); }

}  // namespace

void remember(std::string_view owner, std::string_view handle, Value provenance) {
  remembered().put(std::string(owner), std::string(handle), std::move(provenance));
}

std::optional<Value> recall(std::string_view owner, std::string_view handle) { return remembered().get(owner, handle); }

std::expected<std::filesystem::path, std::string> resolve_path(const std::filesystem::path& root, std::string_view path) {
  const std::string_view trimmed = orvex_text::trim(path);
  if (trimmed.empty()) return std::unexpected(std::string("path must not be empty"));
  const std::filesystem::path relative{std::string(trimmed)};
  if (relative.is_absolute() || trimmed.starts_with('/')) {
    return std::unexpected(orvex_json::quoted(trimmed) + " is absolute; give a path inside the workspace");
  }
  for (const std::filesystem::path& part : relative) {
    if (part == ".." || part.has_root_name() || part.has_root_directory()) {
      return std::unexpected(orvex_json::quoted(trimmed) + " leaves the workspace");
    }
  }
  if (relative.extension() != ".png") return std::unexpected(orvex_json::quoted(trimmed) + " must end in .png");
  return root / relative;
}

namespace {

// One decode. Everything a jump out of libpng may leave behind lives here, in the caller's frame,
// so that nothing of it sits in the decoding function's registers when the jump comes.
struct Decode {
  Reader reader;
  ReadStruct read;
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  PngInfo out;
  std::string refusal;
};

// False with `reader.error` or `refusal` set when the image does not decode. No object with a
// destructor is made here after `setjmp`.
bool decode(Decode& d) {
  if (setjmp(d.reader.jump) != 0) return false;
  png_set_user_limits(d.read.png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(d.read.png, kMaxDecodeBytes);
  png_set_read_fn(d.read.png, &d.reader, on_read);
  png_read_info(d.read.png, d.read.info);
  d.out.width = png_get_image_width(d.read.png, d.read.info);
  d.out.height = png_get_image_height(d.read.png, d.read.info);
  const int colour = png_get_color_type(d.read.png, d.read.info);
  d.out.alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(d.read.png, d.read.info, PNG_INFO_tRNS) != 0;
  if (static_cast<std::uint64_t>(d.out.width) * d.out.height * 4 > kMaxDecodeBytes) {
    d.refusal = "the image needs more than 512 MiB to decode";
    return false;
  }
  png_set_expand(d.read.png);
  png_set_scale_16(d.read.png);
  png_set_gray_to_rgb(d.read.png);
  if (!d.out.alpha) png_set_add_alpha(d.read.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(d.read.png);
  png_read_update_info(d.read.png, d.read.info);
  const std::size_t stride = png_get_rowbytes(d.read.png, d.read.info);
  if (stride != std::size_t{d.out.width} * 4) {
    d.refusal = "unexpected row layout";
    return false;
  }
  d.pixels.resize(stride * d.out.height);
  d.rows.resize(d.out.height);
  for (std::uint32_t y = 0; y < d.out.height; ++y) d.rows[y] = d.pixels.data() + std::size_t{y} * stride;
  png_read_image(d.read.png, d.rows.data());
  png_read_end(d.read.png, nullptr);
  return true;
}

}  // namespace

std::expected<PngInfo, std::string> inspect_png(std::string_view bytes) {
  Decode d;
  d.reader.bytes = bytes;
  d.read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.reader, on_error, on_warning);
  if (d.read.png != nullptr) d.read.info = png_create_info_struct(d.read.png);
  if (d.read.png == nullptr || d.read.info == nullptr) {
    return std::unexpected(std::string("not a readable PNG: the decoder could not start"));
  }
  if (!decode(d)) return std::unexpected("not a readable PNG: " + (d.refusal.empty() ? d.reader.error : d.refusal));
  if (d.out.alpha) {
    for (std::size_t at = 3; at < d.pixels.size(); at += 4) {
      const png_byte a = d.pixels[at];
      d.out.transparent_pixels += a != 255;
      d.out.clear_pixels += a == 0;
    }
  }
  return d.out;
}

std::string now_rfc3339(const orvex_clock::Clock& clock) {
  const orvex_clock::WallTime now = clock.now();
  return orvex_clock::utc_seconds_text(now < orvex_clock::WallTime{} ? orvex_clock::WallTime{} : now);
}

AiError save_refused(std::string text) { return {AiErrorCode::invalid_input, "image.save: " + text, std::nullopt}; }

std::expected<Value, AiError> save(orvex_host::host::Host& host, std::string_view package_id, bool allowed,
                                   const std::optional<std::filesystem::path>& workspace_root, const Value& args,
                                   const orvex_clock::Clock& clock) {
  if (!allowed) return std::unexpected(AiError::not_permitted(task::Task::Image));
  std::expected<SaveRequest, orvex_json::Error> request = orvex_json::from_value<SaveRequest>(args);
  if (!request) return std::unexpected(save_refused(request.error().to_string()));
  if (!workspace_root) {
    return std::unexpected(save_refused("this package runs outside a workspace, so there is nowhere to save to"));
  }
  const std::string path(orvex_text::trim(request->path));
  std::expected<std::filesystem::path, std::string> resolved = resolve_path(*workspace_root, path);
  if (!resolved) return std::unexpected(save_refused(resolved.error()));
  if (asset_files_repository::taken(*resolved)) {
    return std::unexpected(save_refused(path + " already exists; a saved asset is not overwritten, so choose a new name"));
  }
  const std::string owner = "app:" + std::string(package_id);
  const std::string handle(orvex_text::trim(request->image));
  std::optional<std::pair<std::string, orvex_host::blobs::Bytes>> blob = host.blobs().get(owner, handle);
  if (!blob) return std::unexpected(save_refused("image is not a blob this package holds"));
  const std::string_view bytes(reinterpret_cast<const char*>(blob->second.data()), blob->second.size());
  std::expected<PngInfo, std::string> png = inspect_png(bytes);
  if (!png) return std::unexpected(save_refused(png.error()));
  std::optional<Value> provenance = recall(owner, handle);
  const std::optional<std::string> fallback = given(request->fallback);
  if (!provenance && !fallback) {
    return std::unexpected(save_refused(
        "this image did not come from app.ai.image; say what it is with fallback (\"drawn by hand\", \"stock photo\", "
        "\u2026)"));
  }
  const std::filesystem::path folder = resolved->parent_path();
  const std::filesystem::path relative = resolved->lexically_relative(*workspace_root);
  if (std::expected<void, asset_files_repository::WriteError> written =
          asset_files_repository::write_new(*workspace_root, relative, bytes);
      !written) {
    switch (written.error().kind) {
      case asset_files_repository::WriteError::Kind::exists:
        return std::unexpected(
            save_refused(path + " already exists; a saved asset is not overwritten, so choose a new name"));
      case asset_files_repository::WriteError::Kind::outside:
        return std::unexpected(save_refused(orvex_json::quoted(path) + " leaves the workspace"));
      case asset_files_repository::WriteError::Kind::failed:
        break;
    }
    return std::unexpected(save_refused(written.error().text));
  }
  Value origin = provenance && provenance->is_object() ? std::move(*provenance)
                                                       : Value(orvex_json::Object{{"source", Value("fallback")}});
  if (fallback) origin.as_object().set("fallback", Value(*fallback));
  orvex_json::Object entry;
  entry.push_back("file", Value(file_name_text(*resolved)));
  entry.push_back("path", Value(path));
  entry.push_back("mime", Value("image/png"));
  entry.push_back("width", Value(png->width));
  entry.push_back("height", Value(png->height));
  entry.push_back("bytes", Value(static_cast<std::uint64_t>(bytes.size())));
  entry.push_back("sha256", Value(orvex_hash::sha256_hex(bytes)));
  entry.push_back("alpha", Value(orvex_json::Object{{"channel", Value(png->alpha)},
                                                    {"transparentPixels", Value(png->transparent_pixels)},
                                                    {"clearPixels", Value(png->clear_pixels)}}));
  entry.push_back("savedAt", Value(now_rfc3339(clock)));
  entry.push_back("savedBy", Value(std::string(package_id)));
  entry.push_back("approvedBy", text_or_null(given(request->approved_by)));
  entry.push_back("note", text_or_null(given(request->note)));
  entry.push_back("provenance", std::move(origin));
  Value answer(std::move(entry));
  if (std::expected<void, std::string> appended = asset_files_repository::append_manifest(folder, answer); !appended) {
    asset_files_repository::take_back(*resolved);
    return std::unexpected(save_refused(appended.error()));
  }
  return answer;
}

}  // namespace orvex_ai::image_save
