// Audit log files from any bytes, cut into lines as the listing cuts a file (from its end, one
// final line feed ending the line before it). Each line reads as a record or is skipped, never a
// crash or a sanitizer report; a record writes out as one line that reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/host/audit.h"
#include "libs/platform/json/codec.h"

namespace {

namespace audit = orvex_host::audit;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    if (rest.back() == '\n') rest.remove_suffix(1);
    const std::size_t cut = rest.rfind('\n');
    const std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut + 1);
    if (line.empty()) continue;
    const auto record = orvex_json::from_text<audit::Record>(line);
    if (!record) continue;
    const std::string written = orvex_json::to_json(*record);
    check(written.find('\n') == std::string::npos);
    const auto again = orvex_json::from_text<audit::Record>(written);
    check(again.has_value() && *again == *record);
  }
  return 0;
}
