#include "desktop/browser/browser_parity/gif.h"

#include <mutex>
#include <utility>
#include <vector>

#include "desktop/browser/api.h"
#include "desktop/browser/browser_parity/computer.h"
#include "desktop/browser/browser_parity/gif_adapter.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/screenshots.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/browser_parity/uploads.h"
#include "desktop/browser/windows/tabs.h"
#include "desktop/windows/api.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::gif {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The file name the export writes: the last segment of the name given, ".gif" added unless it
// ends so; "recording-<now>" for none, an empty segment, "." or "..". A control character
// (which no file name shown to the person should hold) is refused.
Result<std::string> file_name(const std::optional<std::string>& given, std::uint64_t now) {
  std::string name;
  if (given) {
    const std::string_view trimmed = orvex_text::trim(*given);
    const std::size_t slash = trimmed.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") name = std::string(last);
  }
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return std::unexpected(ApiError(code::invalid_args, "the GIF's file name holds a control character"));
    }
  }
  if (name.empty()) name = "recording-" + std::to_string(now);
  if (!orvex_text::ascii_lower(name).ends_with(".gif")) name += ".gif";
  return name;
}

}  // namespace

void start(Host& host, std::string_view tab_id) {
  State* state = state_or_log(host);
  if (state == nullptr) return;
  const std::lock_guard lock(state->gif_mu);
  Recording& recording = state->recordings[std::string(tab_id)];
  for (const GifFrame& frame : recording.frames) state->recorded_bytes -= frame.png.size();
  recording = Recording{.frames = {}, .recording = true};
}

void stop(Host& host, std::string_view tab_id) {
  State* state = state_or_log(host);
  if (state == nullptr) return;
  const std::lock_guard lock(state->gif_mu);
  if (auto found = state->recordings.find(tab_id); found != state->recordings.end()) found->second.recording = false;
}

void clear(Host& host, std::string_view tab_id) {
  State* state = state_or_log(host);
  if (state == nullptr) return;
  const std::lock_guard lock(state->gif_mu);
  if (auto found = state->recordings.find(tab_id); found != state->recordings.end()) {
    for (const GifFrame& frame : found->second.frames) state->recorded_bytes -= frame.png.size();
    state->recordings.erase(found);
  }
}

bool recording(Host& host, std::string_view tab_id) {
  State* state = state_or_log(host);
  if (state == nullptr) return false;
  const std::lock_guard lock(state->gif_mu);
  const auto found = state->recordings.find(tab_id);
  return found != state->recordings.end() && found->second.recording;
}

void frame_from(Host& host, std::string_view tab_id, std::string png, std::string label) {
  State* state = state_or_log(host);
  if (state == nullptr) return;
  const std::lock_guard lock(state->gif_mu);
  const auto found = state->recordings.find(tab_id);
  if (found == state->recordings.end() || !found->second.recording) return;
  if (found->second.frames.size() >= kMaxFrames || state->recorded_bytes + png.size() > kMaxBytes) return;
  state->recorded_bytes += png.size();
  found->second.frames.push_back(GifFrame{.png = std::move(png), .label = std::move(label), .at = now_ms()});
}

std::size_t frames(Host& host, std::string_view tab_id) {
  State* state = state_or_log(host);
  if (state == nullptr) return 0;
  const std::lock_guard lock(state->gif_mu);
  const auto found = state->recordings.find(tab_id);
  return found != state->recordings.end() ? found->second.frames.size() : 0;
}

Result<Value> export_gif(Host& host, std::string_view tab_id, const args::GifArgs& args) {
  State* state = state_or_log(host);
  if (state == nullptr) return std::unexpected(api::NoParityState{}.to_api_error());
  std::vector<std::string> pngs;
  Array labels;
  {
    const std::lock_guard lock(state->gif_mu);
    const auto found = state->recordings.find(tab_id);
    if (found == state->recordings.end() || found->second.frames.empty()) {
      return std::unexpected(
          ApiError(code::invalid_args, "nothing recorded for this tab; start_recording, act, stop_recording first"));
    }
    for (std::size_t i = 0; i < found->second.frames.size(); ++i) {
      const GifFrame& frame = found->second.frames[i];
      pngs.push_back(frame.png);
      labels.emplace_back(Object{{"frame", Value(static_cast<std::uint64_t>(i))}, {"label", Value(frame.label)}, {"at", Value(frame.at)}});
    }
  }
  Result<std::string> name = file_name(args.filename, now_ms());
  if (!name) return std::unexpected(std::move(name).error());
  const std::filesystem::path path = std::filesystem::path(orvex_windows::api::workspace_root(host)) / "orvex-recordings" / *name;
  Result<std::filesystem::path> written = gif_adapter::encode(pngs, path, kSecondsPerFrame);
  if (!written) return std::unexpected(std::move(written).error());

  Object out;
  out.push_back("tabId", Value(tab_id));
  out.push_back("path", Value(path.string()));
  out.push_back("frames", Value(static_cast<std::uint64_t>(pngs.size())));
  out.push_back("downloaded", Value(false));
  const Value* options = args.options && args.options->is_object() ? &*args.options : nullptr;
  const Value* show_labels = options != nullptr ? options->find("showActionLabels") : nullptr;
  if (!(show_labels != nullptr && show_labels->is_bool() && !show_labels->as_bool())) {
    std::filesystem::path labels_path = path;
    labels_path.replace_extension("labels.json");
    std::string text = orvex_json::to_pretty_string(Value(std::move(labels)));
    if (Result<void> saved = files_adapter::write_file(labels_path, text); !saved) return std::unexpected(saved.error());
    out.push_back("labelsPath", Value(labels_path.string()));
  }
  std::vector<std::string> undrawn;
  for (const std::string_view key : {"showClickIndicators", "showDragPaths", "showProgressBar", "showWatermark", "quality"}) {
    const Value* value = options != nullptr ? options->find(key) : nullptr;
    if (value != nullptr && !value->is_null()) undrawn.emplace_back(key);
  }
  if (!undrawn.empty()) {
    out.push_back("note", Value("not drawn into the frames here: " + orvex_text::join(undrawn, ", ") +
                                "; the labels are written beside the GIF"));
  }
  return Value(std::move(out));
}

orvex_engine::Task<void> after_action(Host& host, std::string tab_id, std::string label) {
  if (!recording(host, tab_id)) co_return;
  std::expected<computer::Picture, ApiError> shot =
      co_await computer::shoot(host, tab_id, computer::Capture{.crop = std::nullopt, .scale = kFrameScale});
  if (shot) frame_from(host, tab_id, std::move(shot->png), std::move(label));
}

orvex_engine::Task<Result<Value>> run(Host& host, Caller caller, args::GifArgs args) {
  Result<std::string> tab = group::resolve(group::Context{host, caller}, args.tab_id);
  if (!tab) co_return std::unexpected(std::move(tab).error());
  const std::string action = computer::normalise(args.action);
  if (action == "start_recording") {
    std::expected<void, ApiError> allowed =
        co_await windows::tabs::offscreen::ask(host, caller, *tab, windows::tabs::offscreen::Action::Capture);
    if (!allowed) co_return std::unexpected(std::move(allowed).error());
    if (parity(host) == nullptr) co_return std::unexpected(api::NoParityState{}.to_api_error());
    start(host, *tab);
    co_await after_action(host, *tab, "start");
    co_return Value(Object{{"tabId", Value(*tab)}, {"recording", Value(true)},
                           {"frames", Value(static_cast<std::uint64_t>(frames(host, *tab)))}});
  }
  if (action == "stop_recording") {
    if (parity(host) == nullptr) co_return std::unexpected(api::NoParityState{}.to_api_error());
    co_await after_action(host, *tab, "stop");
    stop(host, *tab);
    co_return Value(Object{{"tabId", Value(*tab)}, {"recording", Value(false)},
                           {"frames", Value(static_cast<std::uint64_t>(frames(host, *tab)))}});
  }
  if (action == "export") {
    // Encoding a long recording takes a while: off the engine's threads.
    co_return co_await orvex_engine::blocking([&host, &tab, &args] { return export_gif(host, *tab, args); });
  }
  if (action == "clear") {
    if (parity(host) == nullptr) co_return std::unexpected(api::NoParityState{}.to_api_error());
    clear(host, *tab);
    co_return Value(Object{{"tabId", Value(*tab)}, {"cleared", Value(true)}});
  }
  co_return std::unexpected(ApiError(code::invalid_args,
                                     "gifCreator's action is start_recording, stop_recording, export or clear, not " +
                                         orvex_json::to_string(Value(args.action))));
}

}  // namespace orvex_browser::browser_parity::gif
