#include "desktop/native-views/api.h"

#include <utility>

#include "desktop/native-views/snapshot.h"

namespace orvex_native_views {

std::vector<Added> add_each(const std::vector<ViewSpec>& specs,
                            const std::function<std::expected<void, std::string>(const ViewSpec&)>& add) {
  std::vector<Added> answers;
  answers.reserve(specs.size());
  for (const ViewSpec& spec : specs) {
    const auto began = std::chrono::steady_clock::now();
    Added added{add(spec), {}};
    added.took = std::chrono::steady_clock::now() - began;
    const bool failed = !added.outcome;
    answers.push_back(std::move(added));
    if (failed) break;
  }
  return answers;
}

// One after another from the calling thread; a layer whose calls hop to the main thread gives its
// own one-step version.
std::vector<Added> NativeViews::add_children(std::vector<ViewSpec> specs) {
  return add_each(specs, [this](const ViewSpec& spec) { return add_child(spec); });
}

std::optional<page_health::PageHealth> NativeViews::page_health(std::string_view) const { return std::nullopt; }
const orvex_engine::Notify* NativeViews::page_loads() const { return nullptr; }

// A layer without a network of its own to route has no proxy to set.
bool NativeViews::proxy_private_store(std::string_view, std::string) { return false; }

std::optional<std::string> NativeViews::history_entry(std::string_view, bool) { return std::nullopt; }

void NativeViews::set_background_handler(SchemeHandler) {}
void NativeViews::set_pdf_handler(SchemeHandler) {}
void NativeViews::set_app_handler(SchemeHandler) {}

orvex_engine::Task<std::optional<PixelWidth>> NativeViews::pixel_width(std::string) { co_return std::nullopt; }

orvex_engine::Task<std::vector<std::string>> NativeViews::pressed_responder_labels(std::vector<std::string> labels) {
  co_return co_await first_responder_labels(std::move(labels));
}

std::shared_ptr<snapshot::SnapshotSource> NativeViews::snapshot_source() { return nullptr; }

}  // namespace orvex_native_views
