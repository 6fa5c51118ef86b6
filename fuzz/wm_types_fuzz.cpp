// Command argument decoding, schedule expansion, manifests and URLs on arbitrary input: every decoder answers a
// record or "invalid_args", and every timing expands to a bounded list, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/shared/model/work.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/recur.h"
#include "libs/platform/json/read.h"
#include "libs/platform/url/url.h"

namespace {

template <class T>
void decode(const orvex_json::Value& v) {
  auto r = orvex_wm_types::error::parse<T>(v);
  if (!r && r.error().code != "invalid_args") std::abort();
}

void expand(std::string_view text) {
  // start | tz | rule, split at the first two '|'.
  const std::size_t a = text.find('|');
  const std::size_t b = a == std::string_view::npos ? a : text.find('|', a + 1);
  orvex_desktop_model::Timing t;
  t.start = std::string(text.substr(0, a));
  if (a != std::string_view::npos) t.tz = std::string(text.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
  if (b != std::string_view::npos) t.recur = std::string(text.substr(b + 1));
  t.overrides[t.start] = {true, std::nullopt, std::nullopt};
  const auto list = orvex_wm_types::recur::raw_instants(t, std::nullopt);
  if (list.size() > 10000) std::abort();
  (void)orvex_wm_types::recur::next_occurrence(t, orvex_wm_types::recur::Instant{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: expand(text); return 0;
    case 1: break;
    default: {
      // A manifest decodes and validates to a manifest or "invalid_args"/"unsupported"; URLs parse or
      // give their error text.
      auto m = orvex_wm_types::manifest::AppManifest::parse(text);
      if (!m && m.error().code != "invalid_args" && m.error().code != "unsupported") std::abort();
      (void)orvex_url::parse(text);
      return 0;
    }
  }
  auto v = orvex_json::read(text);
  if (!v) return 0;
  namespace a = orvex_wm_types::args;
  decode<a::fs::SearchArgs>(*v);
  decode<a::window::SetRectArgs>(*v);
  decode<a::inbox::PostArgs>(*v);
  decode<a::tools::InstallArgs>(*v);
  decode<a::annotations::ClearArgs>(*v);
  decode<orvex_desktop_model::Schedule>(*v);
  decode<orvex_desktop_model::WorkItem>(*v);
  return 0;
}
