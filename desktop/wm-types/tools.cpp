#include "desktop/wm-types/tools.h"

#include <charconv>

#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/json/utf8.h"

namespace orvex_wm_types::manifest {
namespace {

std::optional<std::uint64_t> read_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Version> parse_semver(std::string_view text) {
  text = text.substr(0, text.find_first_of("-+"));
  text = orvex_text::trim(text);
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = read_digits(text.substr(0, dot));
    if (!n) return std::nullopt;
    parts[i] = *n;
    text.remove_prefix(i < 2 ? dot + 1 : text.size());
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace orvex_wm_types::manifest

namespace orvex_wm_types::manifest::tools {
namespace {

constexpr std::uint64_t kMax = UINT64_MAX;

// The least version above every version whose first `parts` numbers are those of v: the last of
// those parts grows by one and the parts after it become 0, carrying into the part before when a
// part is at its maximum. None when no version is above them all.
std::optional<Version> next_up(Version v, int parts) {
  std::uint64_t* n[3] = {&std::get<0>(v), &std::get<1>(v), &std::get<2>(v)};
  for (int i = parts - 1; i >= 0; --i) {
    if (*n[i] != kMax) {
      ++*n[i];
      for (int j = i + 1; j < 3; ++j) *n[j] = 0;
      return v;
    }
  }
  return std::nullopt;
}

// Adds the bounds of one comparator; false when the word is not one.
bool comparator(std::string_view word, std::vector<Bound>& out) {
  if (word == "*") return true;
  std::string_view op;
  if (word.starts_with(">=") || word.starts_with("<=")) {
    op = word.substr(0, 2);
  } else if (!word.empty() && std::string_view("<=>^~").find(word[0]) != std::string_view::npos) {
    op = word.substr(0, 1);
  }
  std::string_view rest = word.substr(op.size());
  // One to three numbers separated by dots. A wildcard part after the first ends the version and
  // what follows it is not read, so "1.2.3.x" is "1.2.3" and "1.x.5.6" is "1"; a fourth number
  // is refused.
  std::uint64_t v[3] = {0, 0, 0};
  int n = 0;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (n > 0 && (part == "x" || part == "X" || part == "*")) break;  // a wildcard ends the version
    if (n == 3) return false;
    auto num = read_digits(part);
    if (!num) return false;
    v[n++] = *num;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const Version given{v[0], v[1], v[2]};
  using R = Bound::Relation;
  auto add = [&](R r, const Version& at) { out.push_back({r, at}); };
  // Below the versions the first `parts` numbers name; past the largest version there is no bound.
  auto below_next = [&](int parts) {
    if (auto next = next_up(given, parts)) add(R::Below, *next);
  };
  // Above the versions the first `parts` numbers name; past the largest version nothing is.
  auto from_next = [&](int parts) {
    if (auto next = next_up(given, parts)) {
      add(R::AtLeast, *next);
    } else {
      add(R::Above, {kMax, kMax, kMax});
    }
  };
  if (op.empty() || op == "=") {
    add(R::AtLeast, given);
    below_next(n);
  } else if (op == ">=") {
    add(R::AtLeast, given);
  } else if (op == ">") {
    if (n == 3) {
      add(R::Above, given);
    } else {
      from_next(n);
    }
  } else if (op == "<") {
    add(R::Below, given);
  } else if (op == "<=") {
    if (n == 3) {
      add(R::AtMost, given);
    } else {
      below_next(n);
    }
  } else if (op == "~") {
    add(R::AtLeast, given);
    below_next(n == 1 ? 1 : 2);
  } else if (op == "^") {
    add(R::AtLeast, given);
    if (v[0] > 0 || n == 1) {
      below_next(1);
    } else if (n == 2 || v[1] > 0) {
      below_next(2);
    } else {
      below_next(3);
    }
  }
  return true;
}

constexpr BuiltinTool kBuiltins[] = {
    {"ffmpeg", "/usr/bin/ffmpeg", "re-encode video and audio (H.264, HEVC, VP9, AV1, AAC, Opus)"},
    {"ffprobe", "/usr/bin/ffprobe", "describe a media file's tracks, codecs and duration"},
    {"sox", "/usr/bin/sox", "convert audio between WAV, FLAC, Ogg Vorbis, MP3 and AIFF"},
    {"soxi", "/usr/bin/soxi", "describe an audio file"},
    {"convert", "/usr/bin/convert", "resize, rotate and convert images (JPEG, PNG, WebP, TIFF, a PDF page)"},
    {"soffice", "/usr/bin/soffice", "convert documents between txt, rtf, html, doc, docx and odt (--convert-to)"},
    {"pdftoppm", "/usr/bin/pdftoppm", "render PDF pages as PNG or JPEG images (thumbnails of documents)"},
    {"tesseract", "/usr/bin/tesseract", "recognise text in images (OCR)"},
};

struct Replacement {
  std::string_view id, use;
};
constexpr Replacement kDoneBySystem[] = {
    {"say", "wm.voice.speak (Orvex's own voice)"},
    {"whisper", "wm.voice.transcribe (Orvex's on-device speech recognition)"},
    {"whisper-cpp", "wm.voice.transcribe (Orvex's on-device speech recognition)"},
    {"llm", "app.ai (chat, image, video, music and embeddings)"},
    {"ollama", "app.ai (chat, image, video, music and embeddings)"},
};

}  // namespace

error::Result<VersionRange> VersionRange::parse(std::string_view text) {
  auto refuse = [&](std::string_view reason) {
    return std::unexpected(error::ApiError(error::code::invalid_args,
                                           "tool version range " + orvex_json::quoted(text) + " " + std::string(reason)));
  };
  const auto list = orvex_text::words(text);
  if (list.empty()) return refuse("is empty; use \"*\" for any version");
  VersionRange range;
  for (std::string_view w : list) {
    if (!comparator(w, range.bounds))
      return refuse("is not a list of comparators such as \">=1.7 <2\", \"^1.7\" or \"1.7.1\"");
  }
  return range;
}

bool VersionRange::matches(const Version& v) const {
  for (const Bound& b : bounds) {
    switch (b.relation) {
      case Bound::AtLeast:
        if (!(v >= b.version)) return false;
        break;
      case Bound::Above:
        if (!(v > b.version)) return false;
        break;
      case Bound::Below:
        if (!(v < b.version)) return false;
        break;
      case Bound::AtMost:
        if (!(v <= b.version)) return false;
        break;
    }
  }
  return true;
}

bool VersionRange::matches_str(std::string_view version) const {
  if (version.find_first_of("+-") != std::string_view::npos) return false;
  auto v = parse_semver(version);
  return v && matches(*v);
}

std::span<const BuiltinTool> builtins() { return kBuiltins; }

std::optional<BuiltinTool> builtin(std::string_view id) {
  for (const BuiltinTool& t : kBuiltins) {
    if (t.id == id) return t;
  }
  return std::nullopt;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id[0] == '-') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::expected<void, error::ApiError> validate(const std::map<std::string, std::string>& tools) {
  for (const auto& [id, range] : tools) {
    if (!valid_id(id))
      return std::unexpected(error::ApiError(
          error::code::invalid_args,
          "tools names " + orvex_json::quoted(id) + ", which is not a tool id (lowercase letters, digits and -)"));
    for (const Replacement& r : kDoneBySystem) {
      if (r.id == id)
        return std::unexpected(error::ApiError(error::code::invalid_args, "tools names " + orvex_json::quoted(id) +
                                                                               "; Orvex does this itself: use " +
                                                                               std::string(r.use)));
    }
    if (auto parsed = VersionRange::parse(range); !parsed) return std::unexpected(std::move(parsed.error()));
  }
  return {};
}

}  // namespace orvex_wm_types::manifest::tools
