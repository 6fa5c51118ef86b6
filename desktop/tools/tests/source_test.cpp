#include "desktop/tools/source.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/tools/signature.h"
#include "desktop/tools/state.h"
#include "libs/testing/minisign.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvex_tools::source {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvex_engine::block_on;
using orvex_testing::MinisignKey;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kNoKey =
    "no tools registry key is pinned in this build, so a downloaded registry cannot be believed";
constexpr std::string_view kRefreshFailed = "the registry could not be refreshed: ";
constexpr std::string_view kBuiltWith = "using the registry Orvex was built with: ";

// A registry document that validates: one tool, one version, one download.
std::string registry_text(std::uint64_t serial, std::string_view expires = "2027-04-16T00:00:00Z",
                          std::string_view summary = "Slice JSON.") {
  return "{\"schema\": 1, \"serial\": " + std::to_string(serial) +
         ", \"generated\": \"2026-10-16T00:00:00Z\", \"expires\": \"" + std::string(expires) +
         "\", \"tools\": {\"jq\": {\"name\": \"jq\", \"summary\": \"" + std::string(summary) +
         "\", \"homepage\": \"https://example.org/jq\", \"tier\": 1, \"programs\": [\"jq\"], \"versions\": "
         "{\"1.8.2\": {\"licence\": {\"spdx\": \"MIT\", \"text\": \"https://example.org/jq/COPYING\"}, "
         "\"source\": {\"url\": \"https://example.org/jq/tree/1.8.2\"}, \"builder\": \"the jq maintainers\", "
         "\"artifacts\": {\"linux-x64\": {\"url\": \"https://example.org/jq/releases/download/1.8.2/jq\", "
         "\"sha256\": \"" +
         std::string(64, 'a') +
         "\", \"size\": 1024, \"format\": \"raw\", \"files\": {\"jq\": {\"path\": \"jq\"}}}}}}}}}";
}

registry::Index index_of(std::string_view text) {
  auto index = registry::Index::parse(text);
  EXPECT_TRUE(index.has_value()) << index.error();
  return index.value_or(registry::Index{});
}

std::string error_text(const ApiError& error) { return error.debug_string(); }
std::string refused(std::string_view message) { return ApiError("signature_invalid", message).debug_string(); }

// The warnings this module logged since the last call.
std::vector<std::string> warnings() {
  std::vector<std::string> out;
  for (auto& line : orvex_testing::captured_log().take())
    if (line.target == "orvex_tools::source" && line.level == orvex_log::Level::warn) out.push_back(line.text);
  return out;
}

struct Published {
  std::string document;
  std::string signature;
};

class SourceTest : public ::testing::Test {
 protected:
  SourceTest() : signer_(minisign_.key("registry")) { orvex_testing::captured_log(); }

  // Signs a document of that serial and puts it and its signature in `folder`.
  Published publish(const fs::path& folder, std::uint64_t serial, std::string_view summary = "Slice JSON.") {
    Published p{registry_text(serial, "2027-04-16T00:00:00Z", summary), ""};
    p.signature = minisign_.sign(signer_, p.document);
    orvex_testing::write_file(folder / "tools.json", p.document);
    orvex_testing::write_file(folder / "tools.json.minisig", p.signature);
    return p;
  }

  fs::path served() const { return dir_.path() / "served"; }
  fs::path tools_dir() const { return dir_.path() / "tools"; }
  std::string served_url() const { return "file://" + (served() / "tools.json").string(); }
  Source file_source() const { return Source{.url = served_url(), .public_keys = {signer_.public_key}}; }

  Shared refresh(const Source& source) {
    auto result = block_on(engine_, slot_.refresh(source, tools_dir()));
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(nullptr);
  }

  std::expected<std::string, std::string> read_url(std::string url) { return block_on(engine_, read(std::move(url))); }

  orvex_testing::TempDir dir_{"orvex-source"};
  orvex_testing::Minisign minisign_{dir_.path()};
  MinisignKey signer_;
  orvex_clock::ManualClock clock_;
  Slot slot_{clock_};
  orvex_engine::Engine engine_{2};
};

// ---- the override file ----------------------------------------------------------------------

TEST_F(SourceTest, FromFileTakesOnlyAWellFormedFileThatOnlyItsOwnerMayWrite) {
  const std::string good = R"({"url": "file:///srv/tools.json", "publicKey": "KEY", "mirror": [1, 2]})";
  enum class Kind { file, link, folder, fifo, none };
  struct Case {
    const char* name;
    Kind kind;
    std::string content;
    mode_t mode;
    bool gives;                // the file gives the source {"file:///srv/tools.json", ["KEY"]}
    const char* warning = "";  // the reason logged, once; empty: nothing logged
  } cases[] = {
      {"its owner's alone", Kind::file, good, 0600, true},
      {"readable by all", Kind::file, good, 0644, true},
      {"read only", Kind::file, good, 0400, true},
      {"missing", Kind::none, "", 0, false},
      {"not JSON", Kind::file, "url=https://x", 0600, false},
      {"an array", Kind::file, "[]", 0600, false},
      {"without a key", Kind::file, R"({"url": "file:///srv/tools.json"})", 0600, false},
      {"without a URL", Kind::file, R"({"publicKey": "KEY"})", 0600, false},
      {"a key that is not text", Kind::file, R"({"url": "file:///srv/tools.json", "publicKey": ["KEY"]})", 0600,
       false},
      {"the URL twice", Kind::file, R"({"url": "file:///a", "url": "file:///srv/tools.json", "publicKey": "KEY"})",
       0600, false},
      {"its group may write", Kind::file, good, 0620, false, "others may write"},
      {"anyone may write", Kind::file, good, 0602, false, "others may write"},
      {"a link to a good file", Kind::link, good, 0600, false, "is a symbolic link"},
      {"a folder", Kind::folder, "", 0700, false, "is not a regular file"},
      {"a named pipe", Kind::fifo, "", 0600, false, "is not a regular file"},
  };
  int n = 0;
  warnings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.path() / ("registry-" + std::to_string(++n) + ".json");
    switch (c.kind) {
      case Kind::file:
        orvex_testing::write_file(file, c.content);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        break;
      case Kind::link:
        orvex_testing::write_file(file.string() + ".target", c.content);
        ASSERT_EQ(::chmod((file.string() + ".target").c_str(), c.mode), 0);
        fs::create_symlink(file.string() + ".target", file);
        break;
      case Kind::folder:
        fs::create_directory(file);
        break;
      case Kind::fifo:
        ASSERT_EQ(::mkfifo(file.c_str(), c.mode), 0);
        break;
      case Kind::none:
        break;
    }
    for (int twice = 0; twice < 2; ++twice) {
      auto source = Source::from_file(file);
      ASSERT_EQ(source.has_value(), c.gives);
      if (source) {
        EXPECT_EQ(source->url, "file:///srv/tools.json");
        EXPECT_EQ(source->public_keys, std::vector<std::string>{"KEY"});
      }
    }
    const auto logged = warnings();
    if (*c.warning == '\0') {
      EXPECT_TRUE(logged.empty()) << logged.front();
    } else {
      // Once, however often the file is looked at.
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0], "ORVEX_TOOLS_REGISTRY names " + file.string() + ", which " + c.warning +
                               "; the registry's default source is used");
    }
  }
}

TEST_F(SourceTest, FromEnvIsTheDefaultSourceUnlessTheVariableNamesAGoodFile) {
  orvex_testing::SavedEnv saved{kRegistryVariable};
  const Source fallback = Source::default_source();
  EXPECT_EQ(fallback.url, "https://download.orvex.dev/tools/v1/tools.json");
  EXPECT_TRUE(fallback.public_keys.empty());

  const fs::path good = dir_.path() / "good.json";
  orvex_testing::write_file(good, R"({"url": "https://registry.example/tools.json", "publicKey": "KEY"})");
  ASSERT_EQ(::chmod(good.c_str(), 0600), 0);
  const fs::path loose = dir_.path() / "loose.json";
  orvex_testing::write_file(loose, R"({"url": "https://registry.example/tools.json", "publicKey": "KEY"})");
  ASSERT_EQ(::chmod(loose.c_str(), 0666), 0);

  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string url;
    std::vector<std::string> keys;
  } cases[] = {
      {"unset", std::nullopt, fallback.url, {}},
      {"empty", "", fallback.url, {}},
      {"a missing file", (dir_.path() / "missing.json").string(), fallback.url, {}},
      {"a file others may write", loose.string(), fallback.url, {}},
      {"a good file", good.string(), "https://registry.example/tools.json", {"KEY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ::setenv(kRegistryVariable, c.value->c_str(), 1);
    } else {
      ::unsetenv(kRegistryVariable);
    }
    const Source source = Source::from_env();
    EXPECT_EQ(source.url, c.url);
    EXPECT_EQ(source.public_keys, c.keys);
  }
}

// ---- reading a URL --------------------------------------------------------------------------

TEST_F(SourceTest, ReadsFileUrlsOfThisMachineOnly) {
  const std::string bytes = orvex_testing::random_bytes(5000, 3) + std::string("\0\n", 2);
  orvex_testing::write_file(dir_.path() / "plain.json", bytes);
  orvex_testing::write_file(dir_.path() / "a b%.json", "spaced");
  const std::string dir = dir_.path().string();
  struct Case {
    const char* name;
    std::string url;
    std::expected<std::string, std::string> want;
  } cases[] = {
      {"a file, whole", "file://" + dir + "/plain.json", bytes},
      {"the host localhost", "file://localhost" + dir + "/plain.json", bytes},
      {"escapes decoded", "file://" + dir + "/a%20b%25.json", "spaced"},
      {"missing", "file://" + dir + "/missing.json",
       std::unexpected("could not read " + dir + "/missing.json: No such file or directory (os error 2)")},
      {"a folder", "file://" + dir,
       std::unexpected("could not read " + dir + ": Is a directory (os error 21)")},
      {"another host", "file://example.org/tools.json",
       std::unexpected(R"("file://example.org/tools.json" is not a file path)")},
      {"a NUL byte", "file://" + dir + "/plain.json%00.txt",
       std::unexpected("\"file://" + dir + "/plain.json%00.txt\" is not a file path")},
      {"not a URL", "tools json", std::unexpected(R"("tools json" is not a URL: relative URL without a base)")},
      {"quoted with escapes", "a\"b", std::unexpected(R"("a\"b" is not a URL: relative URL without a base)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_url(c.url), c.want);
  }
}

TEST_F(SourceTest, ReadsHttpBodiesAndSaysWhyNot) {
  orvex_testing::Nginx nginx;
  const std::string bytes = orvex_testing::random_bytes(300000, 4);
  const std::size_t limit = std::size_t{16} << 20;
  orvex_testing::write_file(nginx.root() / "tools.json", bytes);
  orvex_testing::write_file(nginx.root() / "limit.bin", std::string(limit, 'x'));
  orvex_testing::write_file(nginx.root() / "over.bin", std::string(limit + 1, 'x'));
  orvex_testing::LoopbackSocket closed;

  EXPECT_EQ(read_url(nginx.url("/tools.json")), bytes);
  EXPECT_EQ(read_url(nginx.url("/limit.bin")).value_or("").size(), limit);
  EXPECT_EQ(read_url(nginx.url("/over.bin")),
            std::unexpected("could not read " + nginx.url("/over.bin") + ": the answer is larger than 16 MiB"));
  EXPECT_EQ(read_url(nginx.url("/missing.json")),
            std::unexpected(nginx.url("/missing.json") + " answered 404 Not Found"));
  auto unreachable = read_url(closed.url("/tools.json"));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().starts_with("could not reach " + closed.url("/tools.json") + ": "))
      << unreachable.error();
}

// ---- accepting, storing and reading back a document -----------------------------------------

TEST_F(SourceTest, AcceptChecksTheSignatureTheTextTheDocumentAndTheSerial) {
  const MinisignKey other = minisign_.key("other");
  const std::string document = registry_text(5);
  const std::string signature = minisign_.sign(signer_, document);
  const std::string not_utf8 = registry_text(5, "2027-04-16T00:00:00Z", "Slice \xff JSON.");
  const std::string schema_2 = "{\"schema\": 2" + registry_text(5).substr(std::string_view("{\"schema\": 1").size());
  const std::string not_json = "serial = 5";
  const std::vector<std::string> keys = {signer_.public_key};
  struct Case {
    const char* name;
    std::string document;
    std::string signature;
    std::vector<std::string> keys;
    std::uint64_t last_serial;
    std::string want;  // the accepted serial, or the error
  } cases[] = {
      {"first seen", document, signature, keys, 0, "5"},
      {"the serial seen last", document, signature, keys, 5, "5"},
      {"a newer serial", document, signature, keys, 4, "5"},
      {"the second key pinned", document, signature, {other.public_key, signer_.public_key}, 0, "5"},
      {"an older serial", document, signature, keys, 6,
       refused("the tool registry's serial 5 is lower than 6, already seen: an old registry is being replayed")},
      {"no key pinned", document, signature, {}, 0, refused(kNoKey)},
      {"signed with another key", document, minisign_.sign(other, document), keys, 0,
       error_text(signature::verify(document, minisign_.sign(other, document), signer_.public_key).error())},
      {"changed after signing", document + " ", signature, keys, 0,
       refused("the tool registry's signature does not check out: the signature does not match the document")},
      {"signed bytes that are not UTF-8", not_utf8, minisign_.sign(signer_, not_utf8), keys, 0,
       refused("the tool registry is not UTF-8")},
      {"a signed document that breaks a rule", schema_2, minisign_.sign(signer_, schema_2), keys, 0,
       refused("tool registry: schema 2 is not 1; update Orvex")},
      {"signed text that is not JSON", not_json, minisign_.sign(signer_, not_json), keys, 0,
       error_text(registry::Index::parse(not_json).error())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto accepted = accept(c.document, c.signature, c.keys, c.last_serial);
    EXPECT_EQ(accepted ? std::to_string(accepted->serial) : error_text(accepted.error()), c.want);
  }
}

TEST_F(SourceTest, RememberStoresTheCopyAndOnlyEverRaisesTheSerial) {
  const Published five{registry_text(5), minisign_.sign(signer_, registry_text(5))};
  remember(tools_dir(), index_of(five.document), five.document, five.signature);
  EXPECT_EQ(orvex_testing::read_file(tools_dir() / "registry" / "tools.json"), five.document);
  EXPECT_EQ(orvex_testing::read_file(tools_dir() / "registry" / "tools.json.minisig"), five.signature);
  EXPECT_EQ(state::read(tools_dir()).last_serial, 5u);

  ASSERT_TRUE(state::update(tools_dir(), [](state::State& s) { s.last_serial = 9; }));
  const Published seven{registry_text(7), minisign_.sign(signer_, registry_text(7))};
  remember(tools_dir(), index_of(seven.document), seven.document, seven.signature);
  EXPECT_EQ(orvex_testing::read_file(tools_dir() / "registry" / "tools.json"), seven.document);
  EXPECT_EQ(orvex_testing::read_file(tools_dir() / "registry" / "tools.json.minisig"), seven.signature);
  EXPECT_EQ(state::read(tools_dir()).last_serial, 9u);
  // Each file was replaced whole: nothing is left beside them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tools_dir() / "registry"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tools.json", "tools.json.minisig"}));

  // A "registry" that is not a folder: nothing is written and the serial is not recorded.
  const fs::path blocked = dir_.path() / "blocked";
  orvex_testing::write_file(blocked / "registry", "in the way");
  remember(blocked, index_of(five.document), five.document, five.signature);
  EXPECT_EQ(orvex_testing::read_file(blocked / "registry"), "in the way");
  EXPECT_FALSE(fs::exists(blocked / "state.json"));
}

TEST_F(SourceTest, CachedBelievesOnlyAStoredCopyThatStillChecksOut) {
  const MinisignKey other = minisign_.key("other");
  const Source source = file_source();
  const fs::path stored = tools_dir() / "registry";
  const Published five = publish(stored, 5);

  auto copy = cached(source, tools_dir(), "why");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ((*copy)->origin, Origin::Cached);
  EXPECT_EQ((*copy)->url, source.url);
  EXPECT_EQ((*copy)->note, "why");
  EXPECT_EQ((*copy)->index.serial, 5u);
  EXPECT_EQ(cached(source, tools_dir(), std::nullopt).value()->note, std::nullopt);

  struct Case {
    const char* name;
    std::function<void()> spoil;
    Source source;
  } cases[] = {
      {"keys pinned since that did not sign it", [] {}, Source{source.url, {other.public_key}}},
      {"no key pinned", [] {}, Source{source.url, {}}},
      {"the document changed", [&] { orvex_testing::write_file(stored / "tools.json", five.document + "\n"); },
       source},
      {"the document gone", [&] { fs::remove(stored / "tools.json"); }, source},
      {"the signature gone", [&] { fs::remove(stored / "tools.json.minisig"); }, source},
      {"the signature not text",
       [&] { orvex_testing::write_file(stored / "tools.json.minisig", five.signature + "\xff"); }, source},
      {"a higher serial seen since",
       [&] { ASSERT_TRUE(state::update(tools_dir(), [](state::State& s) { s.last_serial = 6; })); }, source},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tools_dir() / "state.json");
    publish(stored, 5);
    ASSERT_TRUE(cached(source, tools_dir(), std::nullopt).has_value());
    c.spoil();
    EXPECT_FALSE(cached(c.source, tools_dir(), std::nullopt).has_value());
  }
}

// ---- refreshing -----------------------------------------------------------------------------

TEST_F(SourceTest, RefreshBelievesASignedFileAndUsesItForAnHour) {
  const Source source = file_source();
  const Published five = publish(served(), 5);

  const Shared first = refresh(source);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->origin, Origin::Remote);
  EXPECT_EQ(first->url, source.url);
  EXPECT_EQ(first->note, std::nullopt);
  EXPECT_EQ(first->index.serial, 5u);
  EXPECT_EQ(orvex_testing::read_file(tools_dir() / "registry" / "tools.json"), five.document);
  EXPECT_EQ(orvex_testing::read_file(tools_dir() / "registry" / "tools.json.minisig"), five.signature);
  EXPECT_EQ(state::read(tools_dir()).last_serial, 5u);

  // Within the hour the files are not read again: gone, they are not missed.
  fs::remove(served() / "tools.json");
  fs::remove(served() / "tools.json.minisig");
  clock_.advance(3599s + 999ms);
  EXPECT_EQ(refresh(source), first);

  // At the hour they are.
  publish(served(), 6);
  clock_.advance(1ms);
  const Shared second = refresh(source);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->origin, Origin::Remote);
  EXPECT_EQ(second->index.serial, 6u);
  EXPECT_EQ(state::read(tools_dir()).last_serial, 6u);
  EXPECT_EQ(slot_.current(source, tools_dir()), second);
}

TEST_F(SourceTest, RefreshFallsBackToTheStoredCopyAndTriesAgainOnEveryCall) {
  const Source source = file_source();
  publish(served(), 5);
  ASSERT_EQ(refresh(source)->origin, Origin::Remote);

  // An older document replayed in its place.
  clock_.advance(3600s);
  publish(served(), 4);
  const Shared replayed = refresh(source);
  ASSERT_NE(replayed, nullptr);
  EXPECT_EQ(replayed->origin, Origin::Cached);
  EXPECT_EQ(replayed->url, source.url);
  EXPECT_EQ(replayed->index.serial, 5u);
  EXPECT_EQ(replayed->note, std::string(kRefreshFailed) +
                                "the tool registry's serial 4 is lower than 5, already seen: an old registry is "
                                "being replayed");
  EXPECT_EQ(state::read(tools_dir()).last_serial, 5u);

  // A stored copy is never reused as it is: the next call, at the same instant, goes to the source,
  // which now has another document of the same serial.
  const Published again = publish(served(), 5, "Reshape JSON.");
  const Shared same_serial = refresh(source);
  ASSERT_NE(same_serial, nullptr);
  EXPECT_EQ(same_serial->origin, Origin::Remote);
  EXPECT_EQ(same_serial->index.tools.at("jq").summary, "Reshape JSON.");
  EXPECT_EQ(orvex_testing::read_file(tools_dir() / "registry" / "tools.json"), again.document);

  // The source gone.
  clock_.advance(3600s);
  fs::remove(served() / "tools.json");
  const Shared gone = refresh(source);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->origin, Origin::Cached);
  EXPECT_EQ(gone->index.tools.at("jq").summary, "Reshape JSON.");
  EXPECT_EQ(gone->note, std::string(kRefreshFailed) + "could not read " + (served() / "tools.json").string() +
                            ": No such file or directory (os error 2)");
}

TEST_F(SourceTest, RefreshWithNothingBelievableGivesTheCompiledInRegistry) {
  orvex_testing::LoopbackSocket closed;
  const Published five = publish(served(), 5);
  const fs::path unsigned_folder = dir_.path() / "unsigned";
  orvex_testing::write_file(unsigned_folder / "tools.json", five.document);
  const fs::path binary_folder = dir_.path() / "binary";
  orvex_testing::write_file(binary_folder / "tools.json", five.document);
  orvex_testing::write_file(binary_folder / "tools.json.minisig", five.signature + "\xff");
  const std::vector<std::string> keys = {signer_.public_key};
  const std::uint64_t compiled_serial = index_of(registry::compiled_in()).serial;
  struct Case {
    const char* name;
    Source source;
    std::string note;  // after "using the registry Orvex was built with: "
    bool note_is_prefix = false;
  } cases[] = {
      {"no key pinned", Source{served_url(), {}}, std::string(kNoKey)},
      {"no key pinned for an unreachable source", Source{closed.url("/tools/v1/tools.json"), {}},
       std::string(kNoKey)},
      {"an unreachable source", Source{closed.url("/tools/v1/tools.json"), keys},
       "could not reach " + closed.url("/tools/v1/tools.json") + ": ", true},
      {"no signature", Source{"file://" + (unsigned_folder / "tools.json").string(), keys},
       "could not read " + (unsigned_folder / "tools.json.minisig").string() +
           ": No such file or directory (os error 2)"},
      {"a signature that is not text", Source{"file://" + (binary_folder / "tools.json").string(), keys},
       "the registry signature is not text"},
      {"not a URL", Source{"registry", keys}, R"("registry" is not a URL: relative URL without a base)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Shared loaded = refresh(c.source);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->origin, Origin::Bundled);
    EXPECT_EQ(loaded->url, std::nullopt);
    EXPECT_EQ(loaded->index.serial, compiled_serial);
    ASSERT_TRUE(loaded->note.has_value());
    if (c.note_is_prefix) {
      EXPECT_TRUE(loaded->note->starts_with(std::string(kBuiltWith) + c.note)) << *loaded->note;
    } else {
      EXPECT_EQ(*loaded->note, std::string(kBuiltWith) + c.note);
    }
    EXPECT_FALSE(fs::exists(tools_dir() / "registry"));
  }
  // Nor is the compiled-in registry reused: the next call at the same instant believes the source.
  EXPECT_EQ(refresh(file_source())->origin, Origin::Remote);
}

// Without a pinned key nothing downloaded could be believed, so the source is never asked.
TEST_F(SourceTest, ASourceWithoutAKeyIsNeverAsked) {
  orvex_testing::Nginx nginx;
  publish(nginx.root(), 5);
  const Shared loaded = refresh(Source{nginx.url("/tools.json"), {}});
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->origin, Origin::Bundled);
  EXPECT_EQ(loaded->note, std::string(kBuiltWith) + std::string(kNoKey));
  EXPECT_TRUE(nginx.access_log().empty());
}

TEST_F(SourceTest, RefreshOverHttpKeepsTheStoredCopyWhenTheServerFails) {
  orvex_testing::Nginx nginx;
  const Source source{nginx.url("/tools.json"), {signer_.public_key}};
  publish(nginx.root(), 5);
  const Shared first = refresh(source);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->origin, Origin::Remote);
  EXPECT_EQ(nginx.access_log(),
            (std::vector<std::string>{"GET /tools.json 200 -", "GET /tools.json.minisig 200 -"}));

  // The signature gone from the server.
  clock_.advance(3600s);
  fs::remove(nginx.root() / "tools.json.minisig");
  const Shared missing = refresh(source);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->origin, Origin::Cached);
  EXPECT_EQ(missing->note, std::string(kRefreshFailed) + nginx.url("/tools.json.minisig") + " answered 404 Not Found");

  // The server gone.
  nginx.stop();
  const Shared stopped = refresh(source);
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->origin, Origin::Cached);
  EXPECT_EQ(stopped->index.serial, 5u);
  ASSERT_TRUE(stopped->note.has_value());
  EXPECT_TRUE(stopped->note->starts_with(std::string(kRefreshFailed) + "could not reach " + nginx.url("/tools.json") +
                                         ": "))
      << *stopped->note;
}

// A refresh waiting on the network holds no lock: `current` meanwhile fills the slot from the stored
// copy (which takes the write lock), and the refresh's result replaces it when it comes.
TEST_F(SourceTest, CurrentIsNotHeldUpByARefreshWaitingOnTheNetwork) {
  publish(tools_dir() / "registry", 5);
  orvex_testing::ScriptedServer server;
  orvex_testing::Gate gate;
  const Published six = publish(served(), 6);
  server.reply("GET", "/tools.json",
               {.steps = {orvex_testing::Step::wait(gate), orvex_testing::Step::write(six.document)}});
  server.reply("GET", "/tools.json.minisig", {.steps = {orvex_testing::Step::write(six.signature)}});
  const Source source{server.url("/tools.json"), {signer_.public_key}};

  auto refreshing = orvex_engine::spawn(engine_, slot_.refresh(source, tools_dir()));
  ASSERT_TRUE(gate.wait_reached());
  const Shared meanwhile = slot_.current(source, tools_dir());
  ASSERT_NE(meanwhile, nullptr);
  EXPECT_EQ(meanwhile->origin, Origin::Cached);
  EXPECT_EQ(meanwhile->index.serial, 5u);
  gate.open();

  auto refreshed = refreshing.get();
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
  EXPECT_EQ((*refreshed)->origin, Origin::Remote);
  EXPECT_EQ((*refreshed)->index.serial, 6u);
  EXPECT_EQ(slot_.current(source, tools_dir()), *refreshed);
}

// ---- the immediate answer -------------------------------------------------------------------

TEST_F(SourceTest, CurrentKeepsOnlyAStoredCopyAndNeverGoesToTheSource) {
  const Source source = file_source();
  publish(served(), 5);

  // Nothing stored: the compiled-in registry, not kept, so the next call looks for a copy again.
  const Shared compiled = slot_.current(source, tools_dir());
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(compiled->origin, Origin::Bundled);
  EXPECT_EQ(compiled->url, std::nullopt);
  EXPECT_EQ(compiled->note, std::nullopt);
  EXPECT_FALSE(fs::exists(tools_dir()));

  publish(tools_dir() / "registry", 4);
  const Shared stored = slot_.current(source, tools_dir());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->origin, Origin::Cached);
  EXPECT_EQ(stored->index.serial, 4u);
  EXPECT_EQ(stored->note, std::nullopt);

  // Kept whatever its age, also once the copy is gone.
  fs::remove_all(tools_dir());
  clock_.advance(48h);
  EXPECT_EQ(slot_.current(source, tools_dir()), stored);

  // A stored copy in the slot does not spare a refresh the source.
  const Shared refreshed = refresh(source);
  ASSERT_NE(refreshed, nullptr);
  EXPECT_EQ(refreshed->origin, Origin::Remote);
  EXPECT_EQ(refreshed->index.serial, 5u);
  clock_.advance(48h);
  EXPECT_EQ(slot_.current(source, tools_dir()), refreshed);
}

// The process's slot, reached through the environment, in a child process of its own so that
// what it keeps stays out of every other test.
TEST_F(SourceTest, TheProcessSlotTakesItsSourceAndFolderFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Published five = publish(served(), 5);
  std::string text = "{\"url\": ";
  orvex_json::write_string(text, served_url());
  text += ", \"publicKey\": ";
  orvex_json::write_string(text, signer_.public_key);
  text += "}";
  const fs::path override_file = dir_.path() / "source.json";
  orvex_testing::write_file(override_file, text);
  ASSERT_EQ(::chmod(override_file.c_str(), 0600), 0);

  EXPECT_EXIT(
      {
        ::setenv("ORVEX_TOOLS_DIR", tools_dir().c_str(), 1);
        ::setenv(kRegistryVariable, override_file.c_str(), 1);
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
          }
        };
        const Shared before = current();
        check(before && before->origin == Origin::Bundled, "before any refresh: the compiled-in registry");
        auto loaded = block_on(engine_, registry_from_env());
        check(loaded && *loaded && (*loaded)->origin == Origin::Remote && (*loaded)->index.serial == 5,
              "the refresh believes the override's source");
        check(orvex_testing::read_file(tools_dir() / "registry" / "tools.json") == five.document,
              "the copy is stored in the environment's tools folder");
        check(loaded && current() == *loaded, "current answers what the refresh kept");
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- expiry and description -----------------------------------------------------------------

orvex_clock::WallTime at(std::string_view text) { return orvex_clock::read_rfc3339(text).value(); }

TEST(LoadedTest, OnlyADownloadedOrStoredRegistryExpiresFromItsExpiresInstantOn) {
  struct Case {
    const char* name;
    Origin origin;
    std::string expires;
    std::string now;
    bool expired;
  } cases[] = {
      {"remote, just before", Origin::Remote, "2027-04-16T00:00:00Z", "2027-04-15T23:59:59.999999999Z", false},
      {"remote, at the instant", Origin::Remote, "2027-04-16T00:00:00Z", "2027-04-16T00:00:00Z", true},
      {"remote, after", Origin::Remote, "2027-04-16T00:00:00Z", "2030-01-01T00:00:00Z", true},
      {"cached, at the instant", Origin::Cached, "2027-04-16T00:00:00Z", "2027-04-16T00:00:00Z", true},
      {"cached, just before", Origin::Cached, "2027-04-16T00:00:00Z", "2027-04-15T23:59:59Z", false},
      {"an offset, at the instant", Origin::Remote, "2027-04-16T02:00:00+02:00", "2027-04-16T00:00:00Z", true},
      {"an offset, just before", Origin::Remote, "2027-04-16T02:00:00+02:00", "2027-04-15T23:59:59.9Z", false},
      {"a fraction, just before", Origin::Remote, "2027-04-16T00:00:00.5Z", "2027-04-16T00:00:00.499999999Z", false},
      {"a fraction, at the instant", Origin::Remote, "2027-04-16T00:00:00.5Z", "2027-04-16T00:00:00.5Z", true},
      {"beyond the clock's range", Origin::Remote, "9999-12-31T23:59:59Z", "2200-01-01T00:00:00Z", false},
      {"bundled, long after", Origin::Bundled, "2027-04-16T00:00:00Z", "2100-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded{.index = index_of(registry_text(5, c.expires)), .url = "u", .note = {}, .origin = c.origin};
    EXPECT_EQ(loaded.expired(at(c.now)), c.expired);
    EXPECT_EQ(loaded.describe(at(c.now)).find("expired")->as_bool(), c.expired);
  }
}

TEST(LoadedTest, DescribesOriginUrlSerialDatesExpiryAndNoteInThatOrder) {
  const Loaded remote{.index = index_of(registry_text(5)),
                      .url = "https://registry.example/tools.json",
                      .note = std::nullopt,
                      .origin = Origin::Remote};
  EXPECT_EQ(orvex_json::to_string(remote.describe(at("2027-04-16T00:00:00Z"))),
            R"({"origin":"remote","url":"https://registry.example/tools.json","serial":5,)"
            R"("generated":"2026-10-16T00:00:00Z","expires":"2027-04-16T00:00:00Z","expired":true,"note":null})");

  const Loaded stored{.index = index_of(registry_text(18446744073709551615u)),
                      .url = "file:///srv/tools.json",
                      .note = "the registry could not be refreshed: \"x\"",
                      .origin = Origin::Cached};
  EXPECT_EQ(orvex_json::to_string(stored.describe(at("2027-01-01T00:00:00Z"))),
            R"({"origin":"cached","url":"file:///srv/tools.json","serial":18446744073709551615,)"
            R"("generated":"2026-10-16T00:00:00Z","expires":"2027-04-16T00:00:00Z","expired":false,)"
            R"("note":"the registry could not be refreshed: \"x\""})");

  auto compiled = bundled("using the registry Orvex was built with: offline");
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  const registry::Index& index = (*compiled)->index;
  EXPECT_EQ(orvex_json::to_string((*compiled)->describe(at("2100-01-01T00:00:00Z"))),
            R"({"origin":"bundled","url":null,"serial":)" + std::to_string(index.serial) + R"(,"generated":")" +
                index.generated + R"(","expires":")" + index.expires +
                R"(","expired":false,"note":"using the registry Orvex was built with: offline"})");

  EXPECT_EQ(origin_name(Origin::Remote), "remote");
  EXPECT_EQ(origin_name(Origin::Cached), "cached");
  EXPECT_EQ(origin_name(Origin::Bundled), "bundled");
}

}  // namespace
}  // namespace orvex_tools::source
