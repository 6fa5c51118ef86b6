// The files the speech sidecar reads from its model folders and what it reads from espeak-ng, over
// any bytes: the Kokoro phoneme table, the Parakeet vocabulary, a voice pack, the IPA mapping and
// the letter-to-sound fallback. Nothing crashes or trips a sanitizer; a read either gives its
// value or says why not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/stt-sidecar/g2p.h"
#include "desktop/stt-sidecar/guess.h"
#include "desktop/stt-sidecar/kokoro.h"
#include "desktop/stt-sidecar/model_repository.h"
#include "desktop/stt-sidecar/parakeet.h"

namespace sidecar = orvex_stt_sidecar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto table = sidecar::kokoro::phoneme_table(text);
      if (!table && table.error().empty()) std::abort();
      break;
    }
    case 1: {
      auto vocabulary = sidecar::parakeet::read_vocabulary(text);
      if (vocabulary) {
        if (vocabulary->pieces.size() != static_cast<std::size_t>(vocabulary->blank) + 1) std::abort();
        const std::int32_t tokens[] = {0, vocabulary->blank, -1, vocabulary->blank - 1};
        (void)sidecar::parakeet::text_of(tokens, *vocabulary);
      } else if (vocabulary.error().message.empty()) {
        std::abort();
      }
      break;
    }
    case 2: {
      auto pack = sidecar::model_repository::pack_floats(text, "pack.bin");
      if (pack ? pack->size() * 4 != text.size() : text.size() % 4 == 0 && !text.empty()) std::abort();
      break;
    }
    case 3:
      (void)sidecar::g2p::map_ipa(text);
      break;
    default:
      (void)sidecar::guess::guess(text, [](std::string_view word) -> std::optional<std::string> {
        if (word.size() % 3 == 0) return std::string(word);
        return std::nullopt;
      });
      break;
  }
  return 0;
}
