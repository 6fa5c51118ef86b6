#include "desktop/apps/registry/remote.h"

#include <utility>

#include "desktop/wm-types/package_args.h"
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
    if (!is_absolute(entry.source)) entry.source = (base / entry.source).string();
  }
  return inline_icons(std::move(index), base);
}

}  // namespace orvex_apps::registry::remote
