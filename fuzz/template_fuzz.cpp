// The template engine on arbitrary template texts (a script can store one): nothing crashes, no
// nesting overflows the stack, and no output passes the 4 MiB bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/template/template.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const orvex_json::Value& variables() {
  static const orvex_json::Value vars =
      *orvex_json::read(R"({"name": "Ruza", "n": 3, "items": ["a", "b", "c"], "nested": {"k": [1, {"x": null}]},
                           "flag": true, "text": "line one\nline two"})");
  return vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const auto rendered = orvex_template::render(source, variables());
  if (rendered) check(rendered->size() <= 4 * 1024 * 1024);
  return 0;
}
