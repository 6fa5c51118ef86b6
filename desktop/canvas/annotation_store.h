// The annotation store: every annotation of the workbench in one versioned file, `store.json`, in
// the annotations folder beside the settings file, grouped by the resource it is about. The store
// is a value naming the folder; every change rewrites the file whole under one process-wide lock
// (and a file lock on the folder, so that other processes wait too). What the file holds is kept
// in memory once read or written, indexed by id, and read again only when the file's identity
// (device, inode, size, modification time) is no longer the one last seen: another process's
// write, or an edit by hand, is read at the next call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/canvas/resources.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_canvas::annotations {

using orvex_wm_types::error::ApiError;

namespace page {
struct PageItem;
}

enum class Status : std::uint8_t { open, resolved };

std::string_view kind_name(ResourceKind kind);
std::string_view status_name(Status status);

struct Viewport {
  double width = 0;
  double height = 0;
  std::optional<double> scroll_x, scroll_y, zoom;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

struct ElementAnchor {
  std::string selector;
  std::string label;
  std::optional<Viewport> viewport;
  friend bool operator==(const ElementAnchor&, const ElementAnchor&) = default;
};
struct RegionAnchor {
  std::uint32_t page = 0;
  double xf = 0, yf = 0;
  std::optional<double> wf, hf;
  std::optional<Viewport> viewport;
  friend bool operator==(const RegionAnchor&, const RegionAnchor&) = default;
};
struct ResourceAnchor {
  std::optional<Viewport> viewport;
  friend bool operator==(const ResourceAnchor&, const ResourceAnchor&) = default;
};

struct Anchor {
  std::variant<ElementAnchor, RegionAnchor, ResourceAnchor> value;
  // The anchor in one line: the element's label, "page N", or "the whole".
  std::string label() const;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

// The identity an annotation had before it came into this store: a number or a text (a number
// never equals a text).
using LegacyId = std::variant<std::uint64_t, std::string>;

struct Reply {
  std::optional<std::string> operation_id;
  std::string text;
  std::optional<std::string> author;
  std::string created;
  friend bool operator==(const Reply&, const Reply&) = default;
};

struct Annotation {
  std::string id;
  std::optional<LegacyId> legacy_id;
  std::string resource;
  std::string text;
  Status status = Status::open;
  std::string created;
  std::string updated;
  std::optional<std::string> author;
  Anchor anchor;
  bool unanchored = false;
  std::optional<std::string> window;
  std::vector<Reply> replies;
  std::optional<orvex_json::Object> context;
  friend bool operator==(const Annotation&, const Annotation&) = default;
};

struct Resource {
  std::string key;
  ResourceKind kind = ResourceKind::Page;
  std::string location;
  std::optional<std::string> title;
  std::vector<Annotation> annotations;
  friend bool operator==(const Resource&, const Resource&) = default;
};

struct StoreFile {
  std::uint32_t version = 1;
  std::map<std::string, Resource> resources;  // ascending byte order of the keys
};

// What the store file held when it was last read or written here, shared by every reader until the
// file changes; never changed once made.
struct Snapshot {
  StoreFile file;
  // The first annotation of each id, in the file's order of resources.
  std::unordered_map<std::string_view, std::pair<const Resource*, std::size_t>> by_id;

  explicit Snapshot(StoreFile held);
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  const Annotation* find(std::string_view id) const;
};

// What the page sync knows about a window's resource when it files the window's comments.
struct Target {
  std::string key;
  std::string location;
  std::optional<std::string> title;
  std::optional<std::string> window;
  ResourceKind kind = ResourceKind::Page;
};

namespace records {

// What callers hand in to create an annotation; the resource key is passed beside it.
struct NewAnnotation {
  Anchor anchor;
  std::string text;
  Status status = Status::open;
  std::optional<std::string> author;
  std::vector<Reply> replies;
  std::optional<std::string> created;
  std::optional<orvex_json::Object> context;
  std::optional<LegacyId> legacy_id;
};

// A new empty resource of that key and location, its kind derived from the key, no title.
Resource fresh(std::string key, std::string location);

// The JSON forms of the store file, in their key orders.
orvex_json::Value to_json(const Anchor& a);
orvex_json::Value to_json(const Annotation& a);
orvex_json::Value to_json(const Resource& r);
orvex_json::Value to_json(const StoreFile& f);
// An anchor from its JSON: "kind" "element", "region" or "resource" with that kind's fields.
std::expected<Anchor, std::string> anchor_from_json(const orvex_json::Value& v);
// The decoders take the value they read: its texts are moved into the records.
std::expected<Annotation, std::string> annotation_from_json(orvex_json::Value&& v);
std::expected<StoreFile, std::string> store_from_json(orvex_json::Value&& v);

// The store file's text: two-space indent, no newline after the closing brace; resources
// without annotations are left out.
std::string serialize(const StoreFile& f);

// A legacy id from its JSON: a whole number (no fraction, exponent or sign) within 64 bits, or a
// text; else "data did not match any variant of untagged enum LegacyId".
std::expected<LegacyId, std::string> legacy_id_from_json(const orvex_json::Value& v);
// "open" or "resolved"; else "unknown variant `<text>`, expected `open` or `resolved`".
std::expected<Status, std::string> status_of(std::string_view text);

// "Now" as the store writes times: UTC RFC 3339 with whole seconds and "Z".
std::string now_text();

// Whether `name` can be an attachment's file name: 1 to 128 bytes of ASCII letters, digits,
// "-", "." and "_", not beginning with ".".
bool valid_attachment_name(std::string_view name);

}  // namespace records

// Serialises every change of `store.json` in this process; held from a change's read to the end
// of its write.
extern std::mutex WRITE;

struct Imported {
  std::vector<Annotation> annotations;
  std::optional<std::filesystem::path> backup;
  std::size_t skipped = 0;
};

struct ImportRecord {
  std::string key;
  std::string location;
  records::NewAnnotation annotation;
};

class Store {
 public:
  // Turns a page URL into its canonical form, for the resource keys of folded legacy pages
  // (`canonical_url` unless a test gives its own); none keeps the URL as it is.
  using CanonicalUrl = std::string (*)(std::string_view url);

  explicit Store(std::filesystem::path folder, CanonicalUrl canonical_url = &annotations::canonical_url)
      : folder_(std::move(folder)), canonical_url_(canonical_url) {}

  // The folder "annotations" beside the settings file.
  static Store of(orvex_host::host::Host& host, CanonicalUrl canonical_url = &annotations::canonical_url);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path store_path() const { return folder_ / "store.json"; }

  // The file's contents (legacy files folded in first), shared: read from disk only when the file
  // changed since this process last read or wrote it.
  std::expected<std::shared_ptr<const Snapshot>, ApiError> snapshot() const;
  // A copy of the snapshot's file, for callers that change it.
  std::expected<StoreFile, ApiError> load() const;
  // The file read and parsed afresh.
  std::expected<StoreFile, ApiError> read() const;
  // Folds legacy files into `file`, writes it and retires them; the caller holds the lock.
  std::expected<void, ApiError> migrate_locked(StoreFile& file) const;
  // Atomic rewrite; the caller holds the lock.
  std::expected<void, ApiError> write(StoreFile& file) const;

  std::expected<std::optional<Resource>, ApiError> resource(std::string_view key) const;
  std::expected<std::vector<Annotation>, ApiError> annotations(std::string_view key) const;
  std::expected<std::optional<Annotation>, ApiError> get(std::string_view id) const;
  std::expected<std::vector<Resource>, ApiError> all() const;

  std::expected<Annotation, ApiError> add(const std::string& key, const std::string& location,
                                          records::NewAnnotation annotation) const;
  std::expected<std::optional<Annotation>, ApiError> reply(std::string_view id, Reply reply) const;
  std::expected<std::optional<Annotation>, ApiError> set_status(std::string_view id, Status status) const;
  std::expected<std::optional<Annotation>, ApiError> remove(std::string_view id) const;
  std::expected<std::size_t, ApiError> clear_resource(std::string_view key) const;
  std::expected<std::size_t, ApiError> clear_window(std::string_view window) const;
  // Files what a page listed under the target's key (the resource made when there is none):
  // `page::apply` with the target's window, then the target's location and title kept. Written
  // only when something changed and the resource holds annotations; the attachment files of the
  // annotations the page removed are dropped once the write succeeded. True when it wrote.
  std::expected<bool, ApiError> apply_page(const Target& target, const std::vector<page::PageItem>& items,
                                           const std::vector<std::string>& removed) const;
  std::expected<Imported, ApiError> import(std::string_view source, const orvex_json::Value& payload,
                                           std::vector<ImportRecord> records) const;

  orvex_json::Object unstash(const orvex_json::Object& context) const;
  void drop_attachments(const std::vector<Annotation>& annotations) const;
  std::expected<Annotation, ApiError> record(const std::string& key, records::NewAnnotation annotation) const;

 private:
  // The snapshot of the file as it is now: the kept one while the file's identity is unchanged.
  std::expected<std::shared_ptr<const Snapshot>, ApiError> current() const;
  std::expected<std::size_t, ApiError> write_removed(StoreFile& file, std::vector<Annotation>& gone) const;
  template <typename Change>
  auto change(Change&& body) const;

  std::filesystem::path folder_;
  CanonicalUrl canonical_url_;
};

}  // namespace orvex_canvas::annotations
