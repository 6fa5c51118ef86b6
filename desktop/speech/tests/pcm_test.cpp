// The audio conversions and the probe as tables: resampling and narrowing, the streaming
// resampler across pushes, the silence cap's run, the probe's counts and line, and the two
// variables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/pcm.h"
#include "desktop/speech/probe.h"

namespace orvex_speech {
namespace {

std::vector<std::int16_t> samples_of(const std::string& pcm) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < pcm.size() / 2; ++i) out.push_back(pcm::pcm16_at(pcm, i));
  return out;
}
std::string pcm_of(std::initializer_list<std::int16_t> samples) {
  std::string out;
  for (auto s : samples) pcm::append_pcm16(out, s);
  return out;
}

TEST(PcmTest, AsPcm16ResamplesAndNarrows) {
  const std::vector<float> six{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  // 48 kHz to 16 kHz: two samples, from input positions 0 and 3.
  EXPECT_EQ(samples_of(pcm::as_pcm16(six, 16000, 48000.0f)), (std::vector<std::int16_t>{0, pcm::narrow_sample(0.3f)}));
  EXPECT_EQ(pcm::as_pcm16({}, 16000, 48000.0f), "");
  EXPECT_EQ(pcm::as_pcm16(six, 16000, 0.0f), "");
  const std::vector<float> loud{1.2f, -1.2f, 0.5f};
  EXPECT_EQ(samples_of(pcm::as_pcm16(loud, 16000, 16000.0f)), (std::vector<std::int16_t>{32767, -32767, 16383}));
}

// However the bytes are cut, the streamed samples are the interpolation at every multiple of the
// step, up to a copy of the last input sample.
TEST(PcmTest, TheResamplerGivesTheSameSamplesHoweverTheBytesAreCut) {
  std::string bytes;
  std::vector<float> in;
  for (int i = 0; i < 301; ++i) {
    const auto v = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    pcm::append_pcm16(bytes, v);
    in.push_back(pcm::widen_sample(v));
  }
  in.push_back(in.back());
  for (const double step : {0.5, 0.75, 1.5}) {
    std::vector<float> expected;
    for (int j = 0; j * step < static_cast<double>(in.size() - 1); ++j) {
      const double p = j * step;
      const auto k = static_cast<std::size_t>(p);
      expected.push_back(in[k] + (in[k + 1] - in[k]) * static_cast<float>(p - static_cast<double>(k)));
    }
    for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{4}, bytes.size()}) {
      pcm::Resampler r(step);
      std::vector<float> got;
      for (std::size_t at = 0; at < bytes.size(); at += cut) {
        const auto part = r.push(std::string_view(bytes).substr(at, cut));
        got.insert(got.end(), part.begin(), part.end());
      }
      const auto last = r.finish();
      got.insert(got.end(), last.begin(), last.end());
      EXPECT_EQ(got, expected) << "step " << step << ", cut " << cut;
    }
  }
}

TEST(PcmTest, TheResamplerStreamsAcrossPushes) {
  pcm::Resampler r(0.5);
  const std::vector<float> first = r.push(pcm_of({0, 16383}));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], 0.0f);
  EXPECT_NEAR(first[1], 0.25f, 1e-4);
  const std::vector<float> last = r.finish();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_NEAR(last[0], 0.5f, 1e-4);
  EXPECT_NEAR(last[1], 0.5f, 1e-4);
  EXPECT_TRUE(r.finish().empty()) << "finish leaves it empty";

  // One byte alone makes nothing; the next completes the sample.
  const std::string two = pcm_of({16383, 16383});
  EXPECT_TRUE(r.push(two.substr(0, 1)).empty());
  EXPECT_TRUE(r.push(two.substr(1, 1)).empty()) << "one sample cannot be interpolated yet";
  EXPECT_EQ(r.push(two.substr(2)).size(), 2u);
}

TEST(PcmTest, SilenceIsCappedAndTheRunCarriesOver) {
  pcm::SilenceCap cap;
  const std::vector<float> quiet(3000, 0.001f);
  EXPECT_EQ(cap.feed(quiet).size(), 2880u);
  EXPECT_TRUE(cap.feed(std::vector<float>{0.001f}).empty()) << "the run goes on across calls";
  const std::vector<float> loud{0.01f, 0.001f};
  EXPECT_EQ(cap.feed(loud), loud) << "a loud sample resets the run";
}

TEST(ProbeTest, DiscontinuitiesCountOnlyAfterTheProvider) {
  const std::vector<float> block{0.5f, -0.5f};
  struct Case {
    probe::Kind kind;
    const char* tail;
  } cases[] = {{probe::Kind::provider, ", 0 discontinuities"}, {probe::Kind::queued, ", 1 discontinuity"},
               {probe::Kind::decoded, ", 1 discontinuity"}};
  for (const Case& c : cases) {
    probe::Probe p(c.kind, 48000.0f);
    p.feed(block);
    p.feed({});  // an empty block is no block
    EXPECT_TRUE(p.line().ends_with(c.tail)) << p.line();
    EXPECT_TRUE(p.line().starts_with(std::string(probe::kind_name(c.kind)) + " 48000Hz 0ms in 1 block(s)")) << p.line();
  }
}

TEST(ProbeTest, TheLineSumsUpTheStream) {
  probe::Probe p(probe::Kind::provider, 24000.0f);
  for (int b = 0; b < 10; ++b) p.feed(std::vector<float>(2400, b % 2 ? 0.5f : -0.5f));
  EXPECT_EQ(p.line(),
            "provider 24000Hz 1000ms in 10 block(s) \u2014 peak 0.500, rms 0.5000, dc +0.00000, clipped 0, "
            "max step 1.000 (2.00x peak), 0 discontinuities");
  probe::Probe pcm16(probe::Kind::decoded, 0.0f);
  pcm16.feed_pcm16(pcm_of({32767, 0}) + "x");  // the odd byte is ignored
  EXPECT_EQ(pcm16.line(),
            "decoded 0Hz 0ms in 1 block(s) \u2014 peak 1.000, rms 0.7071, dc +0.50000, clipped 1, "
            "max step 1.000 (1.00x peak), 0 discontinuities");
}

TEST(ProbeTest, TheVariables) {
  struct Wanted {
    std::optional<std::string_view> value;
    bool on;
  } wanted[] = {{std::nullopt, false}, {"", false},      {"  ", false},    {" Off ", false}, {"0", false},
                {"NO", false},         {"false", false}, {"\xff", false},  {"yes", true},    {"2", true}};
  for (const Wanted& w : wanted) EXPECT_EQ(probe::Probe::wanted(w.value), w.on) << w.value.value_or("(unset)");

  struct Limit {
    std::optional<std::string_view> value;
    std::uint64_t bytes;
  } limits[] = {{std::nullopt, 67108864},
                {"+16", 16777216},
                {" 16 ", 16777216},
                {"0", 0},
                {"-1", 67108864},
                {"16MB", 67108864},
                {"", 67108864},
                {"17592186044415", 17592186044415ull << 20},
                {"17592186044416", UINT64_MAX}};
  for (const Limit& l : limits) EXPECT_EQ(probe::dump_limit(l.value), l.bytes) << l.value.value_or("(unset)");
}

}  // namespace
}  // namespace orvex_speech
