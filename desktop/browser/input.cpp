#include "desktop/browser/input.h"

#include <memory>
#include <utility>

namespace orvex_browser::input {

// Each keeps the leaves alive until the operation is done.

orvex_engine::Task<seams::Result<orvex_json::Value>> click_in(Host& host, std::string tab_id, seams::ClickInput click) {
  const std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(host);
  click.mode = std::string(kSeat);
  co_return co_await leaves->input_click(host, std::move(tab_id), std::move(click));
}

orvex_engine::Task<seams::Result<orvex_json::Value>> drag_in(Host& host, std::string tab_id, seams::DragInput drag) {
  const std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(host);
  drag.mode = std::string(kSeat);
  co_return co_await leaves->input_drag(host, std::move(tab_id), std::move(drag));
}

orvex_engine::Task<seams::Result<orvex_json::Value>> move_in(Host& host, std::string tab_id, seams::PagePoint to) {
  const std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(host);
  co_return co_await leaves->input_move(host, std::move(tab_id), to, std::string(kSeat));
}

orvex_engine::Task<seams::Result<orvex_json::Value>> scroll_in(Host& host, std::string tab_id, seams::PagePoint at,
                                                               double dx, double dy) {
  const std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(host);
  co_return co_await leaves->input_scroll(host, std::move(tab_id), at, dx, dy, std::string(kSeat));
}

}  // namespace orvex_browser::input
