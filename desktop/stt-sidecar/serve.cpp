#include "desktop/stt-sidecar/serve.h"

#include <utility>

#include "desktop/shared/text/speech/chars.h"
#include "desktop/stt-sidecar/frames.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_stt_sidecar::serve {
namespace {

namespace chars = orvex_desktop_text::speech::chars;

bool is_cut_mark(char32_t c) {
  return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?' || c == U'\u2014';
}

}  // namespace

std::vector<std::string> pieces(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  const std::vector<chars::Char> cs = chars::decode(trimmed);
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    current.append(trimmed.substr(cs[i].at, cs[i].len));
    const bool boundary = i + 1 == cs.size() || chars::is_white(cs[i + 1].c);
    if (!boundary) continue;
    const std::size_t held = chars::count(orvex_text::trim(current));
    const bool cut = is_cut_mark(cs[i].c) ? held >= (out.empty() ? 12U : 48U) || held >= 160 : held >= 160;
    if (!cut) continue;
    out.emplace_back(orvex_text::trim(current));
    current.clear();
  }
  if (const std::string_view rest = orvex_text::trim(current); !rest.empty()) out.emplace_back(rest);
  return out;
}

std::expected<void, std::string> serve(int in, int out, Engines& engines,
                                       const std::function<void(std::string_view)>& log) {
  for (;;) {
    auto request = frames::read_request(in);
    if (!request) return std::unexpected(request.error());
    if (!*request) return {};
    const std::uint8_t kind = (*request)->kind;
    const std::string& payload = (*request)->payload;
    std::expected<void, std::string> written;
    if (kind == static_cast<std::uint8_t>(frames::Kind::speech_to_text)) {
      std::string transcript;
      if (!engines.listens()) {
        log("[speech-sidecar] STT request but this is the " + std::string(engines.role()) + " process");
      } else if (auto text = engines.transcribe(frames::samples(payload))) {
        transcript = std::move(*text);
      } else {
        log("[speech-sidecar] transcription failed: " + text.error());
      }
      written = frames::write_frame(out, transcript);
    } else if (kind == static_cast<std::uint8_t>(frames::Kind::text_to_speech)) {
      if (auto loaded = engines.ready_to_speak(); !loaded) {
        log("[speech-sidecar] Kokoro load failed: " + loaded.error());
      } else {
        for (const std::string& piece : pieces(orvex_json::lossy_utf8(payload))) {
          auto samples = engines.synth(piece);
          if (!samples) {
            log("[speech-sidecar] synthesis failed: " + samples.error());
            continue;
          }
          if (samples->empty()) continue;
          written = frames::write_frame(out, frames::sample_bytes(*samples));
          if (!written) return std::unexpected(written.error());
        }
      }
      written = frames::write_frame(out, "");
    } else if (kind == static_cast<std::uint8_t>(frames::Kind::probe)) {
      written = frames::write_frame(out, frames::kStreaming);
    } else {
      log("[speech-sidecar] unknown request kind " + std::to_string(kind));
      written = frames::write_frame(out, "");
    }
    if (!written) return std::unexpected(written.error());
  }
}

}  // namespace orvex_stt_sidecar::serve
