// ONNX Runtime, opened at run time: no program of the tree links it, so every build and every
// run that does not need it works without it.
//
// The library is looked for, in this order: the file `ORVEX_ONNXRUNTIME` names (when it is set,
// nowhere else: a runtime chosen by name is never swapped for another copy); `libonnxruntime.so.1`
// beside the executable; in a development build, the checkout's `tools/onnxruntime` install,
// found by walking up from the executable's build folder. The library is opened with
// RTLD_NOW | RTLD_LOCAL and never closed; its entry point answers the one API version this program
// is written against (c_api.h) or the load is refused.
//
// The runtime's own log goes to this program's log (target "orvex_onnx"), warnings and errors
// only; it writes nothing to stderr.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/onnx/c_api.h"

namespace orvex_onnx {

inline constexpr std::string_view kLibraryName = "libonnxruntime.so.1";
// The library inside the checkout's tools/onnxruntime, relative to the checkout.
inline constexpr std::string_view kCheckoutLibrary =
    "tools/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";

// What the search looks at.
struct SearchPlaces {
  std::optional<std::filesystem::path> named;       // ORVEX_ONNXRUNTIME
  std::optional<std::filesystem::path> executable;  // this program's executable file
  bool development_tree = false;                    // also look in the checkout the executable was built in
};

// The places of this process: the environment, /proc/self/exe, and whether this is a
// development build.
SearchPlaces search_places();

// The files the search tries, in order.
std::vector<std::filesystem::path> candidates(const SearchPlaces& places);

class Runtime {
 public:
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Opens the library at `library`. Failures: "<path> could not be loaded: <why>", "<path> is not
  // ONNX Runtime (no OrtGetApiBase)", "ONNX Runtime <version> does not offer API <n>", or the
  // runtime's own message when it cannot make its environment.
  static std::expected<std::shared_ptr<const Runtime>, std::string> load(const std::filesystem::path& library);

  // The first candidate that exists, loaded; "ONNX Runtime was not found (looked in <a>, <b>)"
  // when none does.
  static std::expected<std::shared_ptr<const Runtime>, std::string> find(const SearchPlaces& places);

  // The runtime of this process, found with `search_places()` the first time it is asked for and
  // kept once it loaded; a failure is answered again by searching anew on the next call.
  static std::expected<std::shared_ptr<const Runtime>, std::string> shared();

  const c_api::OrtApi& api() const noexcept { return *api_; }
  const c_api::OrtEnv* env() const noexcept { return env_; }
  const c_api::OrtMemoryInfo* cpu_memory() const noexcept { return cpu_memory_; }
  // The runtime's own version text, such as "1.30.0".
  const std::string& version() const noexcept { return version_; }
  const std::filesystem::path& library() const noexcept { return library_; }

  // Nothing for a null status (success); otherwise the status's message, the status released.
  std::optional<std::string> take_error(c_api::OrtStatus* status) const;

 private:
  Runtime() = default;

  std::filesystem::path library_;
  std::string version_;
  const c_api::OrtApi* api_ = nullptr;
  c_api::OrtEnv* env_ = nullptr;
  c_api::OrtMemoryInfo* cpu_memory_ = nullptr;
};

}  // namespace orvex_onnx
