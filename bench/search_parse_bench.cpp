// Reading a DuckDuckGo lite result page of 30 results (each linked through the redirect, with
// entities and bold words in titles and snippets, laid out in the page's table rows under its
// header and search form): what one web search spends on its answer. Goal: at most 200 µs.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "bench/fail.h"
#include "desktop/browser/search/parsers.h"

namespace {

std::string lite_page(int results) {
  std::string page =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html>\n<head>\n"
      "  <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n"
      "  <meta name=\"referrer\" content=\"origin\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
      "user-scalable=0\">\n"
      "  <title>rust async runtime comparison at DuckDuckGo</title>\n"
      "  <link title=\"DuckDuckGo (Lite)\" type=\"application/opensearchdescription+xml\" rel=\"search\" "
      "href=\"//duckduckgo.com/opensearch_lite_v2.xml\">\n"
      "  <link rel=\"stylesheet\" href=\"/lite/style.css\" type=\"text/css\">\n</head>\n<body>\n"
      "  <p class='extra'>&nbsp;</p>\n  <div class=\"header\">DuckDuckGo</div>\n"
      "  <form action=\"/lite/\" method=\"post\">\n"
      "    <input class='query' type=\"text\" size=\"40\" name=\"q\" value=\"rust async runtime comparison\" >\n"
      "    <input class='submit' type=\"submit\" value=\"Search\">\n"
      "    <select class=\"submit\" name=\"kl\"><option value=\"\" >All Regions</option>"
      "<option value=\"us-en\" >US (English)</option><option value=\"uk-en\" >UK (English)</option>"
      "<option value=\"de-de\" >Germany</option><option value=\"fr-fr\" >France</option></select>\n"
      "  </form>\n  <table border=\"0\">\n";
  for (int i = 1; i <= results; ++i) {
    page += fmt::format(
        "    <tr>\n      <td valign=\"top\">{0}.&nbsp;</td>\n      <td>\n"
        "        <a rel=\"nofollow\" href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fblog{0}.example.com%2F2024%2F05%2F"
        "comparing%2Dasync%2Druntimes%3Fref%3Dsearch%26page%3D{0}&amp;rut=8c1e4f0a9b2d{0:04}a7e3c5b6d8f0e1a2b3c4d5e6f7"
        "\" class='result-link'>Comparing <b>Async</b> <b>Runtimes</b> in <b>Rust</b> &amp; what we learned ({0})</a>\n"
        "      </td>\n    </tr>\n"
        "    <tr>\n      <td>&nbsp;&nbsp;&nbsp;</td>\n      <td class='result-snippet'>\n"
        "        A look at tokio, async-std and smol: scheduling, I/O drivers &amp; timers, with "
        "<b>benchmarks</b> of spawn, channel and &quot;ping-pong&quot; workloads. It&#x27;s not all about "
        "throughput &mdash; latency under load matters too.\n      </td>\n    </tr>\n"
        "    <tr>\n      <td>&nbsp;&nbsp;&nbsp;</td>\n      <td>\n"
        "        <span class='link-text'>blog{0}.example.com/2024/05/comparing-async-runtimes</span>\n"
        "        <span class='timestamp'>2024-05-{1:02}T00:00:00.0000000</span>\n      </td>\n    </tr>\n"
        "    <tr>\n      <td>&nbsp;</td>\n      <td>&nbsp;</td>\n    </tr>\n",
        i, 1 + i % 28);
  }
  page +=
      "  </table>\n  <form action=\"/lite/\" method=\"post\">\n"
      "    <input type=\"submit\" class='navbutton' value=\"Next Page &gt;\">\n"
      "    <input type=\"hidden\" name=\"q\" value=\"rust async runtime comparison\">\n"
      "    <input type=\"hidden\" name=\"s\" value=\"30\">\n  </form>\n</body>\n</html>\n";
  return page;
}

void BM_ParseDuckDuckGo30(benchmark::State& state) {
  const std::string page = lite_page(30);
  std::size_t found = 0;
  for (auto _ : state) {
    auto results = orvex_browser::search::parse_duckduckgo(page, 30);
    found = results.size();
    benchmark::DoNotOptimize(results);
  }
  if (found != 30) orvex_bench::fail(state, "the page did not give 30 results");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseDuckDuckGo30)->Unit(benchmark::kMicrosecond);

}  // namespace
