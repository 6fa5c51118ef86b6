#include "desktop/computer-use/computer/access.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/windows/api.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer::access {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kOwnApp = "orvex";
constexpr std::string_view kAppPrefix = "orvex.";
constexpr std::string_view kPackagePrefix = "orvex.app.";

// The kinds with an application of their own, in catalogue order.
constexpr std::array kKindApps{WindowKind::Browser, WindowKind::Terminal, WindowKind::Pdf, WindowKind::Viewer,
                               WindowKind::Editor};
// The panels, in the order a name is tried against them.
constexpr std::array kPanels{WindowKind::Settings, WindowKind::Apps, WindowKind::Inspector, WindowKind::Onboarding};

constexpr std::string_view kUnresolvedHint =
    "phase 1 controls Orvex's windows: orvex, a window kind (browser, terminal, pdf, viewer, editor) or an installed "
    "package with a window. Orvex's own panels (settings, apps, inspector) are never controllable. "
    "wm.computer.listApps() lists them";
constexpr std::string_view kRequestNote =
    "Background control of Orvex's own windows needs no card: it is the reach wm.input light mode already has. Full "
    "control asks the person (requestFullControl); the clipboard and terminals keep their own permissions.";
constexpr std::string_view kFullControlMissing = "this is a full-screen tool and full control has not been approved";

using results::app_locks_held;
using results::flag_missing;
using results::not_granted;
using results::takeover_needs_approval;

std::string normalise(std::string_view name) { return orvex_text::lower(orvex_text::trim(name)); }

bool controllable(WindowKind kind) {
  return std::find(kPanels.begin(), kPanels.end(), kind) == kPanels.end();
}

// The rest of `text` after `prefix`, when it begins with it.
std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

// A copy of the registry's controllable windows; none without a registry.
std::optional<std::vector<WindowInfo>> controllable_windows(Host& host) {
  std::vector<WindowInfo> windows;
  {
    const auto state = orvex_windows::api::win_state(host);
    if (!state) return std::nullopt;
    windows = state->windows;
  }
  std::erase_if(windows, [](const WindowInfo& w) { return !controllable(w.kind); });
  return windows;
}

// A decimal unsigned number: an optional "+", then at least one digit and digits only.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool running(const AppEntry& entry) { return entry.windows > 0 || entry.bundle_id == kOwnApp; }

}  // namespace

Value AppEntry::to_json() const {
  Object o;
  o.push_back("bundleId", bundle_id);
  o.push_back("displayName", display_name);
  o.push_back("tier", "full");
  o.push_back("isSentinel", false);
  o.push_back("running", running(*this));
  o.push_back("windows", windows);
  o.push_back("pid", static_cast<std::int64_t>(::getpid()));
  return Value(std::move(o));
}

std::string_view kind_name(WindowKind kind) { return orvex_json::word_of(kind); }

std::optional<WindowKind> protected_kind(std::string_view name) {
  const std::string n = normalise(name);
  for (WindowKind kind : kPanels) {
    const std::string_view word = kind_name(kind);
    if (n == word || after(n, kAppPrefix) == word) return kind;
  }
  return std::nullopt;
}

std::string app_of(const WindowInfo& window) { return orvex_desktop_model::app_of(window); }

std::vector<AppEntry> catalog(Host& host) {
  struct Package {
    std::string id;
    std::string name;
  };
  std::vector<Package> packages;
  for (auto& manifest : seams::leaves(host)->installed_manifests(host)) {
    if (!manifest.ui) continue;
    packages.push_back(Package{.id = manifest.id, .name = manifest.name.value_or(manifest.id)});
  }
  const std::optional<std::vector<WindowInfo>> windows = controllable_windows(host);
  if (!windows) return {};

  const auto count = [&](std::string_view app) {
    return static_cast<std::uint64_t>(
        std::ranges::count_if(*windows, [&](const WindowInfo& w) { return access::app_of(w) == app; }));
  };
  std::vector<AppEntry> out;
  out.push_back(AppEntry{.bundle_id = std::string(kOwnApp),
                         .display_name = "Orvex (every window but its own panels)",
                         .windows = windows->size()});
  for (WindowKind kind : kKindApps) {
    std::string word(kind_name(kind));
    std::string id = std::string(kAppPrefix) + word;
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    const std::uint64_t n = count(id);
    out.push_back(AppEntry{.bundle_id = std::move(id), .display_name = word + " windows", .windows = n});
  }
  for (Package& package : packages) {
    std::string id = std::string(kPackagePrefix) + package.id;
    const std::uint64_t n = count(id);
    out.push_back(AppEntry{.bundle_id = std::move(id), .display_name = std::move(package.name), .windows = n});
  }
  return out;
}

std::optional<AppEntry> resolve_name(std::span<const AppEntry> catalogue, std::string_view name) {
  const std::string n = normalise(name);
  if (n == "orvex desktop" || n == "workbench") {
    for (const AppEntry& entry : catalogue) {
      if (entry.bundle_id == kOwnApp) return entry;
    }
    return std::nullopt;
  }
  for (const AppEntry& entry : catalogue) {
    const std::string id = orvex_text::lower(entry.bundle_id);
    if (id == n || after(id, kPackagePrefix) == n || after(id, kAppPrefix) == n ||
        orvex_text::lower(entry.display_name) == n) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<std::string> canonical(Host& host, std::string_view name) {
  if (protected_kind(name)) return std::nullopt;
  const std::string n = normalise(name);
  if (n == "workbench" || n == kOwnApp) return std::string(kOwnApp);
  for (WindowKind kind : kKindApps) {
    const std::string_view word = kind_name(kind);
    if (n == word || after(n, kAppPrefix) == word) return std::string(kAppPrefix) + std::string(word);
  }
  const std::string_view package = after(n, kPackagePrefix).value_or(n);
  {
    const auto state = orvex_windows::api::win_state(host);
    if (!state) return std::nullopt;
    for (const WindowInfo& w : state->windows) {
      if (w.app_id && orvex_text::lower(*w.app_id) == package) {
        return std::string(kPackagePrefix) + std::string(package);
      }
    }
  }
  const std::vector<AppEntry> catalogue = catalog(host);
  if (auto entry = resolve_name(catalogue, name)) return std::move(entry->bundle_id);
  return std::nullopt;
}

bool granted(std::string_view session, std::string_view app) { return session::is_granted(session, app); }

std::vector<WindowInfo> windows_of(Host& host, std::string_view app) {
  const auto state = orvex_windows::api::win_state(host);
  if (!state) return {};
  return orvex_desktop_model::windows_of_app(state->windows, app);
}

Flags flags_from(const Value& args) {
  const Value* nested = args.find("flags");
  const auto flag = [&](std::string_view key) {
    const Value* v = args.find(key);
    if (v == nullptr && nested != nullptr) v = nested->find(key);
    return v != nullptr && v->is_bool() && v->as_bool();
  };
  return Flags{.clipboard_read = flag("clipboardRead"),
               .clipboard_write = flag("clipboardWrite"),
               .system_key_combos = flag("systemKeyCombos")};
}

Value flags_json(const Flags& flags) { return flags.to_json(); }

std::expected<Value, ApiError> list_apps(Host& host, const Value& args) {
  std::vector<AppEntry> entries = catalog(host);
  std::optional<std::string> query;
  if (const std::string* q = args.string_at("query")) query = orvex_text::lower(*q);

  std::uint64_t limit = kDefaultLimit;
  if (const Value* v = args.find("limit")) limit = v->to_u64().value_or(kDefaultLimit);
  if (limit == 0 || limit > kMaxLimit) return std::unexpected(ApiError(code::invalid_args, "limit is 1 to 200"));

  std::uint64_t cursor = 0;
  if (const std::string* c = args.string_at("cursor")) {
    const std::optional<std::uint64_t> parsed = decimal(*c);
    if (!parsed) return std::unexpected(ApiError(code::invalid_args, "cursor is the nextCursor of a previous page"));
    cursor = *parsed;
  }

  if (query) {
    std::erase_if(entries, [&](const AppEntry& e) {
      return !orvex_text::lower(e.bundle_id).contains(*query) && !orvex_text::lower(e.display_name).contains(*query);
    });
  }
  const Value* running_first = args.find("runningFirst");
  if (!(running_first != nullptr && running_first->is_bool() && !running_first->as_bool())) {
    std::ranges::stable_sort(entries, [](const AppEntry& a, const AppEntry& b) { return running(a) && !running(b); });
  }

  const std::uint64_t kept = entries.size();
  const std::uint64_t end = std::min(kept, cursor > kept ? kept : cursor + limit);
  Array page;
  for (std::uint64_t i = cursor; i < end; ++i) page.push_back(entries[i].to_json());
  Object out;
  out.push_back("apps", Value(std::move(page)));
  if (end < kept) out.push_back("nextCursor", std::to_string(end));
  return Value(std::move(out));
}

std::expected<Value, ApiError> resolve_access(Host& host, std::string_view session, const Value& args) {
  const std::vector<AppEntry> catalogue = catalog(host);
  std::vector<std::string> names;
  if (const Value* apps = args.find("apps"); apps != nullptr && apps->is_array()) {
    for (const Value& app : apps->as_array()) {
      if (app.is_string()) names.push_back(app.as_string());
    }
  }
  if (names.size() > kMaxResolve) {
    return std::unexpected(ApiError(code::invalid_args, "resolveAccess takes up to 10 apps; split the list"));
  }

  Array resolved;
  Array unresolved;
  for (const std::string& name : names) {
    if (const std::optional<WindowKind> panel = protected_kind(name)) {
      Object item;
      item.push_back("name", name);
      item.push_back("reason", "window_protected");
      item.push_back("hint", input::guard::protected_app(name, *panel).message);
      unresolved.emplace_back(std::move(item));
    } else if (const std::optional<AppEntry> entry = resolve_name(catalogue, name)) {
      resolved.push_back(entry->to_json());
    } else {
      Object item;
      item.push_back("name", name);
      item.push_back("hint", kUnresolvedHint);
      unresolved.emplace_back(std::move(item));
    }
  }

  const Flags requested = flags_from(args);
  session::declare_flags(session, requested);

  Object out;
  out.push_back("apps", Value(std::move(resolved)));
  out.push_back("unresolved", Value(std::move(unresolved)));
  out.push_back("flags", flags_json(requested));
  out.push_back("preferredModeDefault", "background");
  out.push_back("screenshotFiltering", "native");
  out.push_back("willHide", Value(Array{}));
  return Value(std::move(out));
}

std::expected<Value, ApiError> request_access(Host& host, std::string_view session, const Value& args) {
  const std::string* reason = args.string_at("reason");
  if (reason == nullptr || orvex_text::trim(*reason).empty()) {
    return std::unexpected(ApiError(code::invalid_args, "reason is required: one sentence describing the task"));
  }
  const Value* apps = args.find("apps");
  const Array* list = apps != nullptr ? apps->if_array() : nullptr;
  if (list != nullptr && list->size() > kMaxRequest) {
    return std::unexpected(
        ApiError(code::invalid_args, "requestAccess takes up to 32 apps; split the list across calls"));
  }

  std::vector<std::string> to_grant;
  if (list != nullptr) {
    for (const Value& app : *list) {
      std::string name;
      if (const std::string* id = app.string_at("bundleId")) {
        name = *id;
      } else if (app.is_string()) {
        name = app.as_string();
      }
      if (const std::optional<WindowKind> panel = protected_kind(name)) {
        return std::unexpected(input::guard::protected_app(name, *panel));
      }
      std::optional<std::string> id = canonical(host, name);
      if (!id) return std::unexpected(not_granted(name));
      to_grant.push_back(std::move(*id));
    }
  }

  const Flags requested = flags_from(args);
  if (const std::vector<std::string> missing = session::unresolved_flags(session, requested); !missing.empty()) {
    return std::unexpected(flag_missing(missing.front()));
  }

  const session::Granted now = session::grant(session, to_grant, requested);
  Array held;
  for (const std::string& app : now.apps) held.emplace_back(app);
  Object out;
  out.push_back("granted", true);
  out.push_back("enabled", true);
  out.push_back("apps", Value(std::move(held)));
  out.push_back("flags", flags_json(now.flags));
  out.push_back("mode", "background");
  out.push_back("note", kRequestNote);
  return Value(std::move(out));
}

Value list_granted(std::string_view session) { return session::granted_summary(session); }

std::expected<Value, ApiError> app_release(Host& host, std::string_view session, const Value& args) {
  const std::string* app = args.string_at("app");
  const std::string* window_id = args.string_at("windowId");
  if (window_id != nullptr && app == nullptr) {
    return std::unexpected(ApiError(code::invalid_args, "windowId requires app"));
  }
  std::uint64_t released = 0;
  if (app == nullptr) {
    released = session::release_all(session);
  } else {
    std::vector<std::string> ids;
    if (window_id != nullptr) {
      ids.push_back(*window_id);
    } else {
      const std::string id = canonical(host, *app).value_or(*app);
      for (WindowInfo& w : windows_of(host, id)) ids.push_back(std::move(w.id));
    }
    released = session::release_windows(session, ids);
  }
  Object out;
  out.push_back("released", released);
  return Value(std::move(out));
}

std::expected<void, ApiError> ensure_full(std::string_view session) {
  const session::ModeSummary mode = session::mode_summary(session);
  if (mode.locks > 0) return std::unexpected(app_locks_held(mode.locks));
  if (!mode.full_control) return std::unexpected(takeover_needs_approval(kFullControlMissing));
  if (mode.granted == 0) return std::unexpected(not_granted(kOwnApp));
  return {};
}

}  // namespace orvex_computer_use::computer::access
