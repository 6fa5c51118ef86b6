#include "libs/testing/search_providers.h"

#include <fmt/format.h>

#include "libs/platform/http/loopback_request.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_testing {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

// What the lite page writes for text: the characters HTML needs escaped.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string host_of(std::string_view url) {
  std::string_view rest = url.substr(url.find("//") == std::string_view::npos ? 0 : url.find("//") + 2);
  return std::string(rest);
}

}  // namespace

std::optional<std::string> SearchProviders::query_field(const RecordedRequest& request, std::string_view name) {
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::optional<std::string> found;
  for (auto& [key, value] : orvex_http::loopback::form_pairs(target.substr(question + 1))) {
    if (key == name) found = value;
  }
  return found;
}

std::string SearchProviders::redirect_href(std::string_view url) {
  return "//duckduckgo.com/l/?uddg=" + percent_encode(url) + "&amp;rut=4f2a9c0e1b7d3a5f";
}

std::string SearchProviders::lite_page(const std::vector<LiteResult>& results) {
  std::string page =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      "<html>\n<head>\n  <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n"
      "  <meta name=\"referrer\" content=\"origin\">\n  <title>DuckDuckGo</title>\n"
      "  <link rel=\"stylesheet\" href=\"/lite/style.css\" type=\"text/css\">\n</head>\n<body>\n"
      "  <form action=\"/lite/\" method=\"post\">\n"
      "    <input class='query' type=\"text\" size=\"40\" name=\"q\" value=\"\" >\n"
      "    <input class='submit' type=\"submit\" value=\"Search\">\n  </form>\n"
      "  <table border=\"0\">\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const LiteResult& result = results[i];
    page += fmt::format(
        "    <tr>\n      <td valign=\"top\">{}.&nbsp;</td>\n      <td>\n"
        "        <a rel=\"nofollow\" href='{}' class='result-link'>{}</a>\n      </td>\n    </tr>\n",
        i + 1, result.href, result.title);
    if (result.snippet) {
      page += fmt::format(
          "    <tr>\n      <td>&nbsp;&nbsp;&nbsp;</td>\n      <td class='result-snippet'>\n        {}\n"
          "      </td>\n    </tr>\n",
          *result.snippet);
    }
    page += fmt::format(
        "    <tr>\n      <td>&nbsp;&nbsp;&nbsp;</td>\n      <td>\n        <span class='link-text'>{}</span>\n"
        "      </td>\n    </tr>\n    <tr>\n      <td>&nbsp;</td>\n      <td>&nbsp;</td>\n    </tr>\n",
        i + 1, html_escape(host_of(result.href)));
  }
  page += "  </table>\n</body>\n</html>\n";
  return page;
}

Reply SearchProviders::html_reply(int status, std::string page) {
  return Reply{.status = status,
               .reason = "",
               .headers = {{"Content-Type", "text/html; charset=UTF-8"}},
               .steps = {Step::write(std::move(page))}};
}

Reply SearchProviders::lite_answer(const std::vector<SearchHit>& hits) {
  std::vector<LiteResult> results;
  for (const SearchHit& hit : hits) {
    results.push_back({redirect_href(hit.url), html_escape(hit.title), html_escape(hit.snippet)});
  }
  return html_reply(200, lite_page(results));
}

Reply SearchProviders::brave_answer(const std::vector<SearchHit>& hits) {
  Array results;
  for (const SearchHit& hit : hits) {
    results.push_back(Value(Object{{"title", hit.title},
                                   {"url", hit.url},
                                   {"is_source_local", false},
                                   {"description", hit.snippet},
                                   {"profile", Value(Object{{"name", "Example"}})},
                                   {"language", "en"},
                                   {"type", "search_result"}}));
  }
  const Value answer(Object{{"query", Value(Object{{"original", "q"}})},
                            {"mixed", Value(Object{{"type", "mixed"}})},
                            {"type", "search"},
                            {"web", Value(Object{{"type", "search"}, {"results", std::move(results)}})}});
  return json_reply(200, orvex_json::to_string(answer));
}

Reply SearchProviders::tavily_answer(const std::vector<SearchHit>& hits) {
  Array results;
  for (const SearchHit& hit : hits) {
    results.push_back(Value(Object{{"title", hit.title}, {"url", hit.url}, {"content", hit.snippet}, {"score", 0.8}}));
  }
  const Value answer(Object{{"query", "q"},
                            {"follow_up_questions", nullptr},
                            {"answer", nullptr},
                            {"images", Array{}},
                            {"results", std::move(results)},
                            {"response_time", 1.2}});
  return json_reply(200, orvex_json::to_string(answer));
}

Reply SearchProviders::searxng_answer(const std::vector<SearchHit>& hits) {
  Array results;
  for (const SearchHit& hit : hits) {
    results.push_back(Value(Object{{"url", hit.url},
                                   {"title", hit.title},
                                   {"content", hit.snippet},
                                   {"engine", "duckduckgo"},
                                   {"engines", Array{"duckduckgo"}},
                                   {"score", 1.0},
                                   {"category", "general"}}));
  }
  const Value answer(Object{{"query", "q"},
                            {"number_of_results", 0},
                            {"results", std::move(results)},
                            {"answers", Array{}},
                            {"suggestions", Array{}},
                            {"unresponsive_engines", Array{}}});
  return json_reply(200, orvex_json::to_string(answer));
}

std::vector<SearchHit> SearchProviders::numbered(std::size_t count) {
  std::vector<SearchHit> hits;
  for (std::size_t i = 1; i <= count; ++i) {
    hits.push_back({fmt::format("Result {}", i), fmt::format("https://r{}.example/", i),
                    fmt::format("About result {}", i)});
  }
  return hits;
}

}  // namespace orvex_testing
