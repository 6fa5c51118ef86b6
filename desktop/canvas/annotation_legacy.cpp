#include "desktop/canvas/annotation_legacy.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/core.h>

#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/read.h"

namespace orvex_canvas::annotations::migrate {

namespace {

// How large one legacy window file is read at the most; a larger one is moved aside unread, as an
// unreadable one is.
constexpr std::size_t kLegacyFileBytes = std::size_t{64} << 20;

using orvex_json::Value;

void say(const std::string& line) {
  const std::string text = "[orvex-desktop] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The bytes of `s` with every sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

struct LegacyAnnotation {
  std::uint64_t id = 0;
  std::string selector, label, text, created, updated;
  bool resolved = false;
};

struct LegacyPage {
  std::string url;
  std::vector<LegacyAnnotation> annotations;
};

struct LegacyWindow {
  std::string browser_id;
  std::optional<std::string> title;
  std::vector<std::pair<std::string, LegacyPage>> pages;  // ascending URL keys
};

// A member that may be missing (or null); of the wrong type it fails the file.
bool text_member(const Value& v, std::string_view key, std::string& out) {
  const Value* m = v.find(key);
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_string()) return false;
  out = m->as_string();
  return true;
}

std::optional<LegacyWindow> parse_window(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  LegacyWindow w;
  if (!text_member(v, "browserId", w.browser_id)) return std::nullopt;
  if (const Value* t = v.find("title"); t != nullptr && !t->is_null()) {
    if (!t->is_string()) return std::nullopt;
    w.title = t->as_string();
  }
  const Value* pages = v.find("pages");
  if (pages == nullptr || pages->is_null()) return w;
  if (!pages->is_object()) return std::nullopt;
  for (const auto& [url_key, pv] : pages->as_object()) {
    if (!pv.is_object()) return std::nullopt;
    LegacyPage page;
    if (!text_member(pv, "url", page.url)) return std::nullopt;
    if (const Value* list = pv.find("annotations"); list != nullptr && !list->is_null()) {
      if (!list->is_array()) return std::nullopt;
      for (const Value& av : list->as_array()) {
        if (!av.is_object()) return std::nullopt;
        LegacyAnnotation a;
        if (const Value* id = av.find("id"); id != nullptr && !id->is_null()) {
          const auto n = id->is_number() && id->number_text().find_first_of(".eE-") == std::string::npos
                             ? id->to_u64()
                             : std::nullopt;
          if (!n) return std::nullopt;
          a.id = *n;
        }
        if (!text_member(av, "selector", a.selector) || !text_member(av, "label", a.label) ||
            !text_member(av, "text", a.text) || !text_member(av, "created", a.created) ||
            !text_member(av, "updated", a.updated)) {
          return std::nullopt;
        }
        if (const Value* r = av.find("resolved"); r != nullptr && !r->is_null()) {
          if (!r->is_bool()) return std::nullopt;
          a.resolved = r->as_bool();
        }
        page.annotations.push_back(std::move(a));
      }
    }
    w.pages.emplace_back(url_key, std::move(page));
  }
  std::stable_sort(w.pages.begin(), w.pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return w;
}

}  // namespace

std::vector<std::filesystem::path> legacy_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".json" || path.stem() == "store") continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::filesystem::path> fold(const std::filesystem::path& folder, StoreFile& file,
                                        Store::CanonicalUrl canonical_url) {
  const auto found = legacy_files(folder);
  for (const auto& path : found) {
    auto text = orvex_fs::read_file(path, kLegacyFileBytes);
    std::optional<LegacyWindow> window;
    if (text) {
      if (auto value = orvex_json::read(*text)) window = parse_window(*value);
    }
    if (!window) {
      say(fmt::format("unreadable annotations {}: moved to legacy/ unread", path.string()));
      continue;
    }
    const std::string window_id = !window->browser_id.empty() ? window->browser_id : lossy_utf8(path.stem().string());
    const std::string now = records::now_text();
    for (const auto& [url_key, page] : window->pages) {
      const std::string key = "url:" + (canonical_url != nullptr ? canonical_url(url_key) : url_key);
      auto it = file.resources.find(key);
      if (it == file.resources.end()) {
        Resource r;
        r.key = key;
        r.kind = ResourceKind::Page;
        r.location = page.url;
        r.title = window->title;
        it = file.resources.emplace(key, std::move(r)).first;
      }
      auto& held = it->second.annotations;
      for (const LegacyAnnotation& la : page.annotations) {
        const LegacyId legacy{la.id};
        const bool seen = std::any_of(held.begin(), held.end(), [&](const Annotation& h) {
          return h.legacy_id == legacy && h.window == window_id;
        });
        if (seen) continue;
        Annotation a;
        a.id = orvex_hash::Uuid::new_v4().to_string();
        a.legacy_id = legacy;
        a.resource = key;
        a.text = la.text;
        a.status = la.resolved ? Status::resolved : Status::open;
        a.created = !la.created.empty() ? la.created : now;
        a.updated = !la.updated.empty() ? la.updated : a.created;
        a.anchor = Anchor{ElementAnchor{.selector = la.selector, .label = la.label, .viewport = std::nullopt}};
        a.window = window_id;
        held.push_back(std::move(a));
      }
    }
  }
  return found;
}

void retire(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files) {
  const std::filesystem::path legacy = folder / "legacy";
  if (auto made = orvex_fs::ensure_private_folder(legacy); !made) {
    say(fmt::format("mkdir {}: {}", legacy.string(), orvex_fs::os_error_text(made.error())));
    return;
  }
  for (const auto& path : files) {
    std::error_code ec;
    std::filesystem::rename(path, legacy / path.filename(), ec);
    if (ec) say(fmt::format("could not move {} aside: {}", path.string(), orvex_fs::os_error_text(ec)));
  }
}

}  // namespace orvex_canvas::annotations::migrate
