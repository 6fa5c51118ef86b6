// Web search: the provider catalogue, the search settings' JSON form, which key and instance a
// search runs with, and the move of an older document's keys into the secret store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/host/secrets.h"
#include "desktop/settings/search.h"
#include "libs/testing/files.h"
#include "desktop/settings/tests/reading.h"

namespace orvex_settings::settings {
namespace {

namespace fs = std::filesystem;
using orvex_host::secrets::Secrets;
using search::Needs;
using search::Provider;

TEST(SearchProvider, FromIdTrimsAndIgnoresCaseAndRefusesOtherWordsListingTheIds) {
  struct Case {
    std::string text;
    std::optional<Provider::Value> expected;
    std::string message = "";
  } cases[] = {
      {"brave", Provider::Brave},
      {"  BRAVE \n", Provider::Brave},
      {"DuckDuckGo", Provider::DuckDuckGo},
      {"SearXNG", Provider::SearXNG},
      {"tavily", Provider::Tavily},
      {"bing", std::nullopt, R"(no search provider called "bing". Try one of: duckduckgo, brave, searxng, tavily)"},
      {" Bing ", std::nullopt, R"(no search provider called " Bing ". Try one of: duckduckgo, brave, searxng, tavily)"},
      {"", std::nullopt, R"(no search provider called "". Try one of: duckduckgo, brave, searxng, tavily)"},
      {"Brave Search", std::nullopt,
       R"(no search provider called "Brave Search". Try one of: duckduckgo, brave, searxng, tavily)"},
      {"a\"b\n", std::nullopt, R"(no search provider called "a\"b\n". Try one of: duckduckgo, brave, searxng, tavily)"},
  };
  for (const Case& c : cases) {
    const auto got = Provider::from_id(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->value, *c.expected);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().code, "invalid_args");
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST(SearchProvider, TheCatalogueInItsOrder) {
  struct Row {
    const char* id;
    const char* name;
    Needs needs;
    const char* needs_word;
  } rows[] = {
      {"duckduckgo", "DuckDuckGo", Needs::Nothing, R"("nothing")"},
      {"brave", "Brave Search", Needs::Key, R"("key")"},
      {"searxng", "SearXNG", Needs::InstanceUrl, R"("instanceUrl")"},
      {"tavily", "Tavily", Needs::Key, R"("key")"},
  };
  const auto all = Provider::all();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(all[i].id(), rows[i].id);
    EXPECT_EQ(all[i].info().name, rows[i].name);
    EXPECT_EQ(all[i].info().needs, rows[i].needs);
    EXPECT_EQ(orvex_json::to_json(all[i].info().needs), rows[i].needs_word);
    EXPECT_EQ(orvex_json::to_json(all[i]), std::string("\"") + rows[i].id + "\"");
    EXPECT_FALSE(all[i].info().description.empty());
    // Only the provider that needs nothing has no link.
    EXPECT_EQ(all[i].info().link.empty(), rows[i].needs == Needs::Nothing);
  }
  EXPECT_EQ(Provider(Provider::DuckDuckGo).info().description,
            "No key, nothing to sign up for. Reads DuckDuckGo's plain HTML page, which is not an official API — it "
            "can rate-limit or change without notice. Switch provider if it starts coming back empty.");
}

TEST(SearchSettingsJson, WrittenInFixedOrder) {
  EXPECT_EQ(orvex_json::to_json(SearchSettings{}), R"({"provider":"duckduckgo"})");
  const SearchSettings own{Provider::SearXNG, {}, "https://search.example.org", std::nullopt};
  EXPECT_EQ(orvex_json::to_json(own), R"({"provider":"searxng","instanceUrl":"https://search.example.org"})");
  // Keys are written only while the secret store has refused them (they must not be lost).
  const SearchSettings refused{Provider::Brave, {{"tavily", "t"}, {"brave", "b"}}, std::nullopt, "old"};
  EXPECT_EQ(orvex_json::to_json(refused),
            R"({"provider":"brave","keys":{"brave":"b","tavily":"t"},"apiKey":"old"})");
}

TEST(SearchSettingsJson, Reading) {
  struct Case {
    const char* text;
    std::optional<SearchSettings> expected;  // none: refused
    const char* message = "";
  } cases[] = {
      {"{}", SearchSettings{}},
      {R"({"provider":"tavily","later":{"x":1}})", SearchSettings{Provider::Tavily, {}, std::nullopt, std::nullopt}},
      {R"({"apiKey":"a","instanceUrl":"https://s","keys":{"brave":"b"},"provider":"brave"})",
       SearchSettings{Provider::Brave, {{"brave", "b"}}, "https://s", "a"}},
      {R"({"instanceUrl":null,"apiKey":null})", SearchSettings{}},
      {R"({"provider":"DuckDuckGo"})", std::nullopt,
       "unknown variant `DuckDuckGo`, expected one of `duckduckgo`, `brave`, `searxng`, `tavily`"},
      {R"({"provider":null})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"provider":{"brave":null}})", std::nullopt, "invalid type: map, expected a string"},
      {R"({"keys":null})", std::nullopt, "invalid type: null, expected a map"},
      {R"({"keys":{"brave":5}})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"provider":"brave","provider":"brave"})", std::nullopt, "duplicate field `provider`"},
  };
  orvex_settings::testing::expect_reads<SearchSettings>(cases);
}

// A secret store on a file vault of the test's own, and ORVEX_SEARCH_API_KEY restored afterwards.
class SearchKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("ORVEX_SEARCH_API_KEY")) saved_env_ = v;
    ::unsetenv("ORVEX_SEARCH_API_KEY");
  }
  void TearDown() override {
    if (saved_env_) {
      ::setenv("ORVEX_SEARCH_API_KEY", saved_env_->c_str(), 1);
    } else {
      ::unsetenv("ORVEX_SEARCH_API_KEY");
    }
  }
  void store(std::string_view provider, std::string_view key) {
    ASSERT_TRUE(secrets_.set(search::kSecretNamespace, provider, key));
  }

  orvex_testing::TempDir dir_{"orvex-search"};
  Secrets secrets_{dir_.path() / "secrets.json", std::nullopt, nullptr};
  std::optional<std::string> saved_env_;
};

TEST_F(SearchKeysTest, KeyForTakesTheFirstNonBlankSource) {
  struct Case {
    const char* name;
    Provider::Value provider;
    std::map<std::string, std::string> secret;  // secret-store entries by provider id
    SearchSettings search;
    const char* env;  // nullptr: unset
    std::optional<std::string> expected;
  } cases[] = {
      {"the secret store, trimmed", Provider::Brave, {{"brave", "  s-brave \n"}}, {Provider::Brave, {{"brave", "doc"}}, {}, "api"}, "env", "s-brave"},
      {"an older document's entry", Provider::Tavily, {}, {Provider::Tavily, {{"tavily", " doc "}}, {}, {}}, "env", "doc"},
      {"a blank entry falls through", Provider::Brave, {{"brave", "   "}}, {Provider::Brave, {{"brave", " "}}, {}, " api "}, "env", "api"},
      {"apiKey counts for Brave", Provider::Brave, {}, {Provider::Brave, {}, {}, "api"}, nullptr, "api"},
      {"apiKey does not count for Tavily", Provider::Tavily, {}, {Provider::Tavily, {}, {}, "api"}, nullptr, std::nullopt},
      {"the environment, trimmed", Provider::Brave, {{"brave", " "}}, {Provider::Brave, {}, {}, "   "}, "  env-key ", "env-key"},
      {"the environment for any provider", Provider::DuckDuckGo, {{"brave", "b"}}, {}, "env-key", "env-key"},
      {"a blank environment is none", Provider::Tavily, {}, {}, " \t", std::nullopt},
      {"another provider's key is not used", Provider::Tavily, {{"brave", "b"}}, {Provider::Tavily, {{"brave", "b"}}, {}, {}}, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Provider p : Provider::all()) ASSERT_TRUE(secrets_.remove(search::kSecretNamespace, p.id()));
    for (const auto& [provider, key] : c.secret) store(provider, key);
    if (c.env) {
      ::setenv("ORVEX_SEARCH_API_KEY", c.env, 1);
    } else {
      ::unsetenv("ORVEX_SEARCH_API_KEY");
    }
    EXPECT_EQ(c.search.key_for(c.provider, secrets_), c.expected);
  }
}

TEST_F(SearchKeysTest, ReadinessAndCredentialsFollowWhatTheProviderNeeds) {
  EXPECT_TRUE(SearchSettings{}.ready(secrets_));

  SearchSettings searx{Provider::SearXNG, {}, std::nullopt, std::nullopt};
  store("searxng", "a-key-that-does-not-help");
  EXPECT_FALSE(searx.ready(secrets_));
  EXPECT_EQ(searx.credentials(secrets_), (SearchCredentials{"a-key-that-does-not-help", std::nullopt}));
  searx.instance_url = "   ";
  EXPECT_FALSE(searx.ready(secrets_));
  // A blank address is given as empty, not as none.
  EXPECT_EQ(searx.credentials(secrets_).instance_url, "");
  searx.instance_url = " https://search.example.org ";
  EXPECT_TRUE(searx.ready(secrets_));
  EXPECT_EQ(searx.credentials(secrets_).instance_url, "https://search.example.org");

  SearchSettings tavily{Provider::Tavily, {}, "https://ignored", std::nullopt};
  EXPECT_FALSE(tavily.ready(secrets_));
  ::setenv("ORVEX_SEARCH_API_KEY", "from-env", 1);
  EXPECT_TRUE(tavily.ready(secrets_));
  ::unsetenv("ORVEX_SEARCH_API_KEY");
  store("tavily", " tv-key ");
  EXPECT_TRUE(tavily.ready(secrets_));
  EXPECT_EQ(tavily.credentials(secrets_), (SearchCredentials{"tv-key", "https://ignored"}));
}

TEST_F(SearchKeysTest, AnOlderDocumentsKeysMoveToTheSecretStoreAndAreNeverWrittenAgain) {
  struct Case {
    const char* name;
    const char* document;
    std::map<std::string, std::string> before;  // secret-store entries already there
    std::map<std::string, std::string> after;   // secret-store entries afterwards
    bool changed;
  } cases[] = {
      {"keys by provider; apiKey yields to a Brave entry; blank keys dropped",
       R"({"provider":"brave","keys":{"brave":" b-key ","tavily":"  ","searxng":"s-key"},"apiKey":"old"})",
       {},
       {{"brave", "b-key"}, {"searxng", "s-key"}},
       true},
      {"apiKey alone goes under brave", R"({"provider":"brave","apiKey":" old "})", {}, {{"brave", "old"}}, true},
      {"apiKey goes under brave when its entry in keys is blank", R"({"keys":{"brave":" "},"apiKey":"old"})", {},
       {{"brave", "old"}}, true},
      {"a blank apiKey is dropped", R"({"apiKey":"  "})", {}, {}, true},
      {"an entry set later stays", R"({"keys":{"tavily":"old"}})", {{"tavily", "newer"}}, {{"tavily", "newer"}}, true},
      {"nothing to move", R"({"provider":"tavily"})", {{"tavily", "t"}}, {{"tavily", "t"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Provider p : Provider::all()) ASSERT_TRUE(secrets_.remove(search::kSecretNamespace, p.id()));
    for (const auto& [provider, key] : c.before) store(provider, key);
    auto read = orvex_json::from_text<SearchSettings>(c.document);
    ASSERT_TRUE(read) << read.error().to_string();
    SearchSettings search = *read;

    auto moved = move_legacy_search_keys(search, secrets_);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, c.changed);
    EXPECT_TRUE(search.keys.empty());
    EXPECT_FALSE(search.api_key);
    EXPECT_EQ(search.provider, read->provider);
    const std::string written = orvex_json::to_json(search);
    EXPECT_EQ(written.find("keys"), std::string::npos) << written;
    EXPECT_EQ(written.find("apiKey"), std::string::npos) << written;

    std::map<std::string, std::string> now;
    for (const Provider p : Provider::all()) {
      if (auto entry = secrets_.get(search::kSecretNamespace, p.id())) now.emplace(std::string(p.id()), *entry);
    }
    EXPECT_EQ(now, c.after);
  }
}

TEST_F(SearchKeysTest, KeysTheSecretStoreRefusesStayInTheDocumentAndKeepWorking) {
  // A vault path that is a folder: every set fails.
  fs::create_directories(dir_.path() / "vault-is-a-folder" / "secrets.json");
  Secrets broken(dir_.path() / "vault-is-a-folder" / "secrets.json", std::nullopt, nullptr);
  SearchSettings search{Provider::Brave, {{"tavily", "t-key"}}, std::nullopt, "b-key"};

  auto moved = move_legacy_search_keys(search, broken);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "internal");
  EXPECT_EQ(moved.error().message.find("b-key"), std::string::npos);
  // Brave's older single key is kept as Brave's entry, so nothing is lost and both still count.
  EXPECT_EQ(search.keys, (std::map<std::string, std::string>{{"brave", "b-key"}, {"tavily", "t-key"}}));
  EXPECT_FALSE(search.api_key);
  EXPECT_EQ(search.key_for(Provider::Brave, broken), "b-key");
  EXPECT_EQ(search.key_for(Provider::Tavily, broken), "t-key");
  EXPECT_EQ(orvex_json::to_json(search), R"({"provider":"brave","keys":{"brave":"b-key","tavily":"t-key"}})");
}

TEST_F(SearchKeysTest, TakingLegacyKeysListsThemInOrderAndEmptiesTheRecord) {
  SearchSettings search{Provider::Brave, {{"tavily", " t "}, {"brave", ""}, {"other", "o"}}, std::nullopt, " a "};
  const auto taken = take_legacy_keys(search);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].provider, "other");
  EXPECT_EQ(taken[0].key, "o");
  EXPECT_EQ(taken[1].provider, "tavily");
  EXPECT_EQ(taken[1].key, "t");
  EXPECT_EQ(taken[2].provider, "brave");
  EXPECT_EQ(taken[2].key, "a");
  EXPECT_EQ(search, (SearchSettings{Provider::Brave, {}, std::nullopt, std::nullopt}));
}

TEST(SearchPrinting, ShowsWhetherAKeyIsSetNeverTheKey) {
  const SearchSettings search{Provider::Brave, {{"brave", "secret-doc-key"}}, "https://s", "secret-api-key"};
  const SearchCredentials credentials{"secret-run-key", "https://s"};
  for (const std::string& shown : {::testing::PrintToString(search), ::testing::PrintToString(credentials)}) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(shown.find("secret-"), std::string::npos);
    EXPECT_NE(shown.find("https://s"), std::string::npos);
  }
  EXPECT_EQ(::testing::PrintToString(credentials), R"(SearchCredentials { key: (set), instanceUrl: "https://s" })");
}

}  // namespace
}  // namespace orvex_settings::settings
