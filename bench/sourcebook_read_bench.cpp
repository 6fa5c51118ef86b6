// SourceBooks' reading of pages and videos, each beside the bare part it stands on, in one run
// (the pair alternates within each iteration):
//   - web::extract of a 1 MiB article page beside orvex_html::parse of the same page alone: goal
//     "ratio" at most 3;
//   - the fetcher's get of 10 MiB from nginx beside orvex_http::Client reading the same URL alone:
//     goal "ratio" at most 1.2;
//   - parse_transcript of a two-hour caption file (2,500 cues) beside a bare xmlTextReader loop
//     over the same bytes that takes each cue's numbers and text out as they stand: goal "ratio"
//     at most 1.5;
//   - SourceBooks' address gate for one hop to a literal address: goal "per_hop_us" under 20.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <string>

#include "bench/fail.h"
#include "bench/paired.h"
#include "desktop/browser/web/address_gate.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/html/parse.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/sourcebook/sb-ingest/web.h"
#include "libs/sourcebook/sb-ingest/youtube.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/nginx.h"

namespace {

// A news page of about 1 MiB: navigation, a sidebar and a footer around an article of paragraphs
// with links, emphasis and sub-headings.
std::string article_page() {
  std::string page =
      "<!doctype html><html><head><title>A long read | The Paper</title>"
      "<meta property=og:site_name content='The Paper'><meta name=author content='A. Writer'></head><body>"
      "<nav class=menu><ul><li><a href=/>Home</a></li><li><a href=/world>World</a></li></ul></nav>"
      "<div class=sidebar><h3>Popular</h3><ul><li><a href=/p/1>One story</a></li></ul></div><article><h1>A long read</h1>";
  for (int section = 0; page.size() < (std::size_t{1} << 20); ++section) {
    page += "<h2>Part " + std::to_string(section) + "</h2>";
    for (int i = 0; i < 8; ++i) {
      page += "<p>This paragraph of the long read carries a <a href='/more/" + std::to_string(i) +
              "'>link to more</a>, some <em>emphasis</em>, a footnote<sup>[" + std::to_string(i) +
              "]</sup>, and enough words, clauses and commas to be scored as the text of an article.</p>";
    }
  }
  page += "</article><footer><p>Copyright The Paper</p></footer></body></html>";
  return page;
}

void BM_ExtractOverParse(benchmark::State& state) {
  const std::string page = article_page();
  auto extracting = [&] {
    sb_ingest::Result<sb_ingest::web::Extracted> extracted = sb_ingest::web::extract(page, "https://paper.example/a");
    if (!extracted) orvex_bench::fail(state, extracted.error().to_string());
    benchmark::DoNotOptimize(extracted->blocks.data());
  };
  auto parsing = [&] {
    orvex_html::Parsed parsed = orvex_html::parse(page);
    benchmark::DoNotOptimize(parsed.root());
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, extracting, parsing);
}
BENCHMARK(BM_ExtractOverParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GetOverClient(benchmark::State& state) {
  orvex_testing::Nginx nginx;
  constexpr std::size_t kSize = std::size_t{10} << 20;
  orvex_testing::write_file(nginx.root() / "ten", std::string(kSize, 'x'));
  const std::string url = nginx.url("/ten");
  orvex_engine::Engine engine{2};
  const std::shared_ptr<sb_ingest::http_client::HttpFetcher> fetcher =
      sb_ingest::http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>());
  std::expected<orvex_http::Client, std::string> client = orvex_http::Client::create();
  if (!client) orvex_bench::fail(state, client.error());
  auto by_fetcher = [&] {
    const sb_ingest::http_client::FetchResult got = orvex_engine::block_on(engine, fetcher->get(url));
    if (!got || got->body.size() != kSize) orvex_bench::fail(state, got ? "a short body" : got.error());
  };
  auto by_client = [&] {
    const std::size_t read = orvex_engine::block_on(
        engine, [](orvex_http::Client c, std::string u) -> orvex_engine::Task<std::size_t> {
          orvex_http::Response response = c.send({.url = std::move(u)});
          if (!co_await response.head()) co_return 0;
          std::expected<orvex_http::BoundedBody, orvex_http::Error> body =
              co_await orvex_http::read_bounded(response, std::size_t{200} << 20);
          co_return body ? body->bytes.size() : 0;
        }(*client, url));
    if (read != kSize) orvex_bench::fail(state, "the client's read failed");
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, by_fetcher, by_client);
}
BENCHMARK(BM_GetOverClient)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Two hours of captions: 2,500 cues of about three seconds, a few with escaped markup.
std::string caption_file() {
  std::string xml = R"(<?xml version="1.0" encoding="utf-8" ?><transcript>)";
  for (int i = 0; i < 2500; ++i) {
    xml += "<text start=\"" + std::to_string(i * 2.88) + "\" dur=\"2.75\">";
    xml += i % 10 == 0 ? "&lt;font color=&quot;#E5E5E5&quot;&gt;and so we went&lt;/font&gt; on to the next"
                       : "and so we went on to the next part of the talk, cue number " + std::to_string(i);
    xml += "</text>\n";
  }
  xml += "</transcript>";
  return xml;
}

void BM_TranscriptOverReader(benchmark::State& state) {
  const std::string xml = caption_file();
  auto ours = [&] {
    const std::vector<sb_domain::model::Block> blocks = sb_ingest::youtube::parse_transcript(xml);
    if (blocks.size() != 2500) orvex_bench::fail(state, "the captions were not all read");
    benchmark::DoNotOptimize(blocks.data());
  };
  // The same pull reading with the cues taken out as they stand: the two numbers and the text of
  // each, with none of the unescaping, tag removal, trimming and locators.
  auto bare = [&] {
    struct Cue {
      double start = 0;
      double dur = 0;
      std::string text;
    };
    std::vector<Cue> cues;
    const auto number = [](xmlChar* value) {
      double n = 0;
      if (value != nullptr) {
        const std::string_view text(reinterpret_cast<const char*>(value));
        std::from_chars(text.data(), text.data() + text.size(), n);
      }
      xmlFree(value);
      return n;
    };
    xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    while (xmlTextReaderRead(reader) == 1) {
      const int type = xmlTextReaderNodeType(reader);
      if (type == XML_READER_TYPE_ELEMENT) {
        const double start = number(xmlTextReaderGetAttribute(reader, BAD_CAST "start"));
        const double dur = number(xmlTextReaderGetAttribute(reader, BAD_CAST "dur"));
        cues.push_back({start, dur, {}});
      } else if (type == XML_READER_TYPE_TEXT && !cues.empty()) {
        if (const xmlChar* value = xmlTextReaderConstValue(reader)) cues.back().text += reinterpret_cast<const char*>(value);
      }
    }
    xmlFreeTextReader(reader);
    if (cues.size() != 2501) orvex_bench::fail(state, "the bare reading missed cues");
    benchmark::DoNotOptimize(cues.data());
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
}
BENCHMARK(BM_TranscriptOverReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GatePerHop(benchmark::State& state) {
  constexpr int kHops = 1000;
  orvex_engine::Engine engine{2};
  const std::shared_ptr<orvex_http::AddressGate> gate = orvex_browser::web::sourcebooks_gate();
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool all = orvex_engine::block_on(engine, [](orvex_http::AddressGate& g) -> orvex_engine::Task<bool> {
      for (int i = 0; i < kHops; ++i) {
        std::expected<std::vector<std::string>, std::string> got = co_await g.addresses("https://93.184.216.34/page");
        if (!got) co_return false;
      }
      co_return true;
    }(*gate));
    total += std::chrono::steady_clock::now() - start;
    if (!all) orvex_bench::fail(state, "the gate refused a public address");
  }
  state.counters["per_hop_us"] = std::chrono::duration<double, std::micro>(total).count() /
                                 (static_cast<double>(state.iterations()) * kHops);
}
BENCHMARK(BM_GatePerHop)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
