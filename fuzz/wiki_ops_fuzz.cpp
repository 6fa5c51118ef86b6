// A JSON list of wiki edit operations applied one by one to the small fixture wiki: nothing
// crashes, a refused operation leaves the wiki's JSON as it was, and after an accepted one every
// page sits under its own slug, the wiki reads back equal from its JSON, and every merged slug's
// redirect reaches a page or stops after 16 steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ops = orvex_json::from_text<std::vector<memory_domain::models::WikiOp>>(text);
  if (!ops) return 0;
  memory_domain::wiki::Wiki w = memory_domain::testing::fixture_wiki();
  std::uint64_t turn = 10;
  for (const auto& op : *ops) {
    const std::string before = orvex_json::to_json(w);
    const auto result = w.apply(op, ++turn);
    if (!result) {
      check(orvex_json::to_json(w) == before);
    } else {
      check(!memory_domain::testing::wiki_invariant_broken(w).has_value());
    }
  }
  return 0;
}
