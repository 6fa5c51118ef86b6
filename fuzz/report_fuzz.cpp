// Task reports from arbitrary text: nothing crashes; a report that decodes is checked against a
// fixed set of run records, keeps every claim, is only ever taken down from done to partial,
// renders as one block that no text inside can close or open, and reads back from its JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/report.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"

namespace {

namespace report = orvex_chat_lanes::lanes::report;

void check(bool ok) {
  if (!ok) std::abort();
}

const std::vector<orvex_json::Value>& runs() {
  static const std::vector<orvex_json::Value> records = [] {
    std::vector<orvex_json::Value> out;
    for (std::string_view text :
         {R"({"ok":true,"result":{"url":"https://example.org","items":[0,true,[],{},false,null," "]}})",
          R"({"ok":true,"result":{"windows":[{"title":"Inbox"}],"result":{"x":"<y>"}}})",
          R"({"ok":false,"result":1,"error":"boom"})", R"({"ok":true})", R"({"ok":true,"result":"&"})"}) {
      out.push_back(*orvex_json::read(text));
    }
    return out;
  }();
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)report::resolve(text, runs());
  check(orvex_json::utf8_length(report::clip(text)) <= 161);

  const auto parsed = report::Report::parse(text);
  if (!parsed) {
    check(parsed.error().starts_with("the report is not valid JSON: "));
    return 0;
  }
  const report::CheckedReport checked = report::check(*parsed, runs());
  check(checked.claims.size() == parsed->claims.size());
  check(checked.not_done == parsed->not_done && checked.question == parsed->question);
  if (checked.downgraded) {
    check(parsed->status == report::Status::done && checked.status == report::Status::partial);
  } else {
    check(checked.status == parsed->status);
  }
  for (std::size_t i = 0; i < checked.claims.size(); ++i) {
    check(checked.claims[i].text == parsed->claims[i].text);
    check(!checked.claims[i].value || checked.claims[i].evidence);
  }

  const std::string block = report::render("t1", checked);
  check(std::count(block.begin(), block.end(), '<') == 2 && std::count(block.begin(), block.end(), '>') == 2);
  check(block.ends_with("</task-report>"));
  check(!report::digest(checked).empty());

  const auto again = report::Report::parse(orvex_json::to_json(*parsed));
  check(again.has_value() && *again == *parsed);
  return 0;
}
