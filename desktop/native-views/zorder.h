// View order: the JSON form of a probed web view.
#pragma once

#include "desktop/native-views/api.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views::zorder {

using NativeView = orvex_native_views::NativeView;

// {"label", "hit", "drawn", "visible", "hidden", "order"} in that order; rectangles as arrays
// [x, y, width, height]; "visible" null when the view has no clip or mask.
orvex_json::Value to_json(const NativeView& view);

}  // namespace orvex_native_views::zorder
