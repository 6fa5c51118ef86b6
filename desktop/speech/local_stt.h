// The on-device speech program `orvex-stt-sidecar`: where it is found. Starting it and talking to
// it come later.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex_speech::local_stt {

// What the search looks at: the program named by ORVEX_STT_SIDECAR, the running executable, the
// per-user folder, and whether this build may look through its development tree.
struct SearchPlaces {
  std::optional<std::string> named;  // ORVEX_STT_SIDECAR, set (even empty) or not
  std::optional<std::filesystem::path> executable;
  std::filesystem::path per_user_folder;
  bool development_tree = false;
};

// The places of this process.
SearchPlaces search_places();

// The first of: the named program as it is (unchecked); "orvex-stt-sidecar" beside the
// executable; in a development build whose executable lies in a "build" or "build-sanitize"
// folder, tools/cache/speech-sidecar/orvex-stt-sidecar under the first folder at most 32 up (the
// executable's own counts) holding CMakeLists.txt or .git; else bin/orvex-stt-sidecar in the
// per-user folder, whether it exists or not.
std::filesystem::path sidecar_path(const SearchPlaces& places);
std::filesystem::path sidecar_path();
// Whether `sidecar_path` names a regular file.
bool sidecar_available();
// `sidecar_path` for display.
std::string sidecar_bin_path();

}  // namespace orvex_speech::local_stt
