#include "desktop/stt-sidecar/listen.h"

#include "desktop/stt-sidecar/model_repository.h"
#include "desktop/stt-sidecar/recording_repository.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/text/white_space.h"

namespace orvex_stt_sidecar::listen {

std::vector<std::string> utterances(std::string_view corpus) {
  std::vector<std::string> lines;
  while (!corpus.empty()) {
    const std::size_t end = corpus.find('\n');
    const std::string_view line = orvex_text::trim(corpus.substr(0, end));
    if (!line.empty() && !line.starts_with('#')) lines.emplace_back(line);
    corpus = end == std::string_view::npos ? std::string_view() : corpus.substr(end + 1);
  }
  return lines;
}

std::expected<void, Error> run(std::span<const std::string> args, const std::filesystem::path& tts_dir,
                               kokoro::Parts parts, const Log& out) {
  if (args.size() < 2) {
    return std::unexpected(Error{"usage: orvex-stt-sidecar --listen <corpus.txt> <out-dir> [voice…|all]"});
  }
  const std::string& corpus = args[0];
  auto text = orvex_fs::read_file(corpus);
  if (!text) return std::unexpected(Error{"could not read " + corpus, {text.error().message()}});
  const std::vector<std::string> lines = utterances(*text);
  if (lines.empty()) return std::unexpected(Error{corpus + " has no lines to say"});

  std::vector<std::string> voices(args.begin() + 2, args.end());
  if (voices.empty()) {
    voices.emplace_back(kokoro::kDefaultVoice);
  } else if (voices.size() == 1 && voices[0] == "all") {
    const model_repository::ModelRepository repository(tts_dir);
    auto installed = repository.installed_voices();
    if (!installed) return std::unexpected(installed.error());
    if (installed->empty()) {
      return std::unexpected(Error{"no voices are installed in " + (tts_dir / "voices").string() +
                                   ", so there is no voice to say the corpus with"});
    }
    voices = std::move(*installed);
  }

  auto engine = kokoro::Kokoro::load(tts_dir, voices.front(), std::move(parts));
  if (!engine) return std::unexpected(engine.error());
  auto recordings = recording_repository::RecordingRepository::create(args[1]);
  if (!recordings) return std::unexpected(recordings.error());

  for (const std::string& wanted : voices) {
    if (auto selected = (*engine)->select_voice(wanted); !selected) return std::unexpected(selected.error());
    const std::string voice = (*engine)->voice();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string spoken = (*engine)->normalise(lines[i]);
      auto phonemes = (*engine)->phonemise(spoken);
      if (!phonemes) return std::unexpected(phonemes.error());
      auto samples = (*engine)->synth(lines[i]);
      if (!samples) return std::unexpected(samples.error());
      auto written = recordings->write_wav(voice, i + 1, *samples);
      if (!written) return std::unexpected(written.error());
      if (auto row = recordings->append({voice, i + 1, samples->size(), lines[i], spoken, *phonemes}); !row) {
        return std::unexpected(row.error());
      }
    }
    out("[listen] " + std::to_string(lines.size()) + " lines as " + voice + " → " +
        recordings->voice_folder(voice).string());
  }
  out("[listen] index: " + recordings->index_path().string());
  return {};
}

}  // namespace orvex_stt_sidecar::listen
