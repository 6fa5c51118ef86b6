// web.fetch in process, against nginx on this machine's loopback:
//   - `web::fetch` of a 1 MiB HTML page (its readable text) beside the HTTP client's bare GET of
//     the same page followed by a gumbo parse of it, the two alternating within each iteration
//     (bench/paired.h): goal "ratio" (fetch over bare) at most 1.3 and "fetch_ms" at most 30;
//   - the address check of one hop (`web::checked_addresses` of a URL on "localhost", resolved by the
//     system's resolver on the blocking pool) beside a bare getaddrinfo of the same name: goal
//     "ratio" at most 1.1.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/paired.h"
#include "desktop/browser/web/fetch.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace {

using orvex_wm_types::caller::Caller;

// About 1 MiB of ordinary markup: paragraphs with links and emphasis inside sections.
std::string page_of_one_mib() {
  std::string page = "<!DOCTYPE html><html><head><title>Bench</title></head><body>";
  for (int i = 0; page.size() < (std::size_t{1} << 20); ++i) {
    page.append("<section><h2>Part ").append(std::to_string(i)).append("</h2><p>Some <em>words</em> of text with ");
    page.append("<a href=\"/x\">a link</a> and more words to read, as a page has them.</p></section>\n");
  }
  page.append("</body></html>");
  return page;
}

struct Served {
  Served() : nginx({.server_config = "location /html/ { types { } default_type text/html; charset utf-8; }"}) {
    orvex_testing::write_file(nginx.root() / "html" / "page", page_of_one_mib());
  }
  orvex_testing::Nginx nginx;
};

void BM_WebFetchBesideBareGetAndParse(benchmark::State& state) {
  Served served;
  const std::string url = served.nginx.url("/html/page");
  orvex_engine::Engine engine(2);
  const auto host = orvex_testing::FakeHost::make();
  const orvex_http::Client client = *orvex_http::Client::create();

  std::chrono::steady_clock::duration fetched{};
  int fetches = 0;
  const auto fetch = [&] {
    const auto start = std::chrono::steady_clock::now();
    auto answer = orvex_engine::block_on(
        engine, orvex_browser::web::fetch(*host, Caller::Console{}, {.url = url, .raw = std::nullopt, .max_bytes = {}}));
    if (!answer) throw std::runtime_error(answer.error().message);
    benchmark::DoNotOptimize(answer);
    fetched += std::chrono::steady_clock::now() - start;
    ++fetches;
  };
  const auto bare = [&] {
    auto body = orvex_engine::block_on(
        engine, [](const orvex_http::Client& c, std::string u) -> orvex_engine::Task<std::string> {
          orvex_http::Response response = c.send({.url = std::move(u)});
          if (!(co_await response.head())) throw std::runtime_error("no head");
          auto read = co_await orvex_http::read_bounded(response, std::size_t{16} << 20);
          if (!read) throw std::runtime_error(read.error().text);
          co_return std::move(read->bytes);
        }(client, url));
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, body.data(), body.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, fetch, bare);
  state.counters["fetch_ms"] = std::chrono::duration<double, std::milli>(fetched).count() / fetches;
}
BENCHMARK(BM_WebFetchBesideBareGetAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HopCheckBesideGetaddrinfo(benchmark::State& state) {
  orvex_engine::Engine engine(2);
  const auto host = orvex_testing::FakeHost::make();
  const auto check = [&] {
    auto address = orvex_engine::block_on(
        engine, orvex_browser::web::checked_addresses(*host, Caller::Console{}, "http://localhost:8080/x"));
    if (!address) throw std::runtime_error(address.error().message);
    benchmark::DoNotOptimize(address);
  };
  const auto bare = [] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo("localhost", "8080", &hints, &found) != 0) throw std::runtime_error("getaddrinfo");
    benchmark::DoNotOptimize(found);
    ::freeaddrinfo(found);
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, check, bare);
}
BENCHMARK(BM_HopCheckBesideGetaddrinfo)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
