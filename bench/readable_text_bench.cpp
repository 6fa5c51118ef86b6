// The readable text of a fetched page: `web::readable_text` of a realistic 1 MiB HTML page (a head
// with style sheets and scripts, a navigation list, articles of paragraphs with inline links and
// entities, tables, comments) beside gumbo's parse of the same page alone (gumbo_parse plus
// gumbo_destroy_output), the two alternating within each iteration (bench/paired.h): goal "ratio"
// (readable text over the parse) at most 1.3.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <gumbo.h>

#include <cstddef>
#include <string>

#include "bench/paired.h"
#include "desktop/browser/web/web.h"

namespace {

constexpr std::size_t kPageBytes = 1 << 20;

std::string page() {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>The daily page</title>\n"
      "<link rel=\"stylesheet\" href=\"/site.css\"><style>body { font: 14px sans-serif } .nav li { display: "
      "inline }</style>\n<script>window.dataLayer = window.dataLayer || []; function track(e) { if (e < 3 && "
      "e > 0) dataLayer.push('<div>' + e); }</script></head>\n<body class=\"home\"><header class=\"top\"><nav "
      "class=\"nav\"><ul>";
  for (int i = 0; i < 12; ++i) html += fmt::format("<li><a href=\"/section/{0}\">Section {0}</a></li>", i);
  html += "</ul></nav></header>\n<main>";
  for (int n = 0; html.size() < kPageBytes; ++n) {
    html += fmt::format(
        "<article id=\"a{0}\" class=\"story\">\n  <h2><a href=\"/story/{0}\">Story number {0} &mdash; "
        "what&#8217;s new</a></h2>\n  <div class=\"byline\"><span class=\"author\">A. Writer</span> "
        "&middot; <time datetime=\"2026-01-01\">1 January</time></div>\n",
        n);
    for (int p = 0; p < 4; ++p) {
      html += fmt::format(
          "  <p>Paragraph {0} of story {1} tells of <b>bold</b> plans, <em>careful</em> work and a <a "
          "href=\"https://example.test/ref/{1}/{0}?q=a&amp;b=c\">reference</a>; prices &lt; &euro;5 &amp; "
          "more&hellip; the rest of the sentence runs on for a while so that the text is a fair share of "
          "the page.</p>\n",
          p, n);
    }
    html +=
        "  <table class=\"facts\"><tr><th>Key</th><th>Value</th></tr><tr><td>one</td><td>1</td></tr>"
        "<tr><td>two</td><td>2</td></tr></table>\n  <!-- story footer -->\n  <footer><ul class=\"tags\">"
        "<li>news</li><li>local</li></ul><br><img src=\"/i.png\" alt=\"\"></footer>\n</article>\n";
    if (n % 10 == 0) html += "<script>track(1);</script><noscript><img src=\"/pixel\"></noscript>\n";
  }
  html += "</main><footer><p>&copy; The daily page</p></footer></body></html>\n";
  return html;
}

void BM_ReadableTextBesideParse(benchmark::State& state) {
  const std::string html = page();
  std::size_t text_bytes = 0;
  const double ratio = orvex_bench::paired_ratio(
      state,
      [&] {
        const std::string text = orvex_browser::web::readable_text(html);
        text_bytes = text.size();
        benchmark::DoNotOptimize(text.data());
      },
      [&] {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
      });
  state.counters["ratio"] = ratio;
  state.counters["page_bytes"] = static_cast<double>(html.size());
  state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_ReadableTextBesideParse)->Unit(benchmark::kMillisecond);

}  // namespace
