#include "desktop/shared/model/ui.h"

namespace orvex_desktop_model {

std::uint64_t InboxEffect::next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace orvex_desktop_model

namespace orvex_json {

bool Codec<orvex_desktop_model::ViewerContent>::decode(Value&& v, orvex_desktop_model::ViewerContent& out,
                                                      Failure& f) {
  return Codec<Content>::decode(std::move(v), out.content, f);
}

}  // namespace orvex_json
