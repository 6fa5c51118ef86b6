#include "desktop/canvas/background.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/state_push.h"
#include "desktop/wm-types/args.h"
#include "desktop/workspaces/clock.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/siphash.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_canvas::background {

namespace {

namespace code = orvex_wm_types::error::code;
namespace ws = orvex_workspaces::workspaces;
using orvex_desktop_model::Background;
using orvex_desktop_model::CanvasBackground;
using orvex_settings::settings::Settings;

// ---- file kinds ----

struct KindRow {
  std::string_view extension;
  std::string_view kind;
  std::string_view content_type;
};

constexpr std::array kKinds = {
    KindRow{"avif", "image", "image/avif"}, KindRow{"bmp", "image", "image/bmp"},
    KindRow{"gif", "image", "image/gif"},   KindRow{"heic", "image", "image/heic"},
    KindRow{"jpeg", "image", "image/jpeg"}, KindRow{"jpg", "image", "image/jpeg"},
    KindRow{"m4v", "video", "video/mp4"},   KindRow{"mov", "video", "video/quicktime"},
    KindRow{"mp4", "video", "video/mp4"},   KindRow{"ogv", "video", "video/ogg"},
    KindRow{"png", "image", "image/png"},   KindRow{"webm", "video", "video/webm"},
    KindRow{"webp", "image", "image/webp"},
};
static_assert(orvex_text::strictly_sorted(kKinds, &KindRow::extension));

const KindRow* kind_row(std::string_view path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension.size() < 2) return nullptr;  // none, or a lone dot
  return orvex_text::find_sorted(kKinds, orvex_text::lower(std::string_view(extension).substr(1)),
                                 &KindRow::extension);
}

// The web views of the desktop itself besides its page and the lazy overlays (which the window
// manager's own table names): the furniture made after the page's first frame.
constexpr std::array<std::string_view, 3> kFurniture = {"wm-cursor", "wm-effects", "wm-pill"};
static_assert(orvex_text::strictly_sorted(kFurniture));

// ---- process state: each set behind its own mutex, held for one operation ----

struct PathSet {
  std::mutex mu;
  std::set<std::string, std::less<>> paths;  // guarded by mu

  bool insert(const std::string& path) {
    std::lock_guard lock(mu);
    return paths.insert(path).second;
  }
  bool erase(const std::string& path) {
    std::lock_guard lock(mu);
    return paths.erase(path) > 0;
  }
  void clear() {
    std::lock_guard lock(mu);
    paths.clear();
  }
};

PathSet MISSING;
PathSet UNREADABLE;

struct LastReport {
  Playback report;
  orvex_clock::SteadyTime at;
};
std::mutex PLAYBACK_MU;
std::optional<LastReport> PLAYBACK;  // guarded by PLAYBACK_MU

// ---- settings reads ----

const orvex_desktop_model::Workspace* active_workspace(const Settings& s) {
  if (!s.active_workspace) return nullptr;
  for (const auto& w : s.workspaces) {
    if (w.id == *s.active_workspace) return &w;
  }
  return nullptr;
}

bool is_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<CanvasBackground> active_of(const Settings& s) {
  std::vector<const Background*> candidates;
  if (const auto* w = active_workspace(s); w != nullptr && w->background) candidates.push_back(&*w->background);
  if (s.background) candidates.push_back(&*s.background);
  for (const Background* candidate : candidates) {
    if (is_file(candidate->path)) {
      if (MISSING.erase(candidate->path)) {
        ORVEX_LOG_INFO(kLogTarget, "[background] {} is back; showing it again", candidate->path);
      }
      return CanvasBackground{candidate->kind, url_for(candidate->path)};
    }
    note_missing(candidate->path);
  }
  return std::nullopt;
}

orvex_json::Value answer(bool set, bool global) {
  orvex_json::Object out;
  out.push_back("set", orvex_json::Value(set));
  out.push_back("global", orvex_json::Value(global));
  return orvex_json::Value(std::move(out));
}

// ---- ranges ----

// Decimal digits with an optional leading "+", the whole text; none when empty, anything else
// or too large.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Span {
  std::uint64_t start;
  std::uint64_t end;  // inclusive, below the size
};

// The one byte range of a "Range" value that is served; none for anything else (suffix ranges,
// several ranges, a start past the end, an end before the start, text that does not parse).
std::optional<Span> range_of(std::string_view value, std::uint64_t size) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
  }
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = decimal(orvex_text::trim(value.substr(0, dash)));
  if (!start || *start >= size) return std::nullopt;
  const std::string_view end_text = orvex_text::trim(value.substr(dash + 1));
  std::uint64_t end = size - 1;
  if (!end_text.empty()) {
    const auto given = decimal(end_text);
    if (!given) return std::nullopt;
    end = *given;
  }
  if (end < *start) return std::nullopt;
  return Span{*start, std::min(end, size - 1)};
}

// Reads `length` bytes at `offset`, or fewer at the end of the file; the errno on failure.
Response not_found() { return Response{}; }

// The first chunk of `length` bytes at `offset`, read in full; none when the file cannot give it.
std::optional<std::string> first_chunk(int fd, std::uint64_t offset, std::uint64_t length) {
  auto read = scheme::first_chunk(fd, offset, length);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

// ---- file kinds ----

std::optional<std::string_view> kind_for(std::string_view path) {
  const KindRow* row = kind_row(path);
  if (row == nullptr) return std::nullopt;
  return row->kind;
}

std::string_view content_type_for(std::string_view path) {
  const KindRow* row = kind_row(path);
  return row == nullptr ? std::string_view("application/octet-stream") : row->content_type;
}

// ---- ids and URLs ----

std::string id_for(std::string_view path) {
  orvex_hash::SipHasher13 hasher(0, 0);
  hasher.write(path);
  const unsigned char end = 0xff;
  hasher.write(&end, 1);
  return fmt::format("{:016x}", hasher.finish());
}

std::string version_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "0";
  // In 128 bits: 64 would wrap for a file time past 2554.
  unsigned __int128 mtime_ns = 0;
  if (st.st_mtim.tv_sec >= 0) {
    mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  }
  return fmt::format("{:x}-{:x}", mtime_ns, static_cast<std::uint64_t>(st.st_size));
}

std::string url_for(const std::string& path) {
  return std::string(kScheme) + "://" + id_for(path) + "/" + version_of(path);
}

bool note_missing(const std::string& path) {
  if (!MISSING.insert(path)) return false;
  ORVEX_LOG_WARN(kLogTarget,
                 "[background] {} is missing (an unmounted volume?); showing a still background until it is back",
                 path);
  return true;
}

// ---- the commands ----

Result<orvex_json::Value> set(Host& host, const Caller& caller, std::string_view kind, std::string_view source,
                              bool global) {
  std::optional<Background> chosen;
  const std::string_view typed = orvex_text::trim(source);
  if (!typed.empty()) {
    const std::string expanded = ws::expand(typed);
    if (!is_file(expanded)) return std::unexpected(ApiError(code::not_found, expanded + " is not a file"));
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(expanded, error);
    if (error) {
      return std::unexpected(
          ApiError(code::internal, "cannot resolve " + expanded + ": " + orvex_fs::os_error_text(error)));
    }
    const std::string path = ws::path_text(canonical);
    const std::string asked = orvex_text::lower(orvex_text::trim(kind));
    const std::optional<std::string_view> by_extension = kind_for(path);
    std::optional<std::string> picked;
    if (asked == "image" || asked == "video") {
      // Only the person may show a file of any extension: the scheme serves whatever file a
      // background names, so a script naming a private file would make it readable there.
      if (!by_extension && !caller.holds<Caller::Console>()) {
        return std::unexpected(ApiError(
            code::forbidden, path + " has no picture or video extension; only the console may make it a background"));
      }
      picked = asked;
    } else if (by_extension) {
      picked = std::string(*by_extension);
    }
    if (!picked) {
      return std::unexpected(ApiError(
          code::invalid_args, "cannot tell if " + path + " is an image or a video \u2014 pass kind explicitly"));
    }
    chosen = Background{std::move(*picked), path};
  }

  const bool is_set = chosen.has_value();
  auto saved = host.settings().update([&](Settings& s) {
    if (!global) {
      for (auto& w : s.workspaces) {
        if (s.active_workspace && w.id == *s.active_workspace) {
          w.background = std::move(chosen);
          return;
        }
      }
    }
    s.background = std::move(chosen);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  orvex_windows::windows::push_state(host);
  return answer(is_set, global);
}

Result<orvex_json::Value> set(Host& host, const Caller& caller, orvex_json::Value args) {
  auto parsed = orvex_wm_types::error::parse<orvex_wm_types::args::background::BackgroundSetArgs>(std::move(args));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return set(host, caller, parsed->kind.value_or(""), parsed->source, parsed->global);
}

Result<orvex_json::Value> clear(Host& host, const Caller& caller, orvex_json::Value args) {
  auto parsed = orvex_wm_types::error::parse<orvex_wm_types::args::background::BackgroundClearArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return set(host, caller, "", "", parsed->global);
}

orvex_json::Value get(Host& host, const orvex_clock::Clock& clock) {
  const std::shared_ptr<const Settings> s = host.settings().get();
  const auto* w = active_workspace(*s);
  const std::optional<CanvasBackground> shown = active_of(*s);

  orvex_json::Value playback(nullptr);
  if (shown && shown->kind == "video") {
    std::optional<LastReport> last;
    {
      std::lock_guard lock(PLAYBACK_MU);
      last = PLAYBACK;
    }
    if (last && last->report.url == shown->url) {
      playback = orvex_json::to_value(last->report);
      const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - last->at);
      const auto age_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(age.count(), 0));
      playback.if_object()->push_back("ageMs", orvex_json::Value(age_ms));
    }
  }

  orvex_json::Object out;
  out.push_back("global", s->background ? orvex_json::to_value(*s->background) : orvex_json::Value(nullptr));
  out.push_back("workspace",
                w != nullptr && w->background ? orvex_json::to_value(*w->background) : orvex_json::Value(nullptr));
  out.push_back("active", shown ? orvex_json::to_value(*shown) : orvex_json::Value(nullptr));
  out.push_back("playback", std::move(playback));
  return orvex_json::Value(std::move(out));
}

orvex_json::Value get(Host& host) { return get(host, orvex_workspaces::workspaces::clock_of(host)); }

std::optional<CanvasBackground> active(Host& host) { return active_of(*host.settings().get()); }

// ---- playback reports ----

Result<orvex_json::Value> report(const orvex_json::Value& args, const orvex_clock::Clock& clock) {
  auto parsed = orvex_wm_types::error::parse<Playback>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Playback& r = *parsed;
  {
    std::lock_guard lock(PLAYBACK_MU);
    const bool same = PLAYBACK && PLAYBACK->report.url == r.url && PLAYBACK->report.state == r.state;
    if (!same) {
      if (r.state == "error" || r.state == "blocked") {
        ORVEX_LOG_WARN(kLogTarget, "[background] video {} is {} at {}s (readyState {}, networkState {}) {}", r.url,
                       r.state, r.current_time, r.ready_state, r.network_state, r.error.value_or(""));
      } else {
        ORVEX_LOG_INFO(kLogTarget, "[background] video {} is {} at {}s", r.url, r.state, r.current_time);
      }
    }
    PLAYBACK = LastReport{std::move(r), clock.steady_now()};
  }
  orvex_json::Object out;
  out.push_back("ok", orvex_json::Value(true));
  return orvex_json::Value(std::move(out));
}

Result<orvex_json::Value> playback(const Caller& caller, const orvex_json::Value& args,
                                   const orvex_clock::Clock& clock) {
  if (!caller.holds<Caller::Console>()) {
    return std::unexpected(ApiError(code::forbidden, "background.playback is the UI's own"));
  }
  return report(args, clock);
}

// ---- serving ----

bool is_own_ui(std::string_view webview_label) {
  return webview_label == orvex_windows::windows::kHostUi ||
         orvex_windows::windows::lazy_overlays::spec(webview_label).has_value() ||
         std::ranges::binary_search(kFurniture, webview_label);
}

Response serve(Host& host, const Request& request) {
  if (!is_own_ui(request.webview_label)) {
    ORVEX_LOG_DEBUG(kLogTarget, "[background] {} is not served to the web view {}", request.url, request.webview_label);
    return not_found();
  }
  std::string id;
  if (auto url = orvex_url::parse(request.url); url && url->host()) id = *url->host();

  std::optional<std::string> path;
  {
    const std::shared_ptr<const Settings> s = host.settings().get();
    for (const auto& w : s->workspaces) {
      if (w.background && id_for(w.background->path) == id) {
        path = w.background->path;
        break;
      }
    }
    if (!path && s->background && id_for(s->background->path) == id) path = s->background->path;
  }
  if (!path) {
    ORVEX_LOG_WARN(kLogTarget, "[background] {} is not a background that is set", id);
    return not_found();
  }

  // Non-blocking, so that a FIFO put in the file's place cannot hold the request.
  orvex_fs::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const int open_error = fd ? 0 : errno;
  struct stat st {};
  const bool stated = fd && ::fstat(fd.get(), &st) == 0;
  // Gone, or something other than a file in its place: the canvas moves on to the next candidate.
  std::optional<std::string> missing;
  if (open_error == ENOENT || open_error == ENOTDIR) missing = orvex_fs::os_error_text(open_error);
  if (stated && !S_ISREG(st.st_mode)) {
    missing = S_ISDIR(st.st_mode) ? orvex_fs::os_error_text(EISDIR) : std::string("not a regular file");
  }
  if (missing) {
    if (note_missing(*path)) ORVEX_LOG_WARN(kLogTarget, "[background] cannot open {}: {}", *path, *missing);
    orvex_windows::windows::push_state(host);
    return not_found();
  }
  if (open_error != 0) {
    if (UNREADABLE.insert(*path)) {
      ORVEX_LOG_WARN(kLogTarget, "[background] cannot open {}: {}; said once until it opens again", *path,
                     orvex_fs::os_error_text(open_error));
    }
    return not_found();
  }
  UNREADABLE.erase(*path);

  const std::uint64_t size = stated ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::string content_type(content_type_for(*path));

  if (request.range) {
    if (const std::optional<Span> span = range_of(*request.range, size)) {
      const std::uint64_t length = span->end - span->start + 1;
      if (auto first = first_chunk(fd.get(), span->start, length)) {
        Response out;
        out.status = 206;
        out.headers = {
            {"Content-Type", content_type},
            {"Accept-Ranges", "bytes"},
            {"Content-Range", fmt::format("bytes {}-{}/{}", span->start, span->end, size)},
            {"Content-Length", std::to_string(length)},
            {"Cache-Control", "no-store"},
        };
        out.body = FileStream(std::move(fd), span->start, length, std::move(*first));
        return out;
      }
      // A range that cannot be read: the whole file instead.
    }
  }

  auto first = first_chunk(fd.get(), 0, size);
  if (!first) return not_found();
  Response out;
  out.status = 200;
  out.headers = {
      {"Content-Type", content_type},
      {"Accept-Ranges", "bytes"},
      {"Content-Length", std::to_string(size)},
      {"Cache-Control", "no-store"},
  };
  out.body = FileStream(std::move(fd), 0, size, std::move(*first));
  return out;
}

orvex_native_views::SchemeHandler scheme_handler(std::weak_ptr<Host> weak) {
  return [weak = std::move(weak)](const orvex_native_views::SchemeRequest& request) {
    const std::shared_ptr<Host> host = weak.lock();
    if (!host) return orvex_native_views::SchemeResponse{};
    return scheme::to_native(serve(*host, {request.uri, request.range, request.label}));
  };
}

void reset_for_tests() {
  MISSING.clear();
  UNREADABLE.clear();
  std::lock_guard lock(PLAYBACK_MU);
  PLAYBACK.reset();
}

}  // namespace orvex_canvas::background
