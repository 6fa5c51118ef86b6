// PNG encoding of pixel rows with libpng, for the layer's snapshots and captures.
#pragma once

#include <functional>
#include <string>

namespace orvex_native_views::gtk::png_write {

// The rows as an 8-bit RGB or RGBA PNG appended to `out`; false when libpng refused. `row(y)`
// answers the bytes of row y (3 or 4 per pixel), valid until the next call. Kept light, since
// callers encode on the main thread or soon after a capture: zlib level 3 and the "sub" filter for
// every row take a quarter of the time of libpng's default level and filter search, for files
// about a third larger.
bool encode(int width, int height, bool alpha, const std::function<const unsigned char*(int y)>& row,
            std::string* out);

}  // namespace orvex_native_views::gtk::png_write
