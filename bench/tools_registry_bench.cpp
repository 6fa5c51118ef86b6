// Believing a published tools registry of about 1 MiB, each step beside the bare work under it. Both
// arms of a pair run in the same iteration, alternating which goes first; times in milliseconds.
// About ten seconds with `build-bench/bin/bench_tools_registry`.
//   - parse: `Index::parse` (decoding into the records and every validation rule) of a document
//     of 90 tools with 10 versions of 2 downloads each, beside the JSON reader that parse
//     decodes from (`read_keeping_duplicates`) reading the same text into a plain value. Goal
//     "ratio_p50" at most 3;
//   - verify: `signature::verify` of a prehashed ("ED") minisign signature of the same text, key
//     and signature given as their minisign texts, beside libsodium alone over the same bytes: the
//     BLAKE2b-512 digest and one Ed25519 check of it. Goal "ratio_p50" at most 1.2.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/tools/registry.h"
#include "desktop/tools/signature.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/base64.h"

namespace {

constexpr int kTools = 90;
constexpr int kVersions = 10;

std::string hex64(int seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 64; ++i) out[static_cast<std::size_t>(i)] = kDigits[(seed * 31 + i * 7) % 16];
  return out;
}

// A document that validates: kTools tools, each with kVersions versions of two downloads.
std::string large_registry() {
  std::string out = R"({"schema": 1, "serial": 42, "generated": "2026-10-16T00:00:00Z", )"
                    R"("expires": "2027-04-16T00:00:00Z", "tools": {)";
  for (int t = 0; t < kTools; ++t) {
    const std::string id = "tool-" + std::to_string(1000 + t);
    if (t > 0) out += ", ";
    out += "\"" + id + "\": {\"name\": \"" + id + "\", \"summary\": \"A command-line program for benchmarks.\", " +
           "\"homepage\": \"https://example.org/" + id + "\", \"tier\": 1, \"programs\": [\"" + id + "\", \"" + id +
           "-helper\"], \"versions\": {";
    for (int v = 0; v < kVersions; ++v) {
      const std::string version = "1." + std::to_string(v) + ".0";
      const std::string base = "https://example.org/" + id + "/releases/download/" + version + "/";
      if (v > 0) out += ", ";
      out += "\"" + version + "\": {\"licence\": {\"spdx\": \"MIT OR Apache-2.0\", \"text\": \"https://example.org/" +
             id + "/blob/" + version + "/LICENSE\", \"summary\": \"Use, change and share it freely.\"}, " +
             "\"source\": {\"url\": \"https://example.org/" + id + "/tree/" + version + "\"}, " +
             "\"builder\": \"the project's maintainers, official release\", \"checksums\": \"" + base +
             "SHA256SUMS\", \"artifacts\": {";
      const char* arches[] = {"linux-arm64", "linux-x64"};
      for (int a = 0; a < 2; ++a) {
        if (a > 0) out += ", ";
        const std::string folder = id + "-" + version + "-" + arches[a];
        out += std::string("\"") + arches[a] + "\": {\"url\": \"" + base + folder + ".tar.gz\", \"sha256\": \"" +
               hex64(t * 100 + v * 2 + a) + "\", \"size\": " + std::to_string(1000000 + t * 1000 + v) +
               ", \"format\": \"tar.gz\", \"files\": {\"" + id + "\": {\"path\": \"" + folder + "/" + id + "\"}, \"" +
               id + "-helper\": {\"path\": \"" + folder + "/" + id + "-helper\"}}}";
      }
      out += "}}";
    }
    out += "}}";
  }
  out += "}}";
  return out;
}

const std::string& document() {
  static const std::string text = large_registry();
  return text;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A key pair and a prehashed minisign signature of the document, made with libsodium as minisign
// makes them, and the raw parts the bare arm checks.
struct Signed {
  std::string public_key_text;
  std::string signature_text;
  std::string public_key;  // 32 bytes
  std::string signature;   // 64 bytes, over the digest
};

Signed sign_document(std::string_view doc) {
  if (sodium_init() < 0) std::abort();
  Signed out;
  std::string secret(crypto_sign_SECRETKEYBYTES, '\0');
  out.public_key.assign(crypto_sign_PUBLICKEYBYTES, '\0');
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(out.public_key.data()),
                      reinterpret_cast<unsigned char*>(secret.data()));
  const std::string key_id = "\x01\x23\x45\x67\x89\xab\xcd\xef";
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), bytes_of(doc), doc.size(),
                     nullptr, 0);
  out.signature.assign(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(out.signature.data()), nullptr, bytes_of(digest),
                       digest.size(), bytes_of(secret));
  const std::string comment = "timestamp:1790000000\tfile:tools.json\thashed";
  const std::string global_message = out.signature + comment;
  std::string global(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr, bytes_of(global_message),
                       global_message.size(), bytes_of(secret));
  out.public_key_text = "untrusted comment: minisign public key EFCDAB8967452301\n" +
                        orvex_text::base64_encode("Ed" + key_id + out.public_key) + "\n";
  out.signature_text = "untrusted comment: signature from minisign secret key\n" +
                       orvex_text::base64_encode("ED" + key_id + out.signature) + "\ntrusted comment: " + comment +
                       "\n" + orvex_text::base64_encode(global) + "\n";
  return out;
}

template <class Ours, class Peer>
void paired(benchmark::State& state, std::string_view peer_prefix, Ours ours_arm, Peer peer_arm) {
  for (int i = 0; i < 3; ++i) {
    ours_arm();
    peer_arm();
  }
  std::vector<double> ours;
  std::vector<double> peer;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(ours_first, ours, ours_arm, peer, peer_arm);
  }
  orvex_bench::report_pair_ms(state, ours, peer_prefix, peer);
  state.counters["document_MiB"] = static_cast<double>(document().size()) / (1 << 20);
}

void BM_ParseAndValidateBesideTheJsonReader(benchmark::State& state) {
  const std::string& text = document();
  if (auto check = orvex_tools::registry::Index::parse(text); !check) {
    orvex_bench::fail(state, check.error().message.c_str());
    return;
  }
  paired(
      state, "reader_",
      [&] {
        auto index = orvex_tools::registry::Index::parse(text);
        if (!index) std::abort();
        benchmark::DoNotOptimize(index->tools.size());
      },
      [&] {
        auto value = orvex_json::read_keeping_duplicates(text);
        if (!value) std::abort();
        benchmark::DoNotOptimize(value->is_object());
      });
}
BENCHMARK(BM_ParseAndValidateBesideTheJsonReader)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VerifyPrehashedBesideLibsodium(benchmark::State& state) {
  const std::string& text = document();
  const Signed made = sign_document(text);
  if (auto check = orvex_tools::signature::verify(text, made.signature_text, made.public_key_text); !check) {
    orvex_bench::fail(state, check.error().message.c_str());
    return;
  }
  paired(
      state, "sodium_",
      [&] {
        if (!orvex_tools::signature::verify(text, made.signature_text, made.public_key_text)) std::abort();
      },
      [&] {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes_of(text), text.size(), nullptr, 0);
        if (crypto_sign_verify_detached(bytes_of(made.signature), digest, sizeof digest,
                                        bytes_of(made.public_key)) != 0)
          std::abort();
      });
}
BENCHMARK(BM_VerifyPrehashedBesideLibsodium)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
