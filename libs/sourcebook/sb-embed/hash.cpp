#include "libs/sourcebook/sb-embed/hash.h"

#include <unicode/uchar.h>

#include <cmath>

#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/sourcebook/sb-domain/text.h"

namespace sb_embed::hash {
namespace {

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const std::uint32_t mask = U_GET_GC_MASK(cp);
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

Vector HashEmbedder::embed_one(std::string_view text) const {
  Vector vector(dimension_, 0.0f);
  const std::string lowered = orvex_text::lower(text);
  sb_domain::text::for_each_run(lowered, is_word_char, [&](std::string_view word, std::size_t) {
    const auto digest = orvex_hash::sha256_bytes(word);
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < 8; ++i) number = (number << 8) | digest[i];
    vector[number % dimension_] += 1.0f;
  });
  double squares = 0;
  for (float f : vector) squares += static_cast<double>(f) * f;
  if (squares > 0) {
    const auto length = static_cast<float>(std::sqrt(squares));
    for (float& f : vector) f /= length;
  }
  return vector;
}

std::expected<std::vector<Vector>, EmbedError> HashEmbedder::embed(std::span<const std::string> texts) const {
  std::vector<Vector> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(embed_one(text));
  return out;
}

}  // namespace sb_embed::hash
