#include "desktop/speech/local_stt.h"

#include <stdlib.h>

#include <array>
#include <system_error>

#include "libs/platform/fs/profile.h"

namespace orvex_speech::local_stt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "orvex-stt-sidecar";
// The output folders of a development build, and the files that mark the root of its tree.
constexpr auto kBuildFolders = std::to_array<std::string_view>({"build", "build-sanitize"});
constexpr auto kRootMarkers = std::to_array<std::string_view>({"CMakeLists.txt", ".git"});
// Folders looked at on the way up, the executable's own included.
constexpr int kMostFolders = 32;

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool in_build_folder(const fs::path& folder) {
  for (const fs::path& part : folder) {
    for (std::string_view name : kBuildFolders) {
      if (part == name) return true;
    }
  }
  return false;
}

// The program in the development tree the executable's folder lies in, if it is there.
std::optional<fs::path> in_development_tree(const fs::path& folder) {
  if (!in_build_folder(folder)) return std::nullopt;
  fs::path at = folder;
  for (int looked = 0; looked < kMostFolders; ++looked) {
    for (std::string_view marker : kRootMarkers) {
      if (entry_exists(at / marker)) {
        fs::path candidate = at / "tools" / "cache" / "speech-sidecar" / kProgram;
        if (regular_file(candidate)) return candidate;
        return std::nullopt;
      }
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  return std::nullopt;
}

}  // namespace

SearchPlaces search_places() {
  SearchPlaces places;
  if (const char* named = ::getenv("ORVEX_STT_SIDECAR")) places.named = named;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) places.executable = std::move(exe);
  places.per_user_folder = orvex_fs::per_user_folder();
#ifdef ORVEX_DEVELOPMENT_TREE
  places.development_tree = true;
#endif
  return places;
}

fs::path sidecar_path(const SearchPlaces& places) {
  if (places.named) return fs::path(*places.named);
  if (places.executable) {
    const fs::path folder = places.executable->parent_path();
    fs::path beside = folder / kProgram;
    if (regular_file(beside)) return beside;
    if (places.development_tree) {
      if (auto found = in_development_tree(folder)) return std::move(*found);
    }
  }
  return places.per_user_folder / "bin" / kProgram;
}

fs::path sidecar_path() { return sidecar_path(search_places()); }

bool sidecar_available() { return regular_file(sidecar_path()); }

std::string sidecar_bin_path() { return sidecar_path().string(); }

}  // namespace orvex_speech::local_stt
