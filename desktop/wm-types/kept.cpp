#include "desktop/wm-types/kept.h"

#include <string>
#include <utility>

#include "desktop/wm-types/answer.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_wm_types::answer {

orvex_json::Value kept_within(const orvex_json::Value& v, std::size_t bound) {
  if (to_json_within(v, bound)) return v;
  std::string head = orvex_json::to_string(v);
  const std::size_t bytes = head.size();
  head.resize(orvex_text::floor_char_boundary(head, bound));
  orvex_json::Object out;
  out.push_back("truncated", true);
  out.push_back("bytes", bytes);
  out.push_back("head", std::move(head));
  return out;
}

}  // namespace orvex_wm_types::answer
