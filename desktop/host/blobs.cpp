#include "desktop/host/blobs.h"
#include "libs/platform/hash/siphash.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace orvex_host::blobs {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

std::uint64_t content_hash(const Bytes& bytes) {
  orvex_hash::SipHasher13 h;
  h.write_u64(bytes.size());
  h.write(bytes.data(), bytes.size());
  h.write_u64(bytes.size());
  return h.finish();
}

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

}  // namespace

BlobStore::BlobStore() : BlobStore(system_clock()) {}

BlobStore::BlobStore(const orvex_clock::Clock& clock) : clock_(clock) {}

template <class Match>
void BlobStore::drop_where(Match&& match) {
  for (auto it = blobs_.begin(); it != blobs_.end();) {
    if (match(it->second)) {
      total_ -= it->second.bytes->size();
      it = blobs_.erase(it);
    } else {
      ++it;
    }
  }
}

orvex_wm_types::error::Result<std::string> BlobStore::put(std::string_view owner, std::string_view media_type,
                                                          Bytes bytes) {
  const std::uint64_t length = bytes.size();
  if (length > kMaxBlobBytes) {
    return std::unexpected(
        ApiError(code::invalid_args, fmt::format("blob is {} bytes, over the {}-byte limit", length, kMaxBlobBytes)));
  }
  // The hash depends on the bytes alone: made before the lock is taken.
  const std::uint64_t hash = content_hash(bytes);
  auto stored = std::make_shared<const Bytes>(std::move(bytes));
  Blob blob{std::string(media_type), std::move(stored), std::string(owner), {}};

  std::lock_guard lock(mu_);
  const orvex_clock::SteadyTime now = clock_.steady_now();
  drop_where([&](const Blob& b) { return now > b.created && now - b.created > kMaxAge; });
  while (total_ + length > kMaxTotalBytes && !blobs_.empty()) {
    auto oldest = std::min_element(blobs_.begin(), blobs_.end(),
                                   [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
    total_ -= oldest->second.bytes->size();
    blobs_.erase(oldest);
  }
  ++counter_;
  std::string id = fmt::format("blob_{}_{:016x}", counter_, hash);
  total_ += length;
  blob.created = clock_.steady_now();
  blobs_.emplace(id, std::move(blob));
  return id;
}

std::shared_ptr<const Bytes> BlobStore::find(std::string_view owner, std::string_view id,
                                             std::string& media_type) const {
  std::lock_guard lock(mu_);
  auto it = blobs_.find(id);
  if (it == blobs_.end() || it->second.owner != owner) return nullptr;
  media_type = it->second.media_type;
  return it->second.bytes;
}

std::optional<std::pair<std::string, Bytes>> BlobStore::get(std::string_view owner, std::string_view id) const {
  std::string media_type;
  auto bytes = find(owner, id, media_type);
  if (!bytes) return std::nullopt;
  // The bytes never change once stored, so the copy is made after the lock is let go.
  return std::pair<std::string, Bytes>(std::move(media_type), *bytes);
}

std::optional<std::pair<std::string, std::shared_ptr<const Bytes>>> BlobStore::share(std::string_view owner,
                                                                                   std::string_view id) const {
  std::string media_type;
  auto bytes = find(owner, id, media_type);
  if (!bytes) return std::nullopt;
  return std::pair(std::move(media_type), std::move(bytes));
}

std::optional<BlobPage> BlobStore::get_range(std::string_view owner, std::string_view id, std::uint64_t offset,
                                             std::uint64_t length) const {
  std::string media_type;
  auto bytes = find(owner, id, media_type);
  if (!bytes) return std::nullopt;
  const std::uint64_t size = bytes->size();
  const std::uint64_t start = std::min(offset, size);
  const std::uint64_t end =
      std::min(size, length > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                                : start + length);
  BlobPage page{std::move(media_type), Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(start),
                                             bytes->begin() + static_cast<std::ptrdiff_t>(end)),
                size};
  return page;
}

void BlobStore::drop_owner(std::string_view owner) {
  std::lock_guard lock(mu_);
  drop_where([&](const Blob& b) { return b.owner == owner; });
}

void BlobStore::drop_owner_before(std::string_view owner, orvex_clock::SteadyTime before) {
  std::lock_guard lock(mu_);
  drop_where([&](const Blob& b) { return b.owner == owner && b.created < before; });
}

std::uint64_t BlobStore::total_bytes() const {
  std::lock_guard lock(mu_);
  return total_;
}

}  // namespace orvex_host::blobs
