// Stored chat message records for the tests: a person's message with text parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace memory_domain::testing {

// The JSON of a person's message whose text parts carry the given metadata texts, one part each
// ("null": a part without metadata).
inline std::string chat_record_json(const std::vector<std::string_view>& metadata) {
  std::string parts;
  int n = 0;
  for (auto m : metadata) {
    if (!parts.empty()) parts += ",";
    parts += R"({"type":"text","id":"p)" + std::to_string(++n) + R"(","session_id":"s","message_id":"m","text":"hi")";
    if (m != "null") parts += R"(,"metadata":)" + std::string(m);
    parts += "}";
  }
  return R"({"message":{"role":"user","id":"m","session_id":"s","time":{"created":1},"agent":"a",)"
         R"("model":{"provider_id":"p","model_id":"x"}},"parts":[)" +
         parts + "]}";
}

}  // namespace memory_domain::testing
