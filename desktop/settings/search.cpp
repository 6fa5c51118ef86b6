#include "desktop/settings/search.h"

#include <array>
#include <cstdlib>
#include <ostream>

#include "desktop/host/secrets.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_settings::search {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

constexpr std::array<ProviderInfo, 4> kInfo{{
    {"duckduckgo", "DuckDuckGo",
     "No key, nothing to sign up for. Reads DuckDuckGo's plain HTML page, which is not an official API — it can "
     "rate-limit or change without notice. Switch provider if it starts coming back empty.",
     "", Needs::Nothing},
    {"brave", "Brave Search",
     "An independent index with a real API. New keys are metered against a card; the free tier closed to new "
     "signups in 2026.",
     "https://api-dashboard.search.brave.com/app/keys", Needs::Key},
    {"searxng", "SearXNG",
     "Your own instance, so no third party sees the query. Needs `search.formats: [json]` in its settings.yml — "
     "most public instances refuse JSON.",
     "https://docs.searxng.org/dev/search_api.html", Needs::InstanceUrl},
    {"tavily", "Tavily",
     "Built for this: snippets meant to be read by a model rather than a page of links. Free monthly credits, no "
     "card.",
     "https://app.tavily.com/", Needs::Key},
}};

constexpr std::array<Provider, 4> kAll{Provider::DuckDuckGo, Provider::Brave, Provider::SearXNG, Provider::Tavily};

}  // namespace

orvex_wm_types::error::Result<Provider> Provider::from_id(std::string_view text) {
  if (orvex_json::valid_utf8(text)) {
    const std::string_view trimmed = orvex_text::trim(text);
    for (Provider p : kAll) {
      if (orvex_text::ascii_iequal(trimmed, p.id())) return p;
    }
  }
  std::string message = "no search provider called ";
  orvex_json::write_string(message, text);
  message.append(". Try one of: ");
  for (Provider p : kAll) {
    if (p != kAll.front()) message.append(", ");
    message.append(p.id());
  }
  return std::unexpected(ApiError(code::invalid_args, std::move(message)));
}

std::span<const Provider> Provider::all() { return kAll; }

const ProviderInfo& Provider::info() const { return kInfo[value]; }

}  // namespace orvex_settings::search

namespace orvex_settings::settings {

namespace {

using orvex_wm_types::error::ApiError;

// The text trimmed, or none when it is blank (or not text at all).
std::optional<std::string> non_blank(std::string_view text) {
  if (!orvex_json::valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> stored_key(const orvex_host::secrets::Secrets& secrets, std::string_view provider) {
  const auto entry = secrets.get(search::kSecretNamespace, provider);
  return entry ? non_blank(*entry) : std::nullopt;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const SearchCredentials& c) {
  os << "SearchCredentials { key: " << (c.key ? "(set)" : "none") << ", instanceUrl: ";
  if (c.instance_url) {
    os << '"' << *c.instance_url << '"';
  } else {
    os << "none";
  }
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const SearchSettings& s) {
  os << "SearchSettings { provider: " << s.provider.id() << ", keys: [";
  const char* separator = "";
  for (const auto& [name, key] : s.keys) {
    os << separator << '"' << name << '"';
    separator = ", ";
  }
  os << "], instanceUrl: ";
  if (s.instance_url) {
    os << '"' << *s.instance_url << '"';
  } else {
    os << "none";
  }
  return os << ", apiKey: " << (s.api_key ? "(set)" : "none") << " }";
}

std::optional<std::string> SearchSettings::key_for(search::Provider provider,
                                                   const orvex_host::secrets::Secrets& secrets) const {
  if (auto key = stored_key(secrets, provider.id())) return key;
  if (auto at = keys.find(std::string(provider.id())); at != keys.end()) {
    if (auto key = non_blank(at->second)) return key;
  }
  if (provider == search::Provider::Brave && api_key) {
    if (auto key = non_blank(*api_key)) return key;
  }
  if (const char* env = std::getenv("ORVEX_SEARCH_API_KEY")) return non_blank(env);
  return std::nullopt;
}

SearchCredentials SearchSettings::credentials(const orvex_host::secrets::Secrets& secrets) const {
  SearchCredentials out{key_for(provider, secrets), std::nullopt};
  if (instance_url) out.instance_url = std::string(orvex_text::trim(*instance_url));
  return out;
}

bool SearchSettings::ready(const orvex_host::secrets::Secrets& secrets) const {
  switch (provider.info().needs) {
    case search::Needs::Nothing: return true;
    case search::Needs::Key: return key_for(provider, secrets).has_value();
    case search::Needs::InstanceUrl: return instance_url && non_blank(*instance_url);
  }
  return false;
}

std::vector<LegacySearchKey> take_legacy_keys(SearchSettings& record) {
  const std::string_view brave = search::Provider(search::Provider::Brave).id();
  std::vector<LegacySearchKey> out;
  bool brave_given = false;
  for (auto& [provider, key] : record.keys) {
    if (auto trimmed = non_blank(key)) {
      brave_given = brave_given || provider == brave;
      out.push_back({provider, std::move(*trimmed)});
    }
  }
  if (record.api_key && !brave_given) {
    if (auto trimmed = non_blank(*record.api_key)) out.push_back({std::string(brave), std::move(*trimmed)});
  }
  record.keys.clear();
  record.api_key.reset();
  return out;
}

orvex_wm_types::error::Result<bool> move_legacy_search_keys(SearchSettings& record,
                                                            orvex_host::secrets::Secrets& secrets) {
  const bool carried = !record.keys.empty() || record.api_key.has_value();
  std::optional<ApiError> failed;
  for (LegacySearchKey& legacy : take_legacy_keys(record)) {
    if (stored_key(secrets, legacy.provider)) continue;
    auto stored = secrets.set(search::kSecretNamespace, legacy.provider, legacy.key);
    if (stored) continue;
    if (!failed) failed = std::move(stored.error());
    record.keys.insert_or_assign(std::move(legacy.provider), std::move(legacy.key));
  }
  if (failed) return std::unexpected(std::move(*failed));
  return carried;
}

}  // namespace orvex_settings::settings
