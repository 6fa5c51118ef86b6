// Redacting 100 KB of mixed text with every detecting category selected: what public mode costs
// each time a long text is shown.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/text/privacy.h"

namespace {

using namespace orvex_desktop_text::privacy;

std::string mixed_text(std::size_t bytes) {
  constexpr std::array<std::string_view, 12> kLines{
      "Meeting notes: we agreed to ship the release on 2024-03-18 after the review.\n",
      "Write to ann.lee@example.com or call +1 (555) 123-4567 before Friday.\n",
      "The build on https://ci.example.com/job/42 failed; logs at http://10.0.0.12:8080/logs.\n",
      "export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwx1234 # rotate monthly\n",
      "Invoice total $12,480.00 due to DE89 3704 0044 0532 0130 00 by 15.04.2024.\n",
      "Card on file 4111 1111 1111 1111, customer ref 1234567890123456.\n",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dGVzdHNpZ25hdHVyZQ\n",
      "Grüße aus Zürich — die Präsentation liegt unter www.example.org/slides, Seite 12.\n",
      "config = {\"password\": \"hunter2 and more\", \"retries\": 3, \"timeout\": 30}\n",
      "Budget: 5k EUR for travel, 2.5m USD for hiring; see the plan in the shared folder.\n",
      "The quick brown fox jumps over the lazy dog while the team reviews pull request 1182.\n",
      "Token ghp_abcdefghijklmnopqrstuvwxyz0123 was revoked at 14:32 by the on-call engineer.\n",
  };
  std::string text;
  text.reserve(bytes + 128);
  for (std::size_t i = 0; text.size() < bytes; ++i) text.append(kLines[i % kLines.size()]);
  text.resize(bytes);
  return text;
}

void BM_Redact100KBMixed(benchmark::State& state) {
  const std::string text = mixed_text(100 * 1024);
  const std::vector<Category> categories{Category::Secrets, Category::Emails,    Category::Phones,
                                         Category::Urls,    Category::Financial, Category::AccountIds};
  const auto strictness = state.range(0) == 0 ? Strictness::Standard : Strictness::Strict;
  for (auto _ : state) {
    std::string out = redact_text(text, strictness, categories);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(strictness == Strictness::Standard ? "standard" : "strict");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Redact100KBMixed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
