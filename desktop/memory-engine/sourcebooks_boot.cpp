#include "desktop/memory-engine/sourcebooks_boot.h"


#include "desktop/browser/web/address_gate.h"
#include "desktop/memory-engine/set_once.h"
#include "libs/ai/dudo-sourcebook-runtime/runtime.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"

namespace orvex_memory_engine::sourcebooks {

namespace fs = std::filesystem;
using memory_host::sourcebooks::Library;

namespace {

// LIBRARY: filled once, never cleared.
constinit SetOnce<std::shared_ptr<Library>> LIBRARY;

std::string text_at(const orvex_json::Value& value, std::string_view key) {
  const std::string* text = value.string_at(key);
  return text ? *text : std::string();
}

}  // namespace

std::optional<fs::path> root() { return orvex_fs::named_or_home_folder("ORVEX_SOURCEBOOKS"); }

std::optional<fs::path> folder() {
  std::optional<fs::path> found = root();
  if (found) *found /= dudo_sourcebook_runtime::kLibraryFolder;
  return found;
}

std::shared_ptr<Library> library() {
  const std::shared_ptr<Library>* held = LIBRARY.get();
  return held ? *held : nullptr;
}

std::string opened_line(const Library& library) {
  const orvex_json::Value model = library.model();
  const std::string state = text_at(model, "state");
  const std::string detail = state == "ready" ? std::string() : ", about 235 MB that downloads on first use";
  return "sourcebooks: opened " + library.root().string() + " (" + std::to_string(library.runtime()->count()) +
         " books); embedding model " + text_at(model, "model") + " is " + state + detail;
}

void boot(std::shared_ptr<const memory_host::llm::StageModels> models) {
  if (LIBRARY.get() != nullptr) return;
  const std::optional<fs::path> folder = root();
  if (!folder) {
    ORVEX_LOG_WARN(kLogTarget, "{}", kNoHome);
    return;
  }
  auto options = memory_host::sourcebooks::LibraryOptions::create(std::string(kModel), std::string(kChatFile));
  auto opened = Library::open(*folder, std::move(models), std::move(options), orvex_browser::web::sourcebooks_gate());
  if (!opened) {
    ORVEX_LOG_WARN(kLogTarget, "sourcebooks: the library did not open: {}", opened.error());
    return;
  }
  ORVEX_LOG_INFO(kLogTarget, "{}", opened_line(**opened));
  // Another boot may have filled the cell meanwhile: it keeps the first library.
  (void)LIBRARY.set(std::move(*opened));
}

}  // namespace orvex_memory_engine::sourcebooks
