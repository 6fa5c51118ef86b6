// The sidecar's request loop over real pipes with a scripted engine: every kind answered in
// order (an unknown kind with one empty frame, the stream still usable), speech as one frame per
// piece that yields samples and then the end frame, failures logged and answered as the protocol
// says, a listening request to a speaking-only process, and the pieces a text is spoken in.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/frames.h"
#include "desktop/stt-sidecar/serve.h"

namespace orvex_stt_sidecar::serve {
namespace {

class ScriptedEngines final : public Engines {
 public:
  std::string role_ = "both";
  bool listens_ = true;
  bool loads_ = true;
  std::vector<std::size_t> heard;  // sample counts transcribed
  std::vector<std::string> spoken;
  std::string_view role() const override { return role_; }
  bool listens() const override { return listens_; }
  std::expected<std::string, std::string> transcribe(std::span<const float> samples) override {
    heard.push_back(samples.size());
    if (samples.empty()) return std::unexpected(std::string("no samples"));
    return "heard " + std::to_string(samples.size());
  }
  std::expected<void, std::string> ready_to_speak() override {
    if (!loads_) return std::unexpected(std::string("no model"));
    return {};
  }
  std::expected<std::vector<float>, std::string> synth(std::string_view piece) override {
    spoken.emplace_back(piece);
    if (piece.starts_with("Fail")) return std::unexpected(std::string("bad piece"));
    if (piece.starts_with("Mute")) return std::vector<float>{};
    return std::vector<float>(piece.size(), 0.25F);
  }
};

struct Served {
  std::vector<std::string> frames;
  std::vector<std::string> log;
  std::expected<void, std::string> result;
};

// Serves the requests and reads back every reply frame.
Served serve_all(Engines& engines, const std::string& requests) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  Served run;
  std::thread server([&] {
    run.result = serve(in[0], out[1], engines, [&](std::string_view line) { run.log.emplace_back(line); });
    ::close(out[1]);
  });
  std::string_view rest = requests;
  while (!rest.empty()) {
    const ssize_t w = ::write(in[1], rest.data(), rest.size());
    if (w <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  ::close(in[1]);
  for (;;) {
    auto frame = frames::read_reply(out[0]);
    if (!frame) break;
    run.frames.push_back(std::move(*frame));
  }
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  return run;
}

TEST(SidecarLoop, EveryKindInOrder) {
  ScriptedEngines engines;
  const std::string ten(10, '\0');
  const std::string requests = frames::request_bytes(2, "") + frames::request_bytes(7, "abc") +
                               frames::request_bytes(0, ten) + frames::request_bytes(0, "") +
                               frames::request_bytes(1, "  Hello there, Fail this bit. Mute  ") +
                               frames::request_bytes(2, "x");
  const Served run = serve_all(engines, requests);
  ASSERT_TRUE(run.result) << run.result.error();
  const std::string hello = frames::sample_bytes(std::vector<float>(12, 0.25F));
  EXPECT_EQ(run.frames, (std::vector<std::string>{"tts-stream/1", "", "heard 2", "", hello, "", "tts-stream/1"}));
  EXPECT_EQ(engines.heard, (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ(engines.spoken, (std::vector<std::string>{"Hello there,", "Fail this bit. Mute"}));
  EXPECT_EQ(run.log, (std::vector<std::string>{"[speech-sidecar] unknown request kind 7",
                                               "[speech-sidecar] transcription failed: no samples",
                                               "[speech-sidecar] synthesis failed: bad piece"}));
}

TEST(SidecarLoop, WhatAProcessCannotDo) {
  ScriptedEngines engines;
  engines.role_ = "tts";
  engines.listens_ = false;
  engines.loads_ = false;
  const Served run = serve_all(engines, frames::request_bytes(0, std::string(8, '\0')) + frames::request_bytes(1, "Hello."));
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.frames, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(run.log, (std::vector<std::string>{"[speech-sidecar] STT request but this is the tts process",
                                               "[speech-sidecar] Kokoro load failed: no model"}));
  EXPECT_TRUE(engines.heard.empty());

  // A payload cut short is fatal; the input's end inside a header is the normal end.
  const Served cut = serve_all(engines, frames::request_bytes(1, "Hello.").substr(0, 8));
  ASSERT_FALSE(cut.result);
  EXPECT_EQ(cut.result.error(), "a request ended after 3 of its 6 bytes");
  EXPECT_TRUE(serve_all(engines, std::string("\x02\x00", 2)).result);
}

TEST(SpokenPieces, CutAfterPunctuationAtWordEnds) {
  const std::string long_word(300, 'w');
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  std::string sentence;  // 400 characters without punctuation
  for (int i = 0; i < 80; ++i) sentence += "word ";
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"Hello there, my friend.", {"Hello there,", "my friend."}},
      {"Hi. Ok.", {"Hi. Ok."}},
      {"   ", {}},
      {"Hello there, " + std::string(40, 'a') + " b. then more", {"Hello there,", std::string(40, 'a') + " b. then more"}},
      {"Hello there, " + std::string(40, 'a') + " bcdefg. then", {"Hello there,", std::string(40, 'a') + " bcdefg.", "then"}},
      {long_word + ". end", {long_word + ".", "end"}},
      {"Well — that is it.", {"Well — that is it."}},
      {"Ready now—then go.", {"Ready now—then go."}},
      {words, {words.substr(0, 164), words.substr(165, 34)}},  // 33 words make 164 characters, the first past 159
      {"Hello there — and more.", {"Hello there —", "and more."}},
      {"Hello there - and more.", {"Hello there - and more."}},
      {"Hi.", {"Hi."}},
      {sentence, {sentence.substr(0, 164), sentence.substr(165, 164), sentence.substr(330, 69)}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.text), c.pieces) << c.text;
}

}  // namespace
}  // namespace orvex_stt_sidecar::serve
