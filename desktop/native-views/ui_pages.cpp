#include "desktop/native-views/ui_pages.h"

namespace orvex_native_views {

namespace frame_page {

std::string_view page_for(std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::size_t end = amp == std::string_view::npos ? query.size() : amp;
    const std::string_view item = query.substr(start, end - start);
    if (item.starts_with("mode=")) return item == "mode=window" ? "frame.html" : "index.html";
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return "index.html";
}

}  // namespace frame_page

namespace ui_url {

std::string url_for(std::string_view query) {
  std::string url(kBase);
  url += frame_page::page_for(query);
  url += '?';
  url += query;
  return url;
}

}  // namespace ui_url

}  // namespace orvex_native_views
