// What a page's comment layer answers, from any bytes: the status call's value and the page
// list's items. Decoding gives a status, items or a reason, never a crash, a sanitizer report or
// an escaping exception; items that read stay within their bounds, merge into a resource, and the
// merged set hands back a restore list and a fingerprint.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "desktop/canvas/annotate.h"
#include "desktop/canvas/annotate_page.h"
#include "libs/platform/json/read.h"

namespace {

namespace page = orvex_canvas::annotations::page;
namespace annotate = orvex_canvas::windows::annotate;

void check(bool ok) {
  if (!ok) std::abort();
}

bool finite(const std::optional<double>& d) { return !d || std::isfinite(*d); }

void list(const orvex_json::Value& value) {
  auto items = page::items_from_json(value);
  if (!items) {
    check(!items.error().empty());
    return;
  }
  check(items->size() <= page::kMaxItems);
  for (const page::PageItem& item : *items) {
    check(item.text.size() <= page::kMaxText);
    check(item.selector.size() <= page::kMaxSelector && item.label.size() <= page::kMaxSelector);
    check(finite(item.xf) && finite(item.yf) && finite(item.wf) && finite(item.hf));
  }
  orvex_canvas::annotations::Resource resource;
  resource.key = "url:https://fuzz.test/";
  (void)page::apply(resource, *items, {}, std::nullopt);
  const orvex_json::Value restored = page::restore_items(resource.annotations);
  check(restored.is_array() && restored.as_array().size() == resource.annotations.size());
  (void)page::fingerprint(resource.annotations);
  (void)page::in_step(resource.annotations, *items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = orvex_json::read(text);
  if (!value) return 0;
  (void)annotate::parse_status(std::optional<orvex_json::Value>(*value));
  list(*value);
  if (const orvex_json::Value* inner = value->find("list")) list(*inner);
  (void)annotate::open_in_list(*value);
  return 0;
}
