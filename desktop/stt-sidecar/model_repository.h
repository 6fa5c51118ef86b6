// The layout of the Kokoro model folder: `model_q8f16.onnx`, the phoneme table `vocab.json`, the
// voice packs `voices/{voice}.bin` (raw little-endian floats, groups of 256 being style vectors),
// and the person's `pronunciations.json` in the parent folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/stt-sidecar/diagnostics.h"
#include "desktop/stt-sidecar/normalise.h"

namespace orvex_stt_sidecar::model_repository {

// The floats of a voice pack's bytes (read from `path`): "the voice pack {path} is malformed ({n}
// bytes)" for a length of 0 or not a multiple of 4.
std::expected<std::vector<float>, Error> pack_floats(std::string_view bytes, const std::filesystem::path& path);

class ModelRepository {
 public:
  explicit ModelRepository(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path path_of(std::string_view file) const { return folder_ / file; }

  // Whether the file's metadata can be read.
  bool has(std::string_view file) const;
  // The text of `vocab.json`, or "read {path}" with the file system's error as cause.
  std::expected<std::string, Error> phoneme_table() const;
  bool has_voice(std::string_view name) const;
  // The floats of `voices/{name}.bin`; "read the voice pack {path}" (cause: the file system's
  // error), or "the voice pack {path} is malformed ({n} bytes)" for a length of 0 or not a
  // multiple of 4.
  std::expected<std::vector<float>, Error> voice_pack(std::string_view name) const;
  // The voice names, ascending by bytes: entries of `voices` whose extension is exactly "bin"
  // (a folder too: names alone decide); "no voices installed in {folder}/voices" when it cannot
  // be listed.
  std::expected<std::vector<std::string>, Error> installed_voices() const;
  // `../pronunciations.json`, or none when it cannot be read.
  std::optional<normalise::Overrides> pronunciation_overrides() const;

 private:
  std::filesystem::path voice_path(std::string_view name) const;

  std::filesystem::path folder_;
};

}  // namespace orvex_stt_sidecar::model_repository
