#include "libs/platform/onnx/runtime.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>
#include <system_error>

#include "libs/platform/log/log.h"

namespace orvex_onnx {
namespace {

namespace fs = std::filesystem;
using namespace c_api;

constexpr std::string_view kTarget = "orvex_onnx";

// The runtime's telemetry writes an identifier of the machine and a store of events into the
// person's cache folder ("Microsoft/DeveloperTools/.onnxruntime"), outside the program's own, as
// soon as the runtime starts; only its environment variable keeps it from doing so. It is set
// while the process is still one thread (changing the environment later could race a reader), and
// so it also reaches the children that load the runtime.
[[maybe_unused]] const bool kTelemetryOff = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;
// Folders looked at on the way up from the executable to the checkout's root.
constexpr int kMostFolders = 32;

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A development build's output lies in a folder named "build…" inside the checkout.
bool in_build_folder(const fs::path& folder) {
  for (const fs::path& part : folder) {
    if (part.native().starts_with("build")) return true;
  }
  return false;
}

// The root of the checkout that holds `folder`: the nearest folder upwards with CMakeLists.txt or
// .git.
std::optional<fs::path> checkout_of(const fs::path& folder) {
  if (!in_build_folder(folder)) return std::nullopt;
  fs::path at = folder;
  for (int looked = 0; looked < kMostFolders; ++looked) {
    if (entry_exists(at / ".git") || entry_exists(at / "CMakeLists.txt")) return at;
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  return std::nullopt;
}

// The runtime's log lines, at warning and above (the level the environment is made with).
void log_line(void*, OrtLoggingLevel severity, const char* category, const char*, const char* code_location,
              const char* message) {
  const char* text = message != nullptr ? message : "";
  const char* where = code_location != nullptr ? code_location : "";
  const char* what = category != nullptr ? category : "";
  if (severity >= ORT_LOGGING_LEVEL_ERROR) {
    ORVEX_LOG_ERROR(kTarget, "ONNX Runtime [{}] {} ({})", what, text, where);
  } else {
    ORVEX_LOG_WARN(kTarget, "ONNX Runtime [{}] {} ({})", what, text, where);
  }
}

}  // namespace

SearchPlaces search_places() {
  SearchPlaces places;
  if (const char* named = ::getenv("ORVEX_ONNXRUNTIME"); named != nullptr && *named != '\0') places.named = named;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) places.executable = std::move(exe);
#ifdef ORVEX_DEVELOPMENT_TREE
  places.development_tree = true;
#endif
  return places;
}

std::vector<fs::path> candidates(const SearchPlaces& places) {
  if (places.named) return {*places.named};
  std::vector<fs::path> out;
  if (places.executable) {
    const fs::path folder = places.executable->parent_path();
    out.push_back(folder / kLibraryName);
    if (places.development_tree) {
      if (std::optional<fs::path> root = checkout_of(folder)) out.push_back(*root / kCheckoutLibrary);
    }
  }
  return out;
}

Runtime::~Runtime() {
  // The library itself stays open: its threads and static objects may outlive any one user.
  if (cpu_memory_ != nullptr) api_->ReleaseMemoryInfo(cpu_memory_);
  if (env_ != nullptr) api_->ReleaseEnv(env_);
}

std::optional<std::string> Runtime::take_error(OrtStatus* status) const {
  if (status == nullptr) return std::nullopt;
  const char* message = api_->GetErrorMessage(status);
  std::string text = message != nullptr && *message != '\0' ? message : "ONNX Runtime failed without a message";
  api_->ReleaseStatus(status);
  return text;
}

std::expected<std::shared_ptr<const Runtime>, std::string> Runtime::load(const fs::path& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(library.string() + " could not be loaded: " + (why != nullptr ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<OrtGetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  if (entry == nullptr) return std::unexpected(library.string() + " is not ONNX Runtime (no OrtGetApiBase)");
  const OrtApiBase* base = entry();
  if (base == nullptr || base->GetApi == nullptr || base->GetVersionString == nullptr) {
    return std::unexpected(library.string() + " is not ONNX Runtime (no OrtGetApiBase)");
  }
  const char* version = base->GetVersionString();
  std::shared_ptr<Runtime> runtime(new Runtime());
  runtime->library_ = library;
  runtime->version_ = version != nullptr ? version : "";
  runtime->api_ = base->GetApi(kApiVersion);
  if (runtime->api_ == nullptr) {
    return std::unexpected("ONNX Runtime " + runtime->version_ + " does not offer API " + std::to_string(kApiVersion));
  }
  const OrtApi& api = *runtime->api_;
  if (auto error = runtime->take_error(
          api.CreateEnvWithCustomLogger(&log_line, nullptr, ORT_LOGGING_LEVEL_WARNING, "orvex", &runtime->env_))) {
    runtime->env_ = nullptr;
    return std::unexpected("ONNX Runtime " + runtime->version_ + " could not start: " + *error);
  }
  // The runtime's own telemetry keeps an identifier of the machine and a store of events in the
  // person's cache folder, outside anything of the program's: it is turned off before any session.
  if (auto error = runtime->take_error(api.DisableTelemetryEvents(runtime->env_))) {
    ORVEX_LOG_WARN(kTarget, "ONNX Runtime {} kept its telemetry on: {}", runtime->version_, *error);
  }
  if (auto error = runtime->take_error(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault,
                                                               &runtime->cpu_memory_))) {
    runtime->cpu_memory_ = nullptr;
    return std::unexpected("ONNX Runtime " + runtime->version_ + " could not start: " + *error);
  }
  ORVEX_LOG_INFO(kTarget, "loaded ONNX Runtime {} from {}", runtime->version_, library.string());
  return std::shared_ptr<const Runtime>(std::move(runtime));
}

std::expected<std::shared_ptr<const Runtime>, std::string> Runtime::find(const SearchPlaces& places) {
  const std::vector<fs::path> tried = candidates(places);
  for (const fs::path& path : tried) {
    if (entry_exists(path)) return load(path);
  }
  std::string looked;
  for (const fs::path& path : tried) {
    if (!looked.empty()) looked += ", ";
    looked += path.string();
  }
  if (looked.empty()) looked = "no place: the executable's path is unknown and ORVEX_ONNXRUNTIME is not set";
  return std::unexpected("ONNX Runtime was not found (looked in " + looked + ")");
}

std::expected<std::shared_ptr<const Runtime>, std::string> Runtime::shared() {
  static std::mutex mu;
  // Kept to the very end of the process, never destroyed: the runtime's own static objects go at
  // exit, and its environment must not be released after them.
  static auto* const loaded = new std::shared_ptr<const Runtime>();
  std::lock_guard lock(mu);
  if (*loaded) return *loaded;
  auto found = find(search_places());
  if (found) *loaded = *found;
  return found;
}

}  // namespace orvex_onnx
