#include "desktop/canvas/annotate_page.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/hash/siphash.h"
#include "libs/platform/hash/uuid.h"

namespace orvex_canvas::annotations::page {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

using Why = std::expected<void, std::string>;

// An absent key and a null one read alike: the page left the value out.
const Value* member(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

Why text_at(const Object& o, std::string_view key, std::size_t bound, std::string& out) {
  const Value* v = member(o, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return std::unexpected(fmt::format("`{}` is not a text", key));
  if (v->as_string().size() > bound) return std::unexpected(fmt::format("`{}` is longer than {} bytes", key, bound));
  out = v->as_string();
  return {};
}

Why bool_at(const Object& o, std::string_view key, std::optional<bool>& out) {
  const Value* v = member(o, key);
  if (v == nullptr) return {};
  if (!v->is_bool()) return std::unexpected(fmt::format("`{}` is not a boolean", key));
  out = v->as_bool();
  return {};
}

Why unsigned_at(const Object& o, std::string_view key, std::uint64_t most, std::optional<std::uint64_t>& out) {
  const Value* v = member(o, key);
  if (v == nullptr) return {};
  const std::optional<std::uint64_t> n = v->is_number() ? v->to_u64() : std::nullopt;
  if (!n || *n > most) return std::unexpected(fmt::format("`{}` is not a whole number from 0 to {}", key, most));
  out = n;
  return {};
}

Why number_of(const Value& v, std::string_view key, std::optional<double>& out) {
  const std::optional<double> d = v.is_number() ? v.to_f64() : std::nullopt;
  if (!d || !std::isfinite(*d)) return std::unexpected(fmt::format("`{}` is not a finite number", key));
  out = d;
  return {};
}

Why number_at(const Object& o, std::string_view key, std::optional<double>& out) {
  const Value* v = member(o, key);
  if (v == nullptr) return {};
  return number_of(*v, key, out);
}

// `name`, else its other name `alias`.
Why fraction_at(const Object& o, std::string_view name, std::string_view alias, std::optional<double>& out) {
  if (member(o, name) != nullptr) return number_at(o, name, out);
  return number_at(o, alias, out);
}

Why viewport_at(const Object& o, std::optional<Viewport>& out) {
  const Value* v = member(o, "viewport");
  if (v == nullptr) return {};
  const Object* vo = v->if_object();
  if (vo == nullptr) return std::unexpected(std::string("`viewport` is not an object"));
  std::optional<double> width, height;
  Viewport vp;
  for (auto [key, slot] : {std::pair{"width", &width}, std::pair{"height", &height}}) {
    const Value* n = member(*vo, key);
    if (n == nullptr) return std::unexpected(fmt::format("`viewport` has no `{}`", key));
    if (auto read = number_of(*n, key, *slot); !read) return read;
  }
  vp.width = *width;
  vp.height = *height;
  for (auto [key, slot] : {std::pair{"scrollX", &vp.scroll_x}, std::pair{"scrollY", &vp.scroll_y},
                           std::pair{"zoom", &vp.zoom}}) {
    if (auto read = number_at(*vo, key, *slot); !read) return read;
  }
  out = vp;
  return {};
}

std::expected<PageItem, std::string> item_from_json(const Value& v) {
  const Object* o = v.if_object();
  if (o == nullptr) return std::unexpected(std::string("it is not an object"));
  PageItem item;
  std::optional<std::uint64_t> id, page_number;
  std::optional<bool> resolved, whole;
  std::string uid;
  bool has_uid = member(*o, "uid") != nullptr;
  Why read[] = {
      unsigned_at(*o, "id", std::numeric_limits<std::uint64_t>::max(), id),
      text_at(*o, "uid", std::numeric_limits<std::size_t>::max(), uid),
      text_at(*o, "selector", kMaxSelector, item.selector),
      text_at(*o, "label", kMaxSelector, item.label),
      text_at(*o, "text", kMaxText, item.text),
      bool_at(*o, "resolved", resolved),
      bool_at(*o, "anchored", item.anchored),
      unsigned_at(*o, "page", std::numeric_limits<std::uint32_t>::max(), page_number),
      fraction_at(*o, "xf", "x", item.xf),
      fraction_at(*o, "yf", "y", item.yf),
      number_at(*o, "wf", item.wf),
      number_at(*o, "hf", item.hf),
      viewport_at(*o, item.viewport),
      bool_at(*o, "whole", whole),
  };
  for (Why& r : read) {
    if (!r) return std::unexpected(std::move(r.error()));
  }
  item.id = id.value_or(0);
  if (has_uid) item.uid = std::move(uid);
  item.resolved = resolved.value_or(false);
  if (page_number) item.page = static_cast<std::uint32_t>(*page_number);
  item.whole = whole.value_or(false);
  return item;
}

Anchor anchor_of(const PageItem& item) {
  if (item.whole) return Anchor{ResourceAnchor{item.viewport}};
  if (item.page) {
    RegionAnchor region;
    region.page = *item.page;
    region.xf = item.xf.value_or(0.5);
    region.yf = item.yf.value_or(0.5);
    region.wf = item.wf;
    region.hf = item.hf;
    region.viewport = item.viewport;
    return Anchor{region};
  }
  return Anchor{ElementAnchor{item.selector, item.label, item.viewport}};
}

}  // namespace

std::expected<std::vector<PageItem>, std::string> items_from_json(const Value& list) {
  const Array* items = list.if_array();
  if (items == nullptr) return std::unexpected(std::string("the page's list is not an array"));
  if (items->size() > kMaxItems) return std::unexpected(std::string(kTooMany));
  std::vector<PageItem> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto item = item_from_json((*items)[i]);
    if (!item) return std::unexpected(fmt::format("comment {} of the page: {}", i + 1, item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

bool apply(Resource& resource, const std::vector<PageItem>& items, const std::vector<std::string>& removed,
           const std::optional<std::string>& window) {
  const std::string now = records::now_text();
  bool changed = false;
  if (!removed.empty()) {
    const std::unordered_set<std::string_view> gone(removed.begin(), removed.end());
    changed = std::erase_if(resource.annotations, [&](const Annotation& a) { return gone.contains(a.id); }) > 0;
  }
  for (const PageItem& item : items) {
    if (!item.uid) {
      Annotation a;
      a.id = orvex_hash::Uuid::new_v4().to_string();
      a.resource = resource.key;
      a.text = item.text;
      a.status = item.resolved ? Status::resolved : Status::open;
      a.created = now;
      a.updated = now;
      a.anchor = anchor_of(item);
      a.unanchored = item.anchored.has_value() && !*item.anchored;
      a.window = window;
      resource.annotations.push_back(std::move(a));
      changed = true;
      continue;
    }
    auto found = std::find_if(resource.annotations.begin(), resource.annotations.end(),
                              [&](const Annotation& a) { return a.id == *item.uid; });
    if (found == resource.annotations.end()) continue;
    if (item.resolved && found->status == Status::open) {
      found->status = Status::resolved;
      found->updated = now;
      changed = true;
    }
    if (item.anchored && *item.anchored == found->unanchored) {
      found->unanchored = !found->unanchored;
      changed = true;
    }
  }
  return changed;
}

bool in_step(const std::vector<Annotation>& stored, const std::vector<PageItem>& items) {
  if (stored.size() != items.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].uid || *items[i].uid != stored[i].id) return false;
    if (items[i].resolved != (stored[i].status == Status::resolved)) return false;
  }
  return true;
}

Value restore_items(const std::vector<Annotation>& stored) {
  Array out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const Annotation& a = stored[i];
    Object o;
    o.reserve(9);
    o.push_back("id", Value(i + 1));
    o.push_back("uid", Value(a.id));
    o.push_back("text", Value(a.text));
    o.push_back("resolved", Value(a.status == Status::resolved));
    if (const auto* element = std::get_if<ElementAnchor>(&a.anchor.value)) {
      o.push_back("selector", Value(element->selector));
      o.push_back("label", Value(element->label));
    } else if (const auto* region = std::get_if<RegionAnchor>(&a.anchor.value)) {
      o.push_back("page", Value(region->page));
      o.push_back("xf", Value(region->xf));
      o.push_back("yf", Value(region->yf));
      o.push_back("wf", region->wf ? Value(*region->wf) : Value());
      o.push_back("hf", region->hf ? Value(*region->hf) : Value());
    } else {
      o.push_back("whole", Value(true));
    }
    out.push_back(Value(std::move(o)));
  }
  return Value(std::move(out));
}

std::uint64_t fingerprint(const std::vector<Annotation>& stored) {
  orvex_hash::SipHasher13 h(0, 0);
  for (const Annotation& a : stored) {
    h.write(a.id);
    const unsigned char tail[2] = {0xFF, static_cast<unsigned char>(a.status == Status::resolved ? 1 : 0)};
    h.write(tail, 2);
  }
  h.write_u64(stored.size());
  return h.finish();
}

}  // namespace orvex_canvas::annotations::page
