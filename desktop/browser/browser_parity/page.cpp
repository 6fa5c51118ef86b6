#include "desktop/browser/browser_parity/page.h"

#include <cstdint>
#include <utility>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"

namespace orvex_browser::browser_parity::page {

std::string script(std::string_view method, const orvex_json::Array& args) {
  std::string text = "const p = window.__wmParity; return p ? p.";
  text += method;
  text += ".apply(p, ";
  // Every value has a compact form; the line separators are escaped so that the text stays one
  // script line for any engine.
  text += orvex_json::to_script_text(orvex_json::Value(args));
  text += ") : null";
  return text;
}

std::optional<ApiError> page_error(const orvex_json::Value& answer) {
  const std::string* code = answer.string_at("error");
  if (code == nullptr) return std::nullopt;
  if (*code == errors::code::stale_ref) {
    const std::string* ref = answer.string_at("ref");
    return errors::stale_ref(ref ? std::string_view(*ref) : std::string_view("that ref"));
  }
  const std::string* message = answer.string_at("message");
  return ApiError(*code, message ? *message : std::string("the page refused the call"));
}

bool is_blank(orvex_host::host::Host& host, std::string_view id) {
  const auto record = orvex_windows::windows::find_window(host, id);
  if (!record || !record->url) return true;
  return record->url->empty() || *record->url == "about:blank";
}

orvex_json::Value limit_matches(std::string_view tab_id, std::string_view query, const orvex_json::Value& answer) {
  const orvex_json::Value* total_value = answer.find("total");
  const std::uint64_t total = total_value ? total_value->to_u64().value_or(0) : 0;

  orvex_json::Array matches;
  if (const orvex_json::Value* found = answer.find("matches"); found && found->is_array()) {
    const orvex_json::Array& all = found->as_array();
    const std::size_t kept = all.size() < kMatchLimit ? all.size() : kMatchLimit;
    matches.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
  }

  orvex_json::Object out;
  out.push_back("tabId", orvex_json::Value(tab_id));
  out.push_back("matches", orvex_json::Value(std::move(matches)));
  out.push_back("total", orvex_json::Value(total));
  if (total == 0) {
    out.push_back("message", orvex_json::Value("nothing matches " + orvex_json::quoted(query) +
                                               ". Try other words, or readPage with filter: \"interactive\"."));
  } else if (total > kMatchLimit) {
    out.push_back("message", orvex_json::Value(std::to_string(total) + " elements match " + orvex_json::quoted(query) +
                                               "; these are the first " + std::to_string(kMatchLimit) +
                                               ". Make the query more specific."));
  }
  return orvex_json::Value(std::move(out));
}

}  // namespace orvex_browser::browser_parity::page
