#include "desktop/stt-sidecar/model_repository.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"

namespace orvex_stt_sidecar::model_repository {
namespace {

namespace fs = std::filesystem;

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<std::vector<float>, Error> pack_floats(std::string_view bytes, const fs::path& path) {
  if (bytes.empty() || bytes.size() % 4 != 0) {
    return std::unexpected(
        Error{"the voice pack " + path.string() + " is malformed (" + std::to_string(bytes.size()) + " bytes)"});
  }
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), bytes.size());
  return floats;
}

bool ModelRepository::has(std::string_view file) const { return metadata_readable(path_of(file)); }

std::expected<std::string, Error> ModelRepository::phoneme_table() const {
  const fs::path path = path_of("vocab.json");
  auto text = orvex_fs::read_file(path);
  if (!text) return std::unexpected(Error{"read " + path.string(), {text.error().message()}});
  return std::move(*text);
}

fs::path ModelRepository::voice_path(std::string_view name) const {
  return folder_ / "voices" / (std::string(name) + ".bin");
}

bool ModelRepository::has_voice(std::string_view name) const { return metadata_readable(voice_path(name)); }

std::expected<std::vector<float>, Error> ModelRepository::voice_pack(std::string_view name) const {
  const fs::path path = voice_path(name);
  auto bytes = orvex_fs::read_file(path);
  if (!bytes) return std::unexpected(Error{"read the voice pack " + path.string(), {bytes.error().message()}});
  return pack_floats(*bytes, path);
}

std::expected<std::vector<std::string>, Error> ModelRepository::installed_voices() const {
  const fs::path folder = folder_ / "voices";
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::unexpected(Error{"no voices installed in " + folder.string(), {error.message()}});
  std::vector<std::string> names;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path name = entries->path().filename();
    if (name.extension() != ".bin") continue;
    std::string stem = name.stem().string();
    if (!orvex_json::valid_utf8(stem)) continue;
    names.push_back(std::move(stem));
  }
  std::ranges::sort(names);
  return names;
}

std::optional<normalise::Overrides> ModelRepository::pronunciation_overrides() const {
  const fs::path path = folder_ / ".." / "pronunciations.json";
  auto text = orvex_fs::read_file(path);
  if (!text) return std::nullopt;
  return normalise::Overrides{path.string(), std::move(*text)};
}

}  // namespace orvex_stt_sidecar::model_repository
