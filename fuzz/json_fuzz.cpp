// Any byte sequence read as JSON gives a value or an error, never a crash, a sanitizer report or
// a stack overflow; what is accepted writes out to text that reads back to the same value and
// writes identically again, and typed decoding of it never fails unsoundly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/platform/json/record.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace {

struct Probe {
  std::optional<std::string> name;
  std::vector<std::int32_t> list;
  std::map<std::string, orvex_json::Value> rest;
  std::optional<double> ratio;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Probe>("Probe", field("name", &Probe::name), field("list", &Probe::list, orvex_json::defaulted),
                                     field("rest", &Probe::rest, orvex_json::defaulted), field("ratio", &Probe::ratio));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = orvex_json::read(text);
  // Typed decoding from text reports positions that must lie inside the text.
  auto probe = orvex_json::from_text<Probe>(text);
  if (!probe && probe.error().position && probe.error().position->line > size + 1) std::abort();
  if (!value) return 0;

  std::string once = orvex_json::to_string(*value);
  auto again = orvex_json::read(once);
  if (!again || !(*again == *value)) std::abort();
  if (orvex_json::to_string(*again) != once) std::abort();
  std::string pretty = orvex_json::to_pretty_string(*value);
  auto from_pretty = orvex_json::read(pretty);
  if (!from_pretty || !(*from_pretty == *value)) std::abort();
  return 0;
}
