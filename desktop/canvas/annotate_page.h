// The store side of a page's comments: what a page's comment layer lists (`PageItem`), how such a
// list is merged into one stored resource, whether a page is in step with what is stored, what is
// handed back to a page when it is restored, and the fingerprint of a stored set that tells the
// page sync whether a page is behind.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/annotation_store.h"
#include "libs/platform/json/value.h"

namespace orvex_canvas::annotations::page {

// One comment as a page lists it; every key optional (texts empty, booleans false). Unknown keys
// (the browser layer's `href` and `rect`) are ignored.
struct PageItem {
  std::uint64_t id = 0;  // the page's own pin number
  std::optional<std::string> uid;
  std::string selector;
  std::string label;
  std::string text;
  bool resolved = false;
  std::optional<bool> anchored;
  std::optional<std::uint32_t> page;
  std::optional<double> xf, yf;  // "x" and "y" are read as these too
  std::optional<double> wf, hf;
  std::optional<Viewport> viewport;
  bool whole = false;
};

// The bounds a page's list is held to before anything of it is filed: a page is outside input.
inline constexpr std::size_t kMaxItems = 1000;
inline constexpr std::size_t kMaxText = 64 * 1024;
inline constexpr std::size_t kMaxSelector = 4 * 1024;  // also the label's
// The one line said when a list is longer than the bound (nothing of it is filed).
inline constexpr std::string_view kTooMany = "the page listed more than 1000 comments";

// Reads a page's `list` array: the items, or why it is not filed (not an array, an item that does
// not decode, a text beyond its bound, a number that is not finite, more than `kMaxItems` items).
std::expected<std::vector<PageItem>, std::string> items_from_json(const orvex_json::Value& list);

// Merges the page's items into the resource: deletes the annotations named by `removed`, appends
// the items without a `uid` as new annotations (made by `window`), resolves those the page
// resolved and flips the unanchored flag the page reports otherwise. A page never reopens, never
// edits a text. True when the resource's annotations changed.
bool apply(Resource& resource, const std::vector<PageItem>& items, const std::vector<std::string>& removed,
           const std::optional<std::string>& window);

// The page's items and the stored annotations have the same count and, position by position,
// the same uid and the same resolved state.
bool in_step(const std::vector<Annotation>& stored, const std::vector<PageItem>& items);

// What a restore hands the page: one object per stored annotation, in store order
// ({"id": position from 1, "uid", "text", "resolved", then the anchor's keys}).
orvex_json::Value restore_items(const std::vector<Annotation>& stored);

// SipHash-1-3 (keys zero) over each annotation's id, 0xFF, its status byte (0 open, 1 resolved),
// then the count as 8 bytes little-endian.
std::uint64_t fingerprint(const std::vector<Annotation>& stored);

}  // namespace orvex_canvas::annotations::page
