// SourceBooks' one network reader. Every page, PDF and YouTube request of every book goes through a
// `Fetcher`; the program's is the `HttpFetcher`, which presents itself as a desktop browser.
//
// The addresses it reads come from outside (links the person adds, redirects, addresses inside
// YouTube's answers), so an `HttpFetcher` cannot be made without an `orvex_http::AddressGate`:
// every hop, the first request and each redirect, passes the gate before anything connects, and
// the connection goes to an address the gate answered and no other. It follows redirects itself,
// at most 10 in a row; one exchange, redirects included, has 30 seconds in all; a body is read to
// at most 200 MiB.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "libs/platform/engine/task.h"
#include "libs/platform/http/address_gate.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/value.h"

namespace sb_ingest::http_client {

// One response.
struct Fetched {
  // The final address, after redirects.
  std::string url;
  // The Content-Type header lower-cased; empty when it is missing or holds a byte other than a
  // tab or visible ASCII (32 to 126).
  std::string content_type;
  std::string body;
  // The final response's status; any status is a successful fetch.
  std::uint16_t status = 0;

  // The body as UTF-8 text, decoded as a browser decodes a page: a byte-order mark, else the
  // Content-Type's charset, else the page's <meta> declaration, else the encoding its bytes read
  // best as (orvex_text::decode_page); control characters dropped.
  std::string text() const;
};

// A fetch's failure is a plain text: "timed out", "could not connect", "too many redirects", the
// gate's refusal, "the page is larger than 200 MB" or the client's own words.
using FetchResult = std::expected<Fetched, std::string>;

// Shared by every reader of every book, on any thread.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual orvex_engine::Task<FetchResult> get(std::string url) = 0;
  // A POST whose body is `value` as JSON.
  virtual orvex_engine::Task<FetchResult> post_json(std::string url, orvex_json::Value value) = 0;
};

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.8";

struct Limits {
  // For the whole exchange, from asking the gate of the first hop to the last body byte.
  std::chrono::milliseconds total{30'000};
  // The most body bytes read; a longer body fails with "the page is larger than 200 MB".
  std::size_t body_bytes = 209'715'200;
  // Redirects followed in a row; the next one fails with "too many redirects".
  int max_redirects = 10;
};

class HttpFetcher final : public Fetcher {
 public:
  // The fetcher with the limits above and one client (its own connection pool) for all requests.
  // Given no gate, it fetches nothing ("no address gate").
  static std::shared_ptr<HttpFetcher> create(std::shared_ptr<orvex_http::AddressGate> gate, Limits limits = {});

  orvex_engine::Task<FetchResult> get(std::string url) override;
  orvex_engine::Task<FetchResult> post_json(std::string url, orvex_json::Value value) override;

  HttpFetcher(std::shared_ptr<orvex_http::AddressGate> gate, Limits limits,
              std::expected<orvex_http::Client, std::string> client);

 private:
  const std::shared_ptr<orvex_http::AddressGate> gate_;
  const Limits limits_;
  const std::expected<orvex_http::Client, std::string> client_;
};

}  // namespace sb_ingest::http_client
