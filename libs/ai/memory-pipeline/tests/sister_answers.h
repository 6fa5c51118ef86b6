// The stand-in model's promoter answer of the tests that teach a memory about the user's sister:
// her entity page and one claim on it, both for the given reflection.
#pragma once

#include <string>

namespace memory_pipeline::testing {

inline std::string sister_wiki_ops(const std::string& reflection_id) {
  const std::string rest =
      R"(,"claim_id":null,"target_slug":null,"reflection_ids":[")" + reflection_id +
      R"("],"reason":"new","aliases":[],"qualifier":null,"disambiguation":null,"sensitive":null,"relation":null,"section":null,"claim_ids":[],"mention":null,"candidates":[]})";
  return R"({"ops":[{"op":"create_entity","page_slug":"","kind":"person","title":"Mira Holt","summary":"The user's sister","text":null)" +
         rest + R"(,{"op":"add_claim","page_slug":"people/mira-holt","kind":null,"title":null,"summary":null,"text":"Is the user's sister")" +
         rest + "]}";
}

}  // namespace memory_pipeline::testing
