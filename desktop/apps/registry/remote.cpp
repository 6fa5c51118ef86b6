#include "desktop/apps/registry/remote.h"

#include <utility>

#include "desktop/apps/git_urls.h"
#include "desktop/apps/store.h"
#include "desktop/wm-types/package_args.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/base64.h"

namespace orvex_apps::registry {

std::optional<std::string> icon_data_uri(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  const std::string extension = orvex_text::ascii_lower(relative.extension().string());
  std::string_view media;
  if (extension == ".png") {
    media = "image/png";
  } else if (extension == ".svg") {
    media = "image/svg+xml";
  } else {
    return std::nullopt;
  }
  auto bytes = orvex_fs::read_inside(folder, relative, kIconLimit);
  if (!bytes) return std::nullopt;
  return "data:" + std::string(media) + ";base64," + orvex_text::base64_encode(*bytes);
}

}  // namespace orvex_apps::registry

namespace orvex_apps::registry::remote {

namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The top level of an index: only its list of items, each read on its own.
struct Loose {
  std::vector<Value> apps;

  static auto json_record() {
    using S = Loose;
    return orvex_json::record<S>("Loose", orvex_json::field("apps", &S::apps, orvex_json::defaulted));
  }
};

std::string item_label(const Value& item, std::size_t count) {
  std::string label = "entry " + std::to_string(count);
  if (const std::string* id = item.is_object() ? item.string_at("id") : nullptr) label += " (" + *id + ")";
  return label;
}

}  // namespace

orvex_wm_types::error::Result<FetchedIndex> parse_index(std::string_view text, std::string_view label) {
  auto loose = orvex_json::from_text<Loose>(text);
  if (!loose) {
    return std::unexpected(
        ApiError("registry", std::string(label) + " did not return a registry index: " + loose.error().to_string()));
  }
  FetchedIndex index;
  std::size_t count = 0;
  for (Value& item : loose->apps) {
    const std::string where = item_label(item, ++count);
    auto entry = orvex_json::from_value<RegistryEntry>(std::move(item));
    if (!entry) {
      index.skipped.push_back(where + ": " + entry.error().to_string());
      continue;
    }
    if (entry->path) {
      if (auto checked = orvex_wm_types::package_path::check(*entry->path); !checked) {
        index.skipped.push_back(where + ": " + checked.error());
        continue;
      }
    }
    index.entries.push_back(std::move(*entry));
  }
  return index;
}

std::filesystem::path index_path(const std::filesystem::path& path) {
  return path.extension() == ".json" ? path : path / "index.json";
}

bool is_absolute(std::string_view text) {
  return text.empty() || text.find("://") != std::string_view::npos || text.starts_with("git@") ||
         text.starts_with("data:") || text.starts_with("/");
}

std::string sanitise(std::string_view text) {
  std::string out;
  std::size_t taken = 0;
  // Characters, not bytes: a multi-byte UTF-8 sequence counts once and becomes one "-".
  for (std::size_t i = 0; i < text.size() && taken < 60; ++taken) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(keep ? static_cast<char>(c) : '-');
    i += length;
  }
  return out;
}

FetchedIndex inline_icons(FetchedIndex index, const std::filesystem::path& folder) {
  for (RegistryEntry& entry : index.entries) {
    if (is_absolute(entry.icon)) continue;
    entry.icon = icon_data_uri(folder, entry.icon).value_or(std::string());
  }
  return index;
}

FetchedIndex resolve_local(FetchedIndex index, const std::filesystem::path& base) {
  for (RegistryEntry& entry : index.entries) {
    if (!is_absolute(entry.source)) entry.source = orvex_json::lossy_utf8((base / entry.source).native());
  }
  return inline_icons(std::move(index), base);
}

FetchedIndex resolve_http(FetchedIndex index, std::string_view base) {
  const auto parsed = orvex_url::parse(base);
  if (!parsed) return index;
  const auto resolve = [&](std::string& value) {
    if (is_absolute(value)) return;
    if (auto url = orvex_url::parse(value, *parsed)) value = url->href();
  };
  for (RegistryEntry& entry : index.entries) {
    resolve(entry.source);
    resolve(entry.icon);
  }
  return index;
}

namespace {

using orvex_wm_types::error::Result;

ApiError registry_error(std::string message) { return ApiError("registry", std::move(message)); }

orvex_engine::Task<Result<FetchedIndex>> fetch_local(std::string url) {
  const std::filesystem::path index = index_path(url.substr(std::string_view("file://").size()));
  auto read = co_await orvex_engine::blocking([&index] { return orvex_fs::read_file(index, kIndexLimit); });
  if (!read) {
    co_return std::unexpected(
        registry_error("cannot read " + orvex_json::lossy_utf8(index.native()) + ": " + orvex_fs::os_error_text(read.error())));
  }
  auto parsed = parse_index(orvex_json::lossy_utf8(*read), url);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return resolve_local(std::move(*parsed), index.parent_path());
}

orvex_engine::Task<Result<FetchedIndex>> fetch_http(std::string url) {
  std::string index_url = url;
  if (!index_url.ends_with(".json")) {
    while (index_url.ends_with('/')) index_url.pop_back();
    index_url += "/index.json";
  }
  auto client = orvex_http::Client::create();
  if (!client) co_return std::unexpected(ApiError("internal", "http client: " + client.error()));
  orvex_http::Request request{.url = index_url, .transfer_timeout = kHttpLimit};
  orvex_http::Response response = client->send(std::move(request));
  auto head = co_await response.head();
  if (!head) {
    const std::string reason =
        head.error().is_timeout() ? "no answer within " + std::to_string(kHttpLimit.count()) + " s" : head.error().text;
    co_return std::unexpected(registry_error("cannot reach " + index_url + ": " + reason));
  }
  if (head->status < 200 || head->status > 299) {
    std::string status = std::to_string(head->status);
    const std::string_view reason = head->reason.empty() ? orvex_http::standard_reason(head->status) : head->reason;
    if (!reason.empty()) status += " " + std::string(reason);
    co_return std::unexpected(registry_error(index_url + " answered HTTP " + status + ", not an index"));
  }
  auto body = co_await orvex_http::read_bounded(response, kIndexLimit);
  if (!body) {
    const std::string reason =
        body.error().is_timeout() ? "no answer within " + std::to_string(kHttpLimit.count()) + " s" : body.error().text;
    co_return std::unexpected(registry_error("cannot read " + index_url + ": " + reason));
  }
  if (body->cut) {
    co_return std::unexpected(registry_error("cannot read " + index_url + ": the index is larger than " +
                                             std::to_string(kIndexLimit >> 20) + " MiB"));
  }
  auto parsed = parse_index(orvex_http::body_text(body->bytes, head->header("content-type")), url);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return resolve_http(std::move(*parsed), index_url);
}

// The uuid's 32 hexadecimal digits, without hyphens.
std::string plain_uuid() {
  std::string text = orvex_hash::Uuid::new_v4().to_string();
  std::erase(text, '-');
  return text;
}

Result<FetchedIndex> clone_and_read(const std::string& url, const std::filesystem::path& folder) {
  const auto cloned = store::run_clone(url, folder, {"--depth", "1"}, kGitLimit);
  if (!cloned) return std::unexpected(registry_error("cannot run git: " + cloned.error()));
  if (cloned->cut) {
    return std::unexpected(
        registry_error("cannot clone " + url + ": no answer within " + std::to_string(kGitLimit.count()) + " s"));
  }
  if (cloned->exit_code != 0) {
    return std::unexpected(registry_error("cannot clone " + url + ": " + std::string(orvex_text::trim(cloned->err))));
  }
  // The index is the clone's own file: a link out of the clone is refused, never followed, and it is
  // read within the index's bound.
  auto read = orvex_fs::read_inside(folder, "index.json", kIndexLimit);
  if (!read) return std::unexpected(registry_error(url + " has no index.json at its root (" + read.error() + ")"));
  auto parsed = parse_index(orvex_json::lossy_utf8(*read), url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return inline_icons(std::move(*parsed), folder);
}

orvex_engine::Task<Result<FetchedIndex>> fetch_from_git(std::string url) {
  co_return co_await orvex_engine::blocking([&url]() -> Result<FetchedIndex> {
    auto folder = store::clone_folder("orvex-registry-", sanitise(url) + "-" + plain_uuid());
    if (!folder) return std::unexpected(registry_error("cannot clone " + url + ": " + folder.error().message));
    auto read = clone_and_read(url, *folder);
    store::remove_clone(*folder);
    return read;
  });
}

}  // namespace

orvex_engine::Task<Result<FetchedIndex>> fetch_index(orvex_settings::registry::Registry registry) {
  std::string url(orvex_text::trim(registry.url));
  if (is_git_registry(url)) co_return co_await fetch_from_git(std::move(url));
  if (url.starts_with("file://")) co_return co_await fetch_local(std::move(url));
  co_return co_await fetch_http(std::move(url));
}

orvex_engine::Task<Result<std::vector<RegistryEntry>>> fetch(orvex_settings::registry::Registry registry) {
  auto index = co_await fetch_index(std::move(registry));
  if (!index) co_return std::unexpected(std::move(index.error()));
  co_return std::move(index->entries);
}

}  // namespace orvex_apps::registry::remote
