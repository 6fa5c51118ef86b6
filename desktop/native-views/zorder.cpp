#include "desktop/native-views/zorder.h"

namespace orvex_native_views::zorder {
namespace {

orvex_json::Value rect_json(const Rect& r) {
  return orvex_json::Array{orvex_json::Value(r.x), orvex_json::Value(r.y), orvex_json::Value(r.width),
                           orvex_json::Value(r.height)};
}

}  // namespace

orvex_json::Value to_json(const NativeView& view) {
  orvex_json::Object object;
  object.push_back("label", view.label);
  object.push_back("hit", rect_json(view.hit));
  object.push_back("drawn", rect_json(view.drawn));
  object.push_back("visible", view.visible ? rect_json(*view.visible) : orvex_json::Value());
  object.push_back("hidden", view.hidden);
  object.push_back("order", view.order);
  return object;
}

}  // namespace orvex_native_views::zorder
