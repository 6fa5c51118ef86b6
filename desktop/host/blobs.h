// The blob store: byte blobs (fetched response bodies, images, generated media) that components
// hand to each other by an opaque id instead of by value. In memory only.
//
// Each blob belongs to the owner text its writer chose and carries a media type. A blob is at most
// 32 MiB and all blobs together at most 256 MiB: a `put` that would pass the total first drops the
// oldest blobs, whoever owns them. A blob older than ten minutes is dropped at the next `put` (no
// timer runs). A reader names the owner too; a blob of another owner reads exactly like one that
// does not exist. Readers get copies, or share the stored bytes, which never change. One lock guards the store and every operation is
// atomic with respect to the others.
//
// A blob id is "blob_", the number of the put (1 for the first of the store), "_" and 16 lower-case
// hexadecimal digits of a content hash (SipHash-1-3, both keys zero, over the length as an 8-byte
// little-endian number, the bytes, and the length again).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"

namespace orvex_host::blobs {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kMaxBlobBytes = 33554432;    // 32 MiB, itself accepted
inline constexpr std::uint64_t kMaxTotalBytes = 268435456;  // 256 MiB
inline constexpr std::chrono::seconds kMaxAge{600};         // older than this: dropped at the next put

struct Blob {
  std::string media_type;
  std::shared_ptr<const Bytes> bytes;  // never changed once stored; shared only with readers copying it
  std::string owner;
  orvex_clock::SteadyTime created;  // when it was stored
};

// A slice of a blob.
struct BlobPage {
  std::string media_type;
  Bytes bytes;
  std::uint64_t total = 0;  // the whole blob's length
};

class BlobStore {
 public:
  // An empty store on the system's clock.
  BlobStore();
  // An empty store on `clock`, which outlives it.
  explicit BlobStore(const orvex_clock::Clock& clock);

  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  // Stores the bytes and answers the new blob's id. A blob over 32 MiB is refused with
  // "invalid_args" ("blob is N bytes, over the 33554432-byte limit") and changes nothing.
  orvex_wm_types::error::Result<std::string> put(std::string_view owner, std::string_view media_type, Bytes bytes);

  // The media type and a copy of the bytes; none for an unknown id or another owner's blob.
  std::optional<std::pair<std::string, Bytes>> get(std::string_view owner, std::string_view id) const;

  // The bytes from `offset` on, at most `length` of them (the end saturating at the blob's end),
  // with the blob's full length; an offset at or past the end gives no bytes. Owner as for `get`.
  std::optional<BlobPage> get_range(std::string_view owner, std::string_view id, std::uint64_t offset,
                                    std::uint64_t length) const;

  // The media type and the stored bytes themselves, shared: they never change, and stay readable
  // after the blob is dropped. For a reader that only reads them (a large blob encoded in place);
  // none as for `get`.
  std::optional<std::pair<std::string, std::shared_ptr<const Bytes>>> share(std::string_view owner,
                                                                            std::string_view id) const;

  // Drops every blob of the owner (owners compared byte for byte).
  void drop_owner(std::string_view owner);
  // Drops the owner's blobs stored strictly before `before`.
  void drop_owner_before(std::string_view owner, orvex_clock::SteadyTime before);

  // The clock the blobs are stamped on.
  const orvex_clock::Clock& clock() const { return clock_; }

  // The sum of the lengths of the blobs held.
  std::uint64_t total_bytes() const;

 private:
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>()(id); }
  };
  using Map = std::unordered_map<std::string, Blob, IdHash, std::equal_to<>>;

  // Removes the matching blobs; the lock is held.
  template <class Match>
  void drop_where(Match&& match);
  // The bytes of the owner's blob, or null; with its media type.
  std::shared_ptr<const Bytes> find(std::string_view owner, std::string_view id, std::string& media_type) const;

  const orvex_clock::Clock& clock_;
  mutable std::mutex mu_;
  Map blobs_;
  std::uint64_t total_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace orvex_host::blobs
