#include "desktop/canvas/annotate_commands.h"

#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <utility>

#include "desktop/canvas/annotate.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"

namespace orvex_canvas::windows::annotate::commands {

namespace w = orvex_windows::windows;
namespace an = orvex_canvas::annotations;
namespace relay = orvex_canvas::seams::apps::host::annotations;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

an::Store store_of(Host& host) { return an::Store::of(host); }

std::filesystem::path root_of(Host& host) { return std::filesystem::path(orvex_windows::api::workspace_root(host)); }

// The sync step for each of `views` that shows `key` (all of them when `key` is none).
orvex_engine::Task<void> sync_each(std::shared_ptr<Host> host, std::optional<std::string> key,
                                   std::vector<OpenView> views) {
  for (OpenView& open : views) {
    if (key && open.key != *key) continue;
    std::expected<ContentWebview, ApiError> view = get_content_webview(*host, open.window);
    if (!view) continue;
    orvex_engine::Task<Outcome> step = sync(host, std::move(open.window), std::move(*view));
    (void)co_await std::move(step);
  }
}

orvex_engine::Task<std::vector<OpenView>> views_of(std::shared_ptr<Host> host) {
  auto read = [host] { return open_views(*host); };
  co_return co_await orvex_engine::blocking(std::move(read));
}

// The key a command names and the open windows, read together off the workers.
struct Keyed {
  std::string key;
  std::vector<OpenView> views;
};

// The key `which` names in the stored file, with the open windows; the store's or the lookup's error.
Result<Keyed> keyed(Host& host, const Which& which) {
  std::expected<std::shared_ptr<const an::Snapshot>, ApiError> store = store_of(host).snapshot();
  if (!store) return std::unexpected(std::move(store.error()));
  Result<std::string> key = key_of(host, which, (*store)->file);
  if (!key) return std::unexpected(std::move(key.error()));
  return Keyed{std::move(*key), open_views(host)};
}

Value windows_of(const std::string& key, const std::vector<OpenView>& views) {
  Array ids;
  for (const OpenView& open : views) {
    if (open.key == key) ids.emplace_back(open.window);
  }
  return Value(std::move(ids));
}

}  // namespace

Result<std::string> key_of(Host& host, const Which& which, const an::StoreFile& store) {
  if (which.resource) return an::resource::from_arg(*which.resource, store.resources, root_of(host));
  if (which.window_id) {
    std::expected<orvex_desktop_model::WindowInfo, ApiError> record = w::find_window(host, *which.window_id);
    if (!record) return std::unexpected(std::move(record.error()));
    if (std::optional<std::string> key = window_key(host, *record, std::nullopt)) return std::move(*key);
    return std::unexpected(ApiError("invalid_args", "window " + *which.window_id +
                                                        " shows no page, PDF or package resource to annotate (a "
                                                        "package names one with app.annotations.setResource)"));
  }
  return std::unexpected(ApiError("invalid_args", "name a `resource` (a URL, a file path or a key) or a `windowId`"));
}

Result<std::optional<std::string>> comment_key(Host& host, const orvex_desktop_model::WindowInfo& record,
                                               std::optional<std::string_view> url) {
  if (!url) return window_key(host, record, std::nullopt);
  std::expected<std::shared_ptr<const an::Snapshot>, ApiError> store = store_of(host).snapshot();
  if (!store) return std::unexpected(std::move(store.error()));
  std::expected<std::string, ApiError> key = an::resource::from_arg(*url, (*store)->file.resources, root_of(host));
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string>(std::move(*key));
}

std::vector<OpenView> open_views(Host& host) {
  std::vector<OpenView> views;
  if (orvex_host::host::state<std::shared_ptr<w::WindowRegistry>>(host) == nullptr) return views;
  std::vector<orvex_desktop_model::WindowInfo> records;
  {
    auto state = orvex_windows::api::win_state(host);
    if (!state) return views;
    for (const orvex_desktop_model::WindowInfo& record : state->windows) {
      if (is_annotatable(record)) records.push_back(record);
    }
  }
  // The keys are found with the registry released: a package window's asks its package.
  for (orvex_desktop_model::WindowInfo& record : records) {
    std::optional<std::string> key = window_key(host, record, std::nullopt);
    if (!key) continue;
    views.push_back(OpenView{std::move(record.id), std::move(*key), std::move(record.title)});
  }
  return views;
}

orvex_engine::Task<void> sync_views(std::shared_ptr<Host> host, std::string key) {
  std::vector<OpenView> views = co_await views_of(host);
  orvex_engine::Task<void> syncing = sync_each(std::move(host), std::move(key), std::move(views));
  co_await std::move(syncing);
}

ApiError not_found(std::string_view id) { return ApiError("not_found", "no annotation " + std::string(id)); }

Value to_json(const an::Annotation& annotation) { return an::records::to_json(annotation); }

Value to_json(const an::export_::Export& report) { return an::export_::to_json(report); }

orvex_engine::Task<Result<Value>> list(std::shared_ptr<Host> host, Which which) {
  auto find = [host, which] { return keyed(*host, which); };
  Result<Keyed> found = co_await orvex_engine::blocking(std::move(find));
  if (!found) co_return std::unexpected(std::move(found.error()));
  orvex_engine::Task<void> syncing = sync_each(host, found->key, found->views);
  co_await std::move(syncing);

  auto answer = [host, keyed = std::move(*found)]() -> Result<Value> {
    std::expected<std::shared_ptr<const an::Snapshot>, ApiError> snapshot = store_of(*host).snapshot();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const an::StoreFile* store = &(*snapshot)->file;
    const std::string& key = keyed.key;
    const auto held = store->resources.find(key);
    const an::Resource none{key, an::resource::kind_of(key), "", std::nullopt, {}};
    const an::Resource& resource = held != store->resources.end() ? held->second : none;
    Array annotations;
    annotations.reserve(resource.annotations.size());
    for (const an::Annotation& a : resource.annotations) annotations.push_back(to_json(a));
    Array others;
    for (const std::string& other : an::resource::other_versions(key, store->resources)) {
      const auto count = static_cast<std::uint64_t>(store->resources.at(other).annotations.size());
      others.emplace_back(Object{{"resource", other}, {"count", Value(count)}});
    }
    Object out;
    out.push_back("resource", Value(key));
    out.push_back("kind", Value(an::kind_name(resource.kind)));
    out.push_back("location", Value(resource.location));
    out.push_back("title", resource.title ? Value(*resource.title) : Value());
    out.push_back("windows", windows_of(key, keyed.views));
    out.push_back("annotations", Value(std::move(annotations)));
    out.push_back("otherVersions", Value(std::move(others)));
    return Value(std::move(out));
  };
  co_return co_await orvex_engine::blocking(std::move(answer));
}

orvex_engine::Task<Result<Value>> get(std::shared_ptr<Host> host, std::string id) {
  auto read = [host, id]() -> Result<Value> {
    std::expected<std::optional<an::Annotation>, ApiError> got = store_of(*host).get(id);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return std::unexpected(not_found(id));
    return to_json(**got);
  };
  co_return co_await orvex_engine::blocking(std::move(read));
}

orvex_engine::Task<Result<Value>> resolve(std::shared_ptr<Host> host, std::string id, bool reopen) {
  const an::Status wanted = reopen ? an::Status::open : an::Status::resolved;
  auto read = [host, id]() -> Result<std::pair<an::Annotation, std::vector<OpenView>>> {
    std::expected<std::optional<an::Annotation>, ApiError> got = store_of(*host).get(id);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return std::unexpected(not_found(id));
    return std::pair(std::move(**got), open_views(*host));
  };
  auto found = co_await orvex_engine::blocking(std::move(read));
  if (!found) co_return std::unexpected(std::move(found.error()));
  const std::string key = found->first.resource;
  const an::Status before = found->first.status;
  orvex_engine::Task<void> first = sync_each(host, key, found->second);
  co_await std::move(first);

  auto change = [host, id, wanted]() -> Result<an::Annotation> {
    std::expected<std::optional<an::Annotation>, ApiError> set = store_of(*host).set_status(id, wanted);
    if (!set) return std::unexpected(std::move(set.error()));
    if (!*set) return std::unexpected(not_found(id));
    return std::move(**set);
  };
  Result<an::Annotation> changed = co_await orvex_engine::blocking(std::move(change));
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  orvex_engine::Task<void> second = sync_each(host, key, std::move(found->second));
  co_await std::move(second);
  if (before != wanted) relay::changed(*host, key, reopen ? "reopened" : "resolved");
  co_return to_json(*changed);
}

orvex_engine::Task<Result<Value>> clear(std::shared_ptr<Host> host, std::optional<std::string> id, Which which) {
  auto find = [host, id, which]() -> Result<Keyed> {
    const an::Store store = store_of(*host);
    std::string key;
    if (id) {
      std::expected<std::optional<an::Annotation>, ApiError> got = store.get(*id);
      if (!got) return std::unexpected(std::move(got.error()));
      if (!*got) return std::unexpected(not_found(*id));
      key = std::move((*got)->resource);
    } else {
      std::expected<std::shared_ptr<const an::Snapshot>, ApiError> file = store.snapshot();
      if (!file) return std::unexpected(std::move(file.error()));
      Result<std::string> named = key_of(*host, which, (*file)->file);
      if (!named) return std::unexpected(std::move(named.error()));
      key = std::move(*named);
    }
    return Keyed{std::move(key), open_views(*host)};
  };
  Result<Keyed> found = co_await orvex_engine::blocking(std::move(find));
  if (!found) co_return std::unexpected(std::move(found.error()));
  orvex_engine::Task<void> first = sync_each(host, found->key, found->views);
  co_await std::move(first);

  auto remove = [host, id, key = found->key]() -> Result<std::size_t> {
    const an::Store store = store_of(*host);
    if (!id) return store.clear_resource(key);
    std::expected<std::optional<an::Annotation>, ApiError> gone = store.remove(*id);
    if (!gone) return std::unexpected(std::move(gone.error()));
    return *gone ? 1 : 0;
  };
  Result<std::size_t> removed = co_await orvex_engine::blocking(std::move(remove));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  orvex_engine::Task<void> second = sync_each(host, found->key, std::move(found->views));
  co_await std::move(second);
  if (*removed != 0) relay::changed(*host, found->key, "cleared");
  co_return Value(
      Object{{"ok", true}, {"resource", found->key}, {"removed", Value(static_cast<std::uint64_t>(*removed))}});
}

orvex_engine::Task<Result<Value>> export_(std::shared_ptr<Host> host, Which which) {
  const bool everything = !which.resource && !which.window_id;
  auto find = [host, which, everything]() -> Result<Keyed> {
    if (everything) return Keyed{std::string(), open_views(*host)};
    return keyed(*host, which);
  };
  Result<Keyed> found = co_await orvex_engine::blocking(std::move(find));
  if (!found) co_return std::unexpected(std::move(found.error()));
  std::optional<std::string> only;
  if (!everything) only = found->key;
  orvex_engine::Task<void> syncing = sync_each(host, only, found->views);
  co_await std::move(syncing);

  auto build = [host, only, views = std::move(found->views)]() -> Result<Value> {
    const an::Store store = store_of(*host);
    std::vector<an::Resource> resources;
    if (!only) {
      std::expected<std::vector<an::Resource>, ApiError> all = store.all();
      if (!all) return std::unexpected(std::move(all.error()));
      resources = std::move(*all);
    } else {
      std::expected<std::optional<an::Resource>, ApiError> one = store.resource(*only);
      if (!one) return std::unexpected(std::move(one.error()));
      if (*one) resources.push_back(std::move(**one));
    }
    return an::export_::to_json(an::export_::build(resources, views));
  };
  co_return co_await orvex_engine::blocking(std::move(build));
}

orvex_engine::Task<Result<Value>> comment_resolve_uid(std::shared_ptr<Host> host, std::string id) {
  orvex_engine::Task<Result<Value>> resolving = resolve(std::move(host), std::move(id), false);
  Result<Value> resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return Value(Object{{"ok", true}});
}

}  // namespace orvex_canvas::windows::annotate::commands
