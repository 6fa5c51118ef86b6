// Web search: the four providers it can run through (with what each needs before it can run) and
// the search settings (member `search`) that choose one.
//
// API keys live in the secret store, in the namespace `kSecretNamespace` under the provider's id,
// never in the settings document. Older documents carried them in `keys` (provider id to key) and
// `apiKey` (a single key that counts for Brave only); both are still read, and the store hands them
// to the secret store when it loads such a document (`move_legacy_search_keys`), after which the
// record no longer holds them and a written document carries neither member.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/settings/behavior.h"  // orvex_json::WrappedWordsCodec
#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"

namespace orvex_host::secrets {
class Secrets;
}

namespace orvex_settings::search {

// What a provider needs before it can run.
enum class Needs : std::uint8_t { Nothing, Key, InstanceUrl };

inline auto json_words(std::type_identity<Needs>) {
  return orvex_json::words<Needs>({{Needs::Nothing, "nothing"}, {Needs::Key, "key"}, {Needs::InstanceUrl, "instanceUrl"}})
      .bare_only();
}

// A provider's description, as the search commands and reports show it.
struct ProviderInfo {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view link;  // where to get a key or read how to set it up; empty when nothing is needed
  Needs needs;
};

// The secret store's namespace of web-search API keys; the entry's key is the provider's id.
inline constexpr std::string_view kSecretNamespace = "search";

// One of the four providers. `Provider::DuckDuckGo` and the others work as enumerators; in JSON a
// provider is its id, read case-sensitively.
struct Provider {
  enum Value : std::uint8_t { DuckDuckGo, Brave, SearXNG, Tavily };

  constexpr Provider() noexcept = default;
  constexpr Provider(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // The provider whose id equals the trimmed text, ASCII letters without regard to case. Otherwise
  // "invalid_args": `no search provider called "<text as given>". Try one of: duckduckgo, brave,
  // searxng, tavily`.
  static orvex_wm_types::error::Result<Provider> from_id(std::string_view text);

  // All four, in their fixed order.
  static std::span<const Provider> all();

  const ProviderInfo& info() const;
  std::string_view id() const { return info().id; }

  Value value = DuckDuckGo;
};

inline auto json_words(std::type_identity<Provider::Value>) {
  return orvex_json::words<Provider::Value>({{Provider::DuckDuckGo, "duckduckgo"},
                                             {Provider::Brave, "brave"},
                                             {Provider::SearXNG, "searxng"},
                                             {Provider::Tavily, "tavily"}})
      .bare_only();
}

}  // namespace orvex_settings::search

// Written and read as its id; any other text is an "unknown variant".
template <>
struct orvex_json::Codec<orvex_settings::search::Provider>
    : orvex_json::WrappedWordsCodec<orvex_settings::search::Provider> {};

namespace orvex_settings::settings {

// What a search runs with: the selected provider's key and the instance address.
struct SearchCredentials {
  std::optional<std::string> key;
  std::optional<std::string> instance_url;
  friend bool operator==(const SearchCredentials&, const SearchCredentials&) = default;
  // Says whether a key is set, never the key.
  friend std::ostream& operator<<(std::ostream& os, const SearchCredentials& c);
};

struct SearchSettings {
  search::Provider provider{};
  std::map<std::string, std::string> keys;  // keys of an older document, by provider id
  std::optional<std::string> instance_url;  // the person's own instance, for SearXNG
  std::optional<std::string> api_key;       // the single key of an older document, for Brave

  // The API key to use for `provider`: its secret-store entry, trimmed; else its entry in `keys`,
  // trimmed; for Brave then `api_key`, trimmed; else ORVEX_SEARCH_API_KEY, trimmed, whatever the
  // provider. A key blank after trimming counts as none.
  std::optional<std::string> key_for(search::Provider provider, const orvex_host::secrets::Secrets& secrets) const;

  // The selected provider's key (`key_for`) and `instance_url` trimmed when present (possibly
  // empty).
  SearchCredentials credentials(const orvex_host::secrets::Secrets& secrets) const;

  // Whether the selected provider can run now: always when it needs nothing; with a key when it
  // needs one; with an instance address not blank when it needs that.
  bool ready(const orvex_host::secrets::Secrets& secrets) const;

  // `keys` and `api_key` are written only while they hold something, which is only when the
  // secret store refused to take them (see `move_legacy_search_keys`).
  static auto json_record() {
    using orvex_json::field;
    using S = SearchSettings;
    return orvex_json::record<S>(
        "SearchSettings", field("provider", &S::provider, search::Provider{}),
        field("keys", &S::keys, orvex_json::defaulted).skip_if(orvex_json::if_empty),
        field("instanceUrl", &S::instance_url), field("apiKey", &S::api_key));
  }
  friend bool operator==(const SearchSettings&, const SearchSettings&) = default;
  // Shows the provider and instance, and only the names of legacy keys.
  friend std::ostream& operator<<(std::ostream& os, const SearchSettings& s);
};

// One key an older document carried, and the secret-store entry it belongs in.
struct LegacySearchKey {
  std::string provider;  // the entry's key: the provider id it was stored under
  std::string key;       // trimmed
};

// Takes the keys out of the record, in the order they go to the secret store: every entry of
// `keys` that is not blank, then `api_key` under "brave" unless `keys` gave Brave a key. Blank keys
// are dropped. Afterwards the record holds neither `keys` nor `api_key`.
std::vector<LegacySearchKey> take_legacy_keys(SearchSettings& record);

// Moves the keys an older document carried into the secret store, as the store does when it loads
// a document. A key whose provider already has a non-blank secret-store entry is dropped (the
// entry, set later, is the key in use). A key the secret store refuses goes back into the record's
// `keys`, so that it is neither lost nor unused; the first such error is answered. Answers whether
// the record changed, so that the caller saves the document and the file stops carrying the keys.
orvex_wm_types::error::Result<bool> move_legacy_search_keys(SearchSettings& record, orvex_host::secrets::Secrets& secrets);

}  // namespace orvex_settings::settings
