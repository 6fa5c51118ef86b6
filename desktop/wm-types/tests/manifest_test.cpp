#include "desktop/wm-types/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/wm-types/exec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_wm_types::manifest {
namespace {

namespace fs = std::filesystem;

const fs::path kFull = fs::path(ORVEX_SOURCE_DIR) / "desktop/wm-types/tests/packages/full";

// A package folder of the test's own, removed afterwards.
class PackageDir {
 public:
  PackageDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-pkg-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~PackageDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const fs::path& name, std::string_view text) const {
    fs::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

// The smallest manifest that passes validation, with members replaced or added.
std::string manifest_with(std::string_view overrides) {
  auto base = orvex_json::read(R"({"id":"x","icon":"i.svg","description":"d","version":"1.0.0"})");
  auto extra = orvex_json::read(overrides);
  EXPECT_TRUE(extra) << overrides;
  for (auto& [k, v] : extra->as_object()) base->as_object().set(k, v);
  return orvex_json::to_string(*base);
}

// The same, decoded without the validation that loading runs.
AppManifest decoded(std::string_view overrides) {
  auto m = orvex_json::from_text<AppManifest>(manifest_with(overrides));
  EXPECT_TRUE(m) << m.error().to_string();
  return m.value_or(AppManifest{});
}

AppManifest parsed(std::string_view overrides) {
  auto m = AppManifest::parse(manifest_with(overrides));
  EXPECT_TRUE(m) << m.error();
  return m.value_or(AppManifest{});
}

// ---------------------------------------------------------------------------------------------
// The record and its JSON form.

TEST(ManifestJson, OnlyAnIdReadsAsAFullManifest) {
  auto m = orvex_json::from_text<AppManifest>(R"({"id":"x"})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->api_version, 1u);
  EXPECT_EQ(m->entry, "main.ts");
  EXPECT_EQ(m->scope, "workspace");
  EXPECT_FALSE(m->name);
  EXPECT_FALSE(m->permissions.pty.requested());
  EXPECT_EQ(orvex_json::to_json(*m),
            R"({"id":"x","apiVersion":1,"name":null,"entry":"main.ts","window":{},"commands":{},"inputs":{},)"
            R"("outputs":{},"permissions":{"wm":false,"exec":[],"http":[],"pty":false,"secrets":[],"screen":false,)"
            R"("web":false,"media":false,"assistant":false,"diagrams":false,"overlay":false,"perf":false,)"
            R"("memory":false,"sourcebook":false,"apps":[],"appOpen":[],"ai":[]},"scope":"workspace","palette":[],)"
            R"("shortcuts":[],"config":{},"oauth":{}})");
  EXPECT_EQ(orvex_json::from_text<AppManifest>(R"({"name":"x"})").error().message, "missing field `id`");
}

TEST(ManifestJson, RecordsReadAndWriteBack) {
  struct Case {
    const char* name;
    const char* member;   // a member of a manifest holding "id" too
    const char* written;  // how the member writes back, or the decoding failure
  } cases[] = {
      {"pty as an empty object asks as true does", R"("permissions":{"pty":{}})", R"("pty":{})"},
      {"web scope with no hosts", R"("permissions":{"web":{"hosts":[],"other":1}})", R"("web":{"hosts":[]})"},
      {"wm scope", R"("permissions":{"wm":{"apps":["a"]}})", R"("wm":{"apps":["a"]})"},
      {"screen scope writes otherApps only when given", R"("permissions":{"screen":{"displays":[2]}})",
       R"("screen":{"displays":[2]})"},
      {"a false grant", R"("permissions":{"media":false})", R"("media":false)"},
      {"window sticky false writes nothing", R"("window":{"sticky":false})", R"("window":{})"},
      {"window in full", R"("window":{"title":"T","minWidget":{"height":2,"width":1},"sticky":true,"width":3})",
       R"("window":{"width":3.0,"title":"T","minWidget":{"width":1.0,"height":2.0},"sticky":true})"},
      {"shortcut without args", R"("shortcuts":[{"keys":"k","command":"c"}])",
       R"("shortcuts":[{"keys":"k","command":"c","args":null}])"},
      {"empty config field", R"("config":{"f":{}})", R"("config":{"f":{"type":"string","secret":false}})"},
      {"empty oauth provider", R"("oauth":{"p":{}})",
       R"("oauth":{"p":{"flow":"authorizationCode","scopes":[],"redirect":"loopback"}})"},
      {"commands in name order", R"("commands":{"z":{},"m":{"effect":"read"},"a":{"help":"h"}})",
       R"("commands":{"a":{"help":"h"},"m":{"effect":"read"},"z":{}})"},
      {"a repeated command keeps the last", R"("commands":{"a":{"help":"1"},"a":{"help":"2"}})",
       R"("commands":{"a":{"help":"2"}})"},
      {"tabs defaults", R"("tabs":{})", R"("tabs":{"max":8,"newTab":"blank","reorder":true,"detach":true})"},
      {"tabs label null is absent", R"("tabs":{"label":null,"max":3})",
       R"("tabs":{"max":3,"newTab":"blank","reorder":true,"detach":true})"},
      {"agent defaults", R"("agent":{})", R"("agent":{"acceptsRole":false,"reassignable":false})"},
      {"agent controls", R"("agent":{"controls":{"read":"r"},"help":"h"})",
       R"("agent":{"help":"h","acceptsRole":false,"reassignable":false,"controls":{"read":"r"}})"},
      {"provider defaults", R"("provider":{})", R"("provider":{"subsystems":[],"verbs":[]})"},
      {"media surface without user agent or oauth",
       R"("permissions":{"mediaSurface":{"oauth":[],"hosts":["a.b"],"script":"s.js","startUrl":"https://a.b/"}})",
       R"("mediaSurface":{"startUrl":"https://a.b/","script":"s.js","hosts":["a.b"]})"},
      {"tools", R"("tools":{"jq":"*"})", R"("tools":{"jq":"*"})"},
      // Refusals.
      {"pty as a string", R"("permissions":{"pty":"yes"})", "data did not match any variant of untagged enum Grant"},
      {"pty as null", R"("permissions":{"pty":null})", "data did not match any variant of untagged enum Grant"},
      {"a negative display", R"("permissions":{"screen":{"displays":[-1]}})",
       "data did not match any variant of untagged enum Grant"},
      {"web hosts of the wrong kind", R"("permissions":{"web":{"hosts":"a"}})",
       "data did not match any variant of untagged enum Grant"},
      {"minWidget without height", R"("window":{"minWidget":{"width":1}})", "missing field `height`"},
      {"shortcut without command", R"("shortcuts":[{"keys":"k"}])", "missing field `command`"},
      {"newTab of another word", R"("tabs":{"newTab":"new"})", "unknown variant `new`, expected `blank` or `none`"},
      {"permissions of the wrong kind", R"("permissions":"all")", R"(invalid type: string "all", expected struct Permissions)"},
      {"commands entry of the wrong kind", R"("commands":{"a":"x"})",
       R"(invalid type: string "x", expected struct CommandSpec)"},
      {"apiVersion out of range", R"("apiVersion":-1)", "invalid value: integer `-1`, expected u32"},
      {"a record key given twice", R"("window":{"title":"a","title":"b"})", "duplicate field `title`"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"id":"x",)") + c.member + "}";
    auto m = orvex_json::from_text<AppManifest>(text);
    const std::string want = c.written;
    if (want.starts_with("\"")) {
      ASSERT_TRUE(m) << c.name << ": " << m.error().to_string();
      const std::string out = orvex_json::to_json(*m);
      EXPECT_NE(out.find(want), std::string::npos) << c.name << "\n" << out;
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error().message, want) << c.name;
      EXPECT_TRUE(m.error().position) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Loading and validation.

TEST(ManifestLoad, FullPackageLoadsAndRoundTrips) {
  auto m = AppManifest::load(kFull);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, "notes");
  EXPECT_EQ(m->commands.begin()->first, "add");
  EXPECT_TRUE(m->permissions.pty.requested());
  ASSERT_NE(m->permissions.web.scope(), nullptr);
  EXPECT_TRUE(m->permissions.web.scope()->hosts.empty());
  EXPECT_EQ(m->permissions.screen.scope()->displays, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_FALSE(m->agent);
  EXPECT_EQ(m->palette.at(0).source, "wm");
  auto again = AppManifest::parse(orvex_json::to_json(*m));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *m);
  EXPECT_EQ(orvex_json::to_json(*again), orvex_json::to_json(*m));
  EXPECT_TRUE(m->api_compatible());
}

TEST(ManifestLoad, ValidationRefusesTheFirstFailingRule) {
  struct Case {
    const char* overrides;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"id":""})", "invalid_args", "manifest id must not be empty"},
      {R"({"id":"","icon":" "})", "invalid_args", "manifest id must not be empty"},
      {R"({"id":"My_App"})", "invalid_args", R"(app "My_App" must be lowercase letters, digits or '-')"},
      {R"({"id":"a b"})", "invalid_args", R"(app "a b" must be lowercase letters, digits or '-')"},
      {R"({"icon":"   "})", "invalid_args",
       R"(app "x" has no icon: add "icon": "icon.svg" to its manifest, pointing at an SVG or PNG in the package)"},
      {R"({"icon":" /abs.svg"})", "invalid_args", R"(icon "/abs.svg" must be a relative path inside the package)"},
      {R"({"icon":"../up.svg"})", "invalid_args", R"(icon "../up.svg" must be a relative path inside the package)"},
      {R"({"icon":"a..b.svg"})", "invalid_args", R"(icon "a..b.svg" must be a relative path inside the package)"},
      {R"({"icon":"pic.jpg"})", "invalid_args", R"(icon "pic.jpg" must be an .svg or .png)"},
      {R"({"description":" "})", "invalid_args",
       R"(app "x" has no description: add a one-line "description" saying what it is, which is the line the )"
       R"(catalogue shows under its name)"},
      {R"({"version":null})", "invalid_args", R"(app "x" has no version: add a semver "version", e.g. "0.1.0")"},
      {R"({"version":"1.2"})", "invalid_args", R"(version "1.2" is not semver: expected MAJOR.MINOR.PATCH)"},
      {R"({"version":"v1.2.3"})", "invalid_args", R"(version "v1.2.3" is not semver: expected MAJOR.MINOR.PATCH)"},
      {R"({"version":"-1.2.3"})", "invalid_args", R"(version "-1.2.3" is not semver: expected MAJOR.MINOR.PATCH)"},
      {R"({"version":"18446744073709551616.0.0"})", "invalid_args",
       R"(version "18446744073709551616.0.0" is not semver: expected MAJOR.MINOR.PATCH)"},
      {R"({"annotations":true})", "invalid_args",
       R"(app "x" declares "annotations": true but has no "ui": only a window can be annotated)"},
      {R"({"tabs":{"max":30},"agent":{},"ui":"i.html"})", "invalid_args",
       R"(app "x" declares both "agent" and "tabs": an agent package cannot have tabs yet, because each agent )"
       R"(window carries its own name, lights and grants)"},
      {R"({"tabs":{}})", "invalid_args", R"(app "x" declares "tabs" but has no "ui": only a window can have tabs)"},
      {R"({"tabs":{"max":30},"ui":"i.html"})", "invalid_args",
       R"(app "x" declares "tabs": { "max": 30 }; it must be between 1 and 24)"},
      {R"({"tabs":{"max":0},"ui":"i.html"})", "invalid_args",
       R"(app "x" declares "tabs": { "max": 0 }; it must be between 1 and 24)"},
      {R"({"strictArgs":true,"commands":{"add":{"args":{"n":"String"}}}})", "invalid_args",
       R"(command "add": field "n" has type "String", which strictArgs does not know; use string, number, )"
       R"(boolean, object, array or any, with [] for a list and ? when it may be left out)"},
      {R"({"commands":{"b":{"effect":"writes"},"a":{"effect":"Read"}}})", "invalid_args",
       R"(command "a" declares effect "Read": expected one of read, write, external)"},
      {R"({"commands":{"b":{"effect":"writes"},"a":{}}})", "invalid_args",
       R"(command "b" declares effect "writes": expected one of read, write, external)"},
      {R"({"commands":{"a.b":{}}})", "invalid_args", R"(command "a.b" must not contain '.')"},
      {R"({"commands":{"send":{}}})", "invalid_args", R"(command "send" is reserved (built-in verb))"},
      {R"({"permissions":{"ai":[" chat ","Chat"]}})", "invalid_args",
       R"(permissions.ai names "Chat", which is not an AI task (expected one of chat, image, video, music, embed))"},
      {R"({"permissions":{"exec":["git -C * log","git -C"]}})", "invalid_args",
       R"(permissions.exec entry "git -C" ends in the option "-C", which may take a value, so it would permit any )"
       R"(arguments after it: add "*" for its value and the word that follows ("git -C * log"), or end the entry )"
       R"(with "$")"},
      {R"({"tools":{"jq":">=1","say":"*"}})", "invalid_args",
       R"(tools names "say"; Orvex does this itself: use wm.voice.speak (Orvex's own voice))"},
      {R"({"permissions":{"mediaSurface":{"startUrl":"http://a.example/","script":"p.js","hosts":["a.example"]}}})",
       "invalid_args", "permissions.mediaSurface: `startUrl` must be https"},
      {R"({"oauth":{"svc":{"flow":"implicit"}}})", "invalid_args",
       R"(oauth provider "svc" must also be listed in permissions.secrets, since it stores a token)"},
      {R"({"permissions":{"secrets":[" svc "]},"oauth":{"svc":{"flow":"implicit"}}})", "unsupported",
       R"(oauth "svc" flow "implicit" is not supported yet (only "authorizationCode"))"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"HTTPS://a/","tokenUrl":"https://a/"}}})",
       "invalid_args", R"(oauth "svc" authorizeUrl must be an https URL for the authorizationCode flow)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/"}}})", "invalid_args",
       R"(oauth "svc" tokenUrl must be an https URL for the authorizationCode flow)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientIdSecret":"slot"}}})",
       "invalid_args", R"(oauth "svc" needs a clientId, or a declared clientIdSecret)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientId":" "}}})",
       "invalid_args", R"(oauth "svc" needs a clientId, or a declared clientIdSecret)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientId":"c","clientSecretSecret":"nope"}}})",
       "invalid_args", R"(oauth "svc" clientSecretSecret "nope" is not in permissions.secrets)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientId":"c","revokeUrl":"http://a/"}}})",
       "invalid_args", R"(oauth "svc" revokeUrl must be an https URL)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientId":"c","scopes":["a b"]}}})",
       "invalid_args", R"(oauth "svc" scope "a b" must be one word)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientId":"c","scopes":["a","b"],"extraScopes":[""]}}})",
       "invalid_args", R"(oauth "svc" scope "" must be one word)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientId":"c","redirectUri":"http://localhost/cb"}}})",
       "invalid_args", R"(oauth "svc" redirectUri "http://localhost/cb" must be http://localhost or http://127.0.0.1 with a port)"},
      {R"({"permissions":{"secrets":["svc"]},"oauth":{"svc":{"authorizeUrl":"https://a/","tokenUrl":"https://a/",)"
       R"("clientId":"c","redirect":"manual"}}})",
       "invalid_args", R"(oauth "svc" redirect "manual" is not supported (only "loopback"))"},
  };
  PackageDir dir;
  const std::string path = (dir.path() / "manifest.json").string();
  for (const Case& c : cases) {
    dir.write("manifest.json", manifest_with(c.overrides));
    auto m = AppManifest::load(dir.path());
    ASSERT_FALSE(m) << c.overrides;
    EXPECT_EQ(m.error().code, c.code) << c.overrides;
    EXPECT_EQ(m.error().message, "bad manifest " + path + ": " + c.message) << c.overrides;
  }
}

TEST(ManifestLoad, ANameLongerThanAnIdMayBeIsRefusedAsInvalid) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Notes", true},
      {std::string(kMaxNameLength, 'n'), true},
      // 199 bytes and a two-byte letter: 201 bytes, though 200 letters.
      {std::string(kMaxNameLength - 1, 'n') + "\u00e9", false},
      {std::string(kMaxNameLength + 1, 'n'), false},
      {std::string(100'000, 'n'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    auto m = AppManifest::parse(manifest_with(R"({"name":")" + c.name + R"("})"));
    if (c.valid) {
      EXPECT_TRUE(m) << m.error();
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().code, "invalid_args");
      const std::size_t bytes = orvex_json::read("\"" + c.name + "\"")->as_string().size();
      EXPECT_EQ(m.error().message, "app \"x\" has a name of " + std::to_string(bytes) + " bytes: at most " +
                                       std::to_string(kMaxNameLength) + ", as for its id");
    }
  }
}

TEST(ManifestLoad, ANameThatIsEmptyOrHoldsControlOrDirectionCharactersIsRefused) {
  struct Case {
    std::string_view name;  // as JSON text
    std::string_view refused;  // empty: taken
  };
  const std::string holding = R"(app "x" has a name holding )";
  const std::string which = ", which a name may not hold (control and text-direction characters)";
  const Case cases[] = {
      {R"(Notes)", ""},
      {R"(Ünïcödé notes ✓ 日本)", ""},
      {R"(Tab\tname)", "U+0009"},
      {R"(a\u0000b)", "U+0000"},
      {R"(line\nbreak)", "U+000A"},
      {R"(esc\u001b[31m)", "U+001B"},
      {R"(del\u007f)", "U+007F"},
      {R"(c1\u0085)", "U+0085"},
      {R"(evil\u202etxt.exe)", "U+202E"},
      {R"(iso\u2066late)", "U+2066"},
      {R"(mark\u200f)", "U+200F"},
      {R"()", "empty"},
      {R"(   )", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = AppManifest::parse(manifest_with(R"({"name":")" + std::string(c.name) + R"("})"));
    if (c.refused.empty()) {
      EXPECT_TRUE(m) << m.error();
      continue;
    }
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().code, "invalid_args");
    EXPECT_EQ(m.error().message, c.refused == "empty"
                                     ? std::string(R"(app "x" has an empty name: give it one, or leave "name" out to go by its id)")
                                     : holding + std::string(c.refused) + which);
  }
  // No name at all goes by the id.
  EXPECT_TRUE(AppManifest::parse(manifest_with("{}")));
}

TEST(ManifestLoad, AnIdLongerThanItsFolderNamesAllowIsRefusedAsInvalid) {
  struct Case {
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {{1, true}, {kMaxIdLength, true}, {kMaxIdLength + 1, false}, {5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string id(c.length, 'a');
    EXPECT_EQ(valid_id(id), c.valid);
    auto m = AppManifest::parse(manifest_with(R"({"id":")" + id + R"("})"));
    if (c.valid) {
      EXPECT_TRUE(m) << m.error();
      // The longest name the store makes from an id still fits a file name.
      EXPECT_LE(("." + id + ".previous-" + std::string(12, '0')).size(), 255u);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().code, "invalid_args");
      EXPECT_EQ(m.error().message, "app id is " + std::to_string(c.length) + " characters long: at most " +
                                       std::to_string(kMaxIdLength) + " fit in the names of its folders");
    }
  }
}

TEST(ManifestLoad, AcceptedEdges) {
  for (const char* overrides : {
           R"({"id":"9-lives","icon":"assets/x.PNG","version":"1.2.3-beta.1"})",
           R"({"id":"-dash","version":"1.2.3+build.5"})",
           R"({"version":"01.002.3"})",
           R"({"commands":{"Send":{}},"inputs":{"send":{}},"outputs":{"send":{}}})",
           R"({"permissions":{"ai":[" chat "]}})",
           R"({"permissions":{"secrets":["svc","slot"]},"oauth":{"svc":{"authorizeUrl":"https://a/",)"
           R"("tokenUrl":"https://a/","clientIdSecret":"slot","redirectUri":"HTTP://LOCALHOST:9000/"}}})",
           R"({"strictArgs":true,"commands":{"a":{"args":{"ids":" string[]? "}}}})",
       }) {
    EXPECT_TRUE(AppManifest::parse(manifest_with(overrides))) << overrides;
  }
}

TEST(ManifestLoad, DecodingFailuresCarryTheReaderPosition) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {"\xEF\xBB\xBF{\"id\":\"x\"}", "expected value at line 1 column 1"},
      {"{\"id\":\"x\",}", "trailing comma at line 1 column 11"},
      {"{\"id\":\"x\"} // note", "trailing characters at line 1 column 12"},
      {"{\n  \"id\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9"},
      {"{\"id\":\"x\",\"id\":\"y\"}", "duplicate field `id` at line 1 column 14"},
  };
  for (const Case& c : cases) {
    auto m = AppManifest::parse(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().code, "invalid_args");
    EXPECT_EQ(m.error().message, c.message) << c.text;
  }
}

TEST(ManifestLoad, FilesThatAreNotReadRefusedWithNotFound) {
  const std::string valid = manifest_with("{}");
  auto expect_unreadable = [](const fs::path& dir, std::string_view reason) {
    auto m = AppManifest::load(dir);
    ASSERT_FALSE(m) << dir;
    EXPECT_EQ(m.error().code, "not_found");
    EXPECT_EQ(m.error().message, "cannot read " + (dir / "manifest.json").string() + ": " + std::string(reason));
  };
  {
    PackageDir empty;
    expect_unreadable(empty.path(), "No such file or directory");
  }
  {
    PackageDir outside, pkg;
    outside.write("manifest.json", valid);
    fs::create_symlink(outside.path() / "manifest.json", pkg.path() / "manifest.json");
    expect_unreadable(pkg.path(), "it leads outside the folder");
    // A link that climbs out and back in is judged by where it lands.
    PackageDir inner;
    inner.write("real/manifest.json", valid);
    fs::create_symlink("real/manifest.json", inner.path() / "manifest.json");
    EXPECT_TRUE(AppManifest::load(inner.path())) << "a link inside the folder is followed";
  }
  {
    PackageDir pkg;
    pkg.write("manifest.json", std::string(kMaxManifestBytes + 1, ' '));
    expect_unreadable(pkg.path(), "larger than 1048576 bytes");
  }
  {
    PackageDir pkg;
    fs::create_directory(pkg.path() / "manifest.json");
    expect_unreadable(pkg.path(), "not a regular file");
  }
  {
    // A named pipe must not block the reader waiting for a writer.
    PackageDir pkg;
    ASSERT_EQ(::mkfifo((pkg.path() / "manifest.json").c_str(), 0600), 0);
    expect_unreadable(pkg.path(), "not a regular file");
  }
  {
    PackageDir pkg;
    pkg.write("manifest.json", "{\"id\":\"x\xff\"}");
    expect_unreadable(pkg.path(), "stream did not contain valid UTF-8");
  }
}

TEST(ManifestLoad, ApiVersions) {
  struct Case {
    std::uint32_t version;
    const char* message;  // nullptr when compatible
  } cases[] = {
      {0, "x targets app API v0, older than the oldest this Orvex serves (v1): the package needs updating"},
      {1, nullptr},
      {2, "x needs app API v2 but this Orvex provides v1: update Orvex"},
  };
  for (const Case& c : cases) {
    AppManifest m = parsed(R"({"apiVersion":)" + std::to_string(c.version) + "}");
    auto r = m.api_compatible();
    if (!c.message) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), error::ApiError("unsupported", c.message));
    }
  }
}

TEST(ManifestLoad, TabArgument) {
  const AppManifest plain = parsed("{}");
  const AppManifest tabbed = parsed(R"({"tabs":{},"ui":"i.html"})");
  EXPECT_EQ(with_tab_arg(plain, "{ a: string }"), "{ a: string }");
  EXPECT_EQ(with_tab_arg(tabbed, "{ a: string }"), "{ a: string, tabId?: string }");
  EXPECT_EQ(with_tab_arg(tabbed, ""), "{ tabId?: string }");
  EXPECT_EQ(with_tab_arg(tabbed, "{}"), "{ tabId?: string }");
  EXPECT_EQ(tab_arg_line(), "tabId: the tab a command is about, from wm.tabs.list(); omit for the active tab.");
}

// ---------------------------------------------------------------------------------------------
// Queries.

TEST(ManifestQueries, HttpHosts) {
  const AppManifest m = parsed(R"({"permissions":{"http":[" API.Example.COM ","cdn.example.com:443","[::1]",)"
                               R"("bücher.example","127.0.0.1"]}})");
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.com:8443/v1?q=1", true},
      {"http://user:pw@api.example.com/", true},
      {"ws://api.example.com/", false},
      {"https://sub.api.example.com/", false},
      {"https://cdn.example.com/", false},
      {"http://[::1]:8080/", true},
      {"https://xn--bcher-kva.example/", false},
      {"http://0x7f.1/", true},
      {"not a url", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.http_allowed(c.url), c.allowed) << c.url;
}

TEST(ManifestQueries, SecretsProvidersScopeAndRestarts) {
  AppManifest m = decoded(R"({"permissions":{"secrets":[" key ",""," "],"ai":["image "]},"scope":" global",)"
                         R"("config":{"a":{"restart":true},"b":{}},"oauth":{"gh":{}}})");
  EXPECT_TRUE(m.secret_allowed("key"));
  EXPECT_FALSE(m.secret_allowed(" key"));
  EXPECT_FALSE(m.secret_allowed(""));
  EXPECT_TRUE(m.permissions.ai_allows("image"));
  EXPECT_FALSE(m.permissions.ai_allows("chat"));
  EXPECT_NE(m.oauth_provider("gh"), nullptr);
  EXPECT_EQ(m.oauth_provider("GH"), nullptr);
  EXPECT_FALSE(m.is_global());
  m.scope = "Global";
  EXPECT_FALSE(m.is_global());
  m.scope = "global";
  EXPECT_TRUE(m.is_global());
  EXPECT_TRUE(m.config_needs_restart("a"));
  EXPECT_FALSE(m.config_needs_restart("b"));
  m.config_restart = true;
  EXPECT_TRUE(m.config_needs_restart("b"));
  EXPECT_FALSE(m.config_needs_restart("missing"));

  const OAuthProvider& gh = *m.oauth_provider("gh");
  EXPECT_EQ(gh.authorize_endpoint().error(), error::ApiError("invalid_args", "oauth provider has no authorizeUrl"));
  EXPECT_EQ(gh.token_endpoint().error(), error::ApiError("invalid_args", "oauth provider has no tokenUrl"));
}

TEST(ManifestQueries, DeclaredReadsAndEffects) {
  AppManifest m = parsed(R"({"commands":{"a":{"effect":" read "},"b":{"effect":"write"},"c":{"effect":"read"},)"
                         R"("d":{}}})");
  EXPECT_EQ(m.declared_reads(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(m.commands["a"].declared_effect(), effect::PackageEffect::Read);
  EXPECT_FALSE(m.commands["d"].declared_effect());
  m.forget_declared_reads();
  EXPECT_TRUE(m.declared_reads().empty());
  EXPECT_FALSE(m.commands["a"].declared_effect());
  EXPECT_EQ(m.commands["b"].declared_effect(), effect::PackageEffect::Write);
}

TEST(ManifestQueries, ProviderCatalogueEntries) {
  struct Case {
    const char* overrides;
    ProviderKind kind;
    const char* entry;  // nullptr when there is none
  } cases[] = {
      {R"({"scheduleProvider":{}})", ProviderKind::WorkItems, nullptr},
      {R"({"scheduleProvider":{}})", ProviderKind::Schedules,
       R"({"id":"x","label":"x","subsystems":[],"verbs":[],"complete":false})"},
      {R"({"name":"X","provider":{"verbs":["providerListStatuses","providerSetStatus","providerCreate",)"
       R"("providerResolve","providerSearch","providerSearch","more"]}})",
       ProviderKind::WorkItems,
       R"({"id":"x","label":"X","subsystems":[],"verbs":["providerListStatuses","providerSetStatus",)"
       R"("providerCreate","providerResolve","providerSearch","providerSearch","more"],"complete":true})"},
      {R"({"name":"X","provider":{"label":"","subsystems":["s"],"verbs":["ProviderSearch","providerResolve",)"
       R"("providerCreate","providerSetStatus","providerListStatuses"]}})",
       ProviderKind::WorkItems,
       R"({"id":"x","label":"","subsystems":["s"],"verbs":["ProviderSearch","providerResolve","providerCreate",)"
       R"("providerSetStatus","providerListStatuses"],"complete":false})"},
      {R"({"provider":{"verbs":["scheduleSearch","scheduleResolve","scheduleCreate","scheduleUpdate",)"
       R"("scheduleDelete"]}})",
       ProviderKind::WorkItems,
       R"({"id":"x","label":"x","subsystems":[],"verbs":["scheduleSearch","scheduleResolve","scheduleCreate",)"
       R"("scheduleUpdate","scheduleDelete"],"complete":false})"},
  };
  for (const Case& c : cases) {
    auto entry = provider_entry(parsed(c.overrides), c.kind);
    if (!c.entry) {
      EXPECT_FALSE(entry) << c.overrides;
    } else {
      ASSERT_TRUE(entry) << c.overrides;
      EXPECT_EQ(orvex_json::to_string(*entry), c.entry);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Declarations.

TEST(MediaSurface, NormalisedListsAndHostTest) {
  media_surface::MediaSurfaceSpec s;
  s.hosts = {"Example-Stream.TEST", " example-stream.test ", "cdn.example.test"};
  s.oauth = {" b", "a", "b"};
  EXPECT_EQ(s.host_list(), (std::vector<std::string>{"cdn.example.test", "example-stream.test"}));
  EXPECT_EQ(s.oauth_list(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.allows_host("sdk.Example-Stream.test"));
  EXPECT_TRUE(s.allows_host("a.b.example-stream.test"));
  EXPECT_FALSE(s.allows_host("notexample-stream.test"));
  EXPECT_FALSE(s.allows_host(" example-stream.test"));
  EXPECT_FALSE(media_surface::MediaSurfaceSpec{}.allows_host("x"));
  EXPECT_FALSE(s.safari_agent());
  s.user_agent = " safari ";
  EXPECT_TRUE(s.safari_agent());
}

TEST(MediaSurface, Validation) {
  const std::map<std::string, OAuthProvider> providers = {{"b", OAuthProvider{}}};
  struct Case {
    std::vector<std::string> hosts;
    std::string start, script;
    std::optional<std::string> agent;
    std::vector<std::string> oauth;
    const char* reason;  // nullptr when valid
  } cases[] = {
      {{"example.test"}, "https://player.example.test/", "surface/player.js", std::nullopt, {}, nullptr},
      {{"example.test"}, " HTTPS://EXAMPLE.TEST/ ", "./player.js", " safari ", {"b"}, nullptr},
      {{"127.0.0.1"}, "https://127.0.0.1/", "p.js", "webkit", {}, nullptr},
      {{}, "https://example.test/", "p.js", std::nullopt, {}, "`hosts` must name at least one host"},
      {{"localhost"}, "https://localhost/", "p.js", std::nullopt, {},
       R"("localhost" is not a host suffix (letters, digits, '-' and '.', with a dot))"},
      {{".example.test"}, "", "", std::nullopt, {}, R"(".example.test" is not a host suffix (letters, digits, '-' and '.', with a dot))"},
      {{"example..test"}, "", "", std::nullopt, {}, R"("example..test" is not a host suffix (letters, digits, '-' and '.', with a dot))"},
      {{"-cdn.example.test"}, "", "", std::nullopt, {},
       R"("-cdn.example.test" is not a host suffix (letters, digits, '-' and '.', with a dot))"},
      {{"*.example.test"}, "", "", std::nullopt, {}, R"("*.example.test" is not a host suffix (letters, digits, '-' and '.', with a dot))"},
      {{"exämple.test"}, "", "", std::nullopt, {}, R"("exämple.test" is not a host suffix (letters, digits, '-' and '.', with a dot))"},
      {{"   "}, "", "", std::nullopt, {}, R"("" is not a host suffix (letters, digits, '-' and '.', with a dot))"},
      {{"example.test"}, "/relative", "p.js", std::nullopt, {}, "`startUrl` is not a URL: relative URL without a base"},
      {{"example.test"}, "https://", "p.js", std::nullopt, {}, "`startUrl` is not a URL: empty host"},
      {{"example.test"}, "http://example.test/", "p.js", std::nullopt, {}, "`startUrl` must be https"},
      {{"example.test"}, "https://u:p@example.test/", "p.js", std::nullopt, {}, "`startUrl` may not carry credentials"},
      {{"example.test"}, "https://u@example.test/", "p.js", std::nullopt, {}, "`startUrl` may not carry credentials"},
      {{"example.test"}, "https://evil.test/", "p.js", std::nullopt, {}, R"(`startUrl`'s host "evil.test" is not under `hosts`)"},
      {{"example.test"}, "https://example.test/", "/player.js", std::nullopt, {},
       "`script` must be a file inside the package, by relative path"},
      {{"example.test"}, "https://example.test/", " ", std::nullopt, {}, "`script` must be a file inside the package, by relative path"},
      {{"example.test"}, "https://example.test/", "a/../b.js", std::nullopt, {},
       "`script` must be a file inside the package, by relative path"},
      {{"example.test"}, "https://example.test/", "..\\x.js", std::nullopt, {},
       "`script` must be a file inside the package, by relative path"},
      {{"example.test"}, "https://example.test/", "p.js", "Safari", {}, R"(`userAgent` "Safari" is not one of webkit, safari)"},
      {{"example.test"}, "https://example.test/", "p.js", std::nullopt, {"b", "a"},
       R"(`oauth` names "a", which is not one of this package's oauth providers)"},
  };
  for (const Case& c : cases) {
    media_surface::MediaSurfaceSpec s{c.start, c.script, c.hosts, c.agent, c.oauth};
    auto r = media_surface::validate(s, providers);
    if (!c.reason) {
      EXPECT_TRUE(r) << c.start << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.reason;
      EXPECT_EQ(r.error(), error::ApiError("invalid_args", std::string("permissions.mediaSurface: ") + c.reason));
    }
  }
}

TEST(OAuthLoopback, FixedPorts) {
  struct Case {
    const char* uri;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"http://127.0.0.1:8888/callback", 8888},
      {"HTTP://LOCALHOST:9000/", 9000},
      {"http://localhost/callback", std::nullopt},
      {"http://localhost:80/cb", std::nullopt},
      {"https://localhost:8443/", std::nullopt},
      {"http://[::1]:8080/", std::nullopt},
      {"http://127.0.0.2:8080/", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(oauth::fixed_loopback(c.uri), c.port) << c.uri;
}

// The consent card of a package that asks for everything.
TEST(ConsentLines, ForAFullManifest) {
  auto m = AppManifest::load(kFull);
  ASSERT_TRUE(m) << m.error();
  const Permissions& p = m->permissions;
  EXPECT_EQ(consent::exec_line(p.exec),
            "Run git -C <arg> log …, tee <arg>, and nothing else (<arg> is any one argument; … is any further "
            "arguments)");
  EXPECT_EQ(consent::http_line(p.http), "Reach api.notes.example, [::1]");
  EXPECT_EQ(consent::apps_line(p.apps), "Use calendar, mail");
  EXPECT_EQ(consent::ai_line(p.ai), "Use AI for chat, embed with the providers set up in Settings ▸ AI, on your keys");
  EXPECT_EQ(consent::media_surface_line(*p.media_surface),
            "Run a hidden media player that plays protected audio and video and reaches only cdn.stream.example, "
            "stream.example, using your notes-cloud sign-in");
  EXPECT_EQ(consent::media_surface_key(*p.media_surface), "mediaSurface:cdn.stream.example,stream.example;oauth:notes-cloud");
  EXPECT_EQ(consent::oauth_line("notes-cloud"), "Sign in to notes-cloud on your behalf");
  EXPECT_EQ(consent::secret_line("client-slot"), "Store a client-slot credential");
}

}  // namespace
}  // namespace orvex_wm_types::manifest
