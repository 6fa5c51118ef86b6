#include "desktop/stt-sidecar/sidecar.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "desktop/stt-sidecar/kokoro.h"
#include "desktop/stt-sidecar/listen.h"
#include "desktop/stt-sidecar/model_repository.h"
#include "desktop/stt-sidecar/parakeet.h"
#include "desktop/stt-sidecar/qos.h"
#include "desktop/stt-sidecar/serve.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/quote.h"

namespace orvex_stt_sidecar {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSelftestText = "This is a self test.";
constexpr std::string_view kVoicesText = "This is how I sound.";

void to_standard_output(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  (void)orvex_fs::write_all(STDOUT_FILENO, whole);
}

int fatal(const Error& error) {
  const std::string text = error.fatal();
  (void)orvex_fs::write_all(STDERR_FILENO, text);
  return 1;
}

std::string tts_voice() { return std::string(orvex_fs::env_text("ORVEX_TTS_VOICE").value_or(kokoro::kDefaultVoice)); }

kokoro::Parts speaking_parts() {
  kokoro::Parts parts;
  parts.model = kokoro::onnx_model();
  return parts;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The models of a serving process behind the request loop.
class Engines final : public serve::Engines {
 public:
  Engines(std::string role, std::unique_ptr<parakeet::Model> listening)
      : role_(std::move(role)), listening_(std::move(listening)) {}

  std::string_view role() const override { return role_; }
  bool listens() const override { return listening_ != nullptr; }

  std::expected<std::string, std::string> transcribe(std::span<const float> samples) override {
    auto text = listening_->transcribe(samples);
    if (!text) return std::unexpected(text.error().chain());
    return std::move(*text);
  }

  std::expected<void, std::string> ready_to_speak() override {
    if (speaking_) return {};
    auto loaded = kokoro::Kokoro::load(tts_dir(), tts_voice(), speaking_parts());
    if (!loaded) return std::unexpected(loaded.error().chain());
    speaking_ = std::move(*loaded);
    return {};
  }

  std::expected<std::vector<float>, std::string> synth(std::string_view piece) override {
    auto samples = speaking_->synth(piece);
    if (!samples) return std::unexpected(samples.error().chain());
    return std::move(*samples);
  }

 private:
  std::string role_;
  std::unique_ptr<parakeet::Model> listening_;
  std::unique_ptr<kokoro::Kokoro> speaking_;
};

int serve_requests(std::span<const std::string> args) {
  qos::OFFLINE.store(false);
  qos::set_class(qos::Class::UserInitiated, to_standard_error);
  const std::string role(orvex_fs::env_text("ORVEX_ROLE").value_or("both"));
  std::unique_ptr<parakeet::Model> listening;
  if (role != "tts") {
    const bool positional = !args.empty() && (args[0].size() < 2 || !args[0].starts_with("--"));
    const fs::path folder = positional ? fs::path(args[0]) : stt_dir();
    if (auto checked = check_model(folder); !checked) return fatal(checked.error());
    to_standard_error("[speech-sidecar] loading Parakeet from " + folder.string());
    auto loaded = parakeet::Model::load(folder, qos::parakeet_config());
    if (!loaded) return fatal(loaded.error());
    listening = std::move(*loaded);
  }
  to_standard_error("[speech-sidecar] ready (" + role + ")");
  Engines engines(role, std::move(listening));
  if (auto served = serve::serve(STDIN_FILENO, STDOUT_FILENO, engines, to_standard_error); !served) {
    return fatal(Error{served.error()});
  }
  return 0;
}

int selftest() {
  bool failed = false;
  const fs::path folder = stt_dir();
  to_standard_output("[selftest] STT model dir: " + folder.string());
  {
    const auto start = std::chrono::steady_clock::now();
    auto checked = check_model(folder);
    std::expected<std::unique_ptr<parakeet::Model>, Error> model =
        checked ? parakeet::Model::load(folder, orvex_onnx::SessionConfig{.runtime_thread_counts = true})
                : std::unexpected(checked.error());
    const double load = seconds_since(start);
    const auto heard_at = std::chrono::steady_clock::now();
    std::expected<std::string, Error> heard =
        model ? (*model)->transcribe(std::vector<float>(16'000, 0.0F)) : std::unexpected(model.error());
    if (heard) {
      to_standard_output(fmt::format("[selftest] STT OK — load {:.2f}s, transcribe {}ms, silence -> {}", load,
                                     millis_since(heard_at), orvex_json::quoted(*heard)));
    } else {
      to_standard_output("[selftest] STT FAILED: " + heard.error().chain());
      failed = true;
    }
  }
  to_standard_output("[selftest] TTS (Kokoro)…");
  {
    const auto start = std::chrono::steady_clock::now();
    auto engine = kokoro::Kokoro::load(tts_dir(), tts_voice(), speaking_parts());
    const double load = seconds_since(start);
    const auto synth_at = std::chrono::steady_clock::now();
    std::expected<std::vector<float>, Error> samples =
        engine ? (*engine)->synth(kSelftestText) : std::unexpected(engine.error());
    if (samples) {
      to_standard_output(fmt::format("[selftest] TTS OK — load {:.2f}s, synth {}ms, {} samples ({:.1f}s audio) as {}",
                                     load, millis_since(synth_at), samples->size(),
                                     static_cast<double>(samples->size()) / kokoro::kSampleRate, (*engine)->voice()));
    } else {
      to_standard_output("[selftest] TTS FAILED (is the Kokoro model downloaded?): " + samples.error().chain());
      failed = true;
    }
  }
  if (failed) return fatal(Error{"selftest had failures (see above)"});
  to_standard_output("[selftest] ALL OK");
  return 0;
}

int list_voices() {
  const fs::path folder = tts_dir();
  auto voices = model_repository::ModelRepository(folder).installed_voices();
  if (!voices) return fatal(voices.error());
  if (voices->empty()) return fatal(Error{"no voices installed in " + folder.string()});
  auto engine = kokoro::Kokoro::load(folder, voices->front(), speaking_parts());
  if (!engine) return fatal(engine.error());
  to_standard_output(fmt::format("{:<14} {:>9} {:>8}", "voice", "seconds", "peak"));
  for (const std::string& voice : *voices) {
    if (auto selected = (*engine)->select_voice(voice); !selected) return fatal(selected.error());
    auto samples = (*engine)->synth(kVoicesText);
    if (!samples) return fatal(samples.error());
    float peak = 0;
    for (const float sample : *samples) peak = std::max(peak, std::fabs(sample));
    to_standard_output(fmt::format("{:<14} {:>9.2f} {:>8.4f}", voice,
                                   static_cast<double>(samples->size()) / kokoro::kSampleRate, peak));
  }
  return 0;
}

int corpus_run(std::span<const std::string> after) {
  qos::OFFLINE.store(true);
  qos::set_class(qos::Class::Utility, to_standard_error);
  if (auto ran = listen::run(after, tts_dir(), speaking_parts(), to_standard_output); !ran) return fatal(ran.error());
  return 0;
}

}  // namespace

fs::path tts_dir() {
  if (auto set = orvex_fs::env_text("ORVEX_TTS_MODEL")) return fs::path(*set);
  return orvex_fs::per_user_folder() / "models" / "kokoro";
}

fs::path stt_dir() {
  if (auto set = orvex_fs::env_text("ORVEX_STT_MODEL")) return fs::path(*set);
  return orvex_fs::per_user_folder() / "models" / "parakeet-tdt-0.6b-v3";
}

std::expected<void, Error> check_model(const fs::path& folder) {
  const model_repository::ModelRepository repository(folder);
  std::vector<std::string> missing;
  for (const std::string_view file : {"vocab.txt", "encoder-model.onnx", "decoder_joint-model.onnx"}) {
    if (!repository.has(file)) missing.emplace_back(file);
  }
  if (missing.empty()) return {};
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return std::unexpected(Error{fmt::format(
      "the Parakeet model is not installed in {} ({} file(s) missing: {}). Download it from Settings ▸ Voice ▸ Listening.",
      folder.string(), missing.size(), names)});
}

int run(std::span<const std::string> args) {
  const auto has = [&](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
  if (has("--selftest")) return selftest();
  if (has("--voices")) return list_voices();
  if (const auto listen_at = std::ranges::find(args, std::string_view("--listen")); listen_at != args.end()) {
    return corpus_run(std::span<const std::string>(listen_at + 1, args.end()));
  }
  return serve_requests(args);
}

}  // namespace orvex_stt_sidecar
