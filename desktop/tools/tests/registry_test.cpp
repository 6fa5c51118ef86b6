#include "desktop/tools/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex_tools::registry {
namespace {

const std::string kSha(64, 'a');

// One document with one tool, one version and one artifact, every part of it replaceable.
struct Doc {
  std::string top_extra;  // raw members put before "tools"
  std::string schema = "1";
  std::string generated = "2026-10-16T00:00:00Z";
  std::string expires = "2027-04-16T00:00:00Z";
  std::string other_tools;  // raw members put before the main tool
  std::string id = "jq";
  std::string tool_extra;  // raw members put first in the tool
  std::string tier = "1";
  std::string programs = R"(["jq"])";
  std::string homepage = "https://example.org/jq";
  std::string version = "1.8.2";
  std::string spdx = "MIT";
  std::string licence_text = "https://example.org/jq/blob/1.8.2/COPYING";
  std::string source = R"("url": "https://example.org/jq/tree/1.8.2")";
  std::string builder = "the jq maintainers";
  std::string arch = "linux-x64";
  std::string url = "https://example.org/jq/releases/download/1.8.2/jq-linux-amd64";
  std::string sha256 = kSha;
  std::string size = "1024";
  std::string format = "raw";
  std::string files = R"({"jq": {"path": "jq"}})";
  std::optional<std::string> artifacts;  // replaces the whole artifacts object

  std::string text() const {
    std::string art = artifacts.value_or("{\"" + arch + "\": {\"url\": \"" + url + "\", \"sha256\": \"" + sha256 +
                                         "\", \"size\": " + size + ", \"format\": \"" + format +
                                         "\", \"files\": " + files + "}}");
    return "{" + top_extra + "\"schema\": " + schema + ", \"serial\": 1, \"generated\": \"" + generated +
           "\", \"expires\": \"" + expires + "\", \"tools\": {" + other_tools + "\"" + id + "\": {" + tool_extra +
           "\"name\": \"jq\", \"summary\": \"Slice JSON.\", \"homepage\": \"" + homepage + "\", \"tier\": " + tier +
           ", \"programs\": " + programs + ", \"versions\": {\"" + version + "\": {\"licence\": {\"spdx\": \"" +
           spdx + "\", \"text\": \"" + licence_text + "\"}, \"source\": {" + source + "}, \"builder\": \"" +
           builder + "\", \"artifacts\": " + art + "}}}}}";
  }
};

// A tier-2 tool that passes every rule, for cases that break one tier-2 rule at a time.
Doc tier2() {
  Doc d;
  d.tier = "2";
  d.spdx = "GPL-2.0-only";
  d.tool_extra = R"("patents": "none known",)";
  d.source = R"("url": "https://example.org/jq/tree/1.8.2", "configure": "./configure --static")";
  d.files = R"({"jq": {"path": "jq", "sha256": ")" + kSha + R"(", "signature": "adhoc"}})";
  return d;
}

template <class F>
Doc with(Doc d, F edit) {
  edit(d);
  return d;
}

constexpr std::string_view kPermissiveList =
    "(MIT, Apache-2.0, BSD-2-Clause, BSD-3-Clause, ISC, Unlicense, 0BSD, Zlib, MPL-2.0)";

struct ValidationCase {
  std::string name;
  Doc doc;
  std::string message;  // empty: the document validates
};

TEST(RegistryDocument, ValidationReportsTheFirstViolationInOrder) {
  std::vector<ValidationCase> cases = {
      {"a plain tier-1 tool", Doc{}, ""},
      {"a tier-2 tool with every pin", tier2(), ""},
      {"extra keys at the top and inside a tool are dropped",
       with(Doc{}, [](Doc& d) {
         d.top_extra = R"("mirror": {"any": [1, 2]},)";
         d.tool_extra = R"("colour": "blue",)";
       }),
       ""},
      {"files beyond the programs are not judged",
       with(Doc{}, [](Doc& d) { d.files = R"({"jq": {"path": "jq"}, "extra": {"path": "/abs"}})"; }), ""},
      {"schema 2", with(Doc{}, [](Doc& d) { d.schema = "2"; }), "schema 2 is not 1; update Orvex"},
      {"generated is not a time", with(Doc{}, [](Doc& d) { d.generated = "yesterday"; }),
       R"("yesterday" is not an RFC 3339 time: input is not a date, "T", a time and "Z" or an offset)"},
      {"expires without an offset", with(Doc{}, [](Doc& d) { d.expires = "2027-04-16T00:00:00"; }),
       R"("2027-04-16T00:00:00" is not an RFC 3339 time: input is not a date, "T", a time and "Z" or an offset)"},
      {"a capital in the id", with(Doc{}, [](Doc& d) { d.id = "Jq"; }), R"("Jq" is not a tool id)"},
      {"an id that needs escaping", with(Doc{}, [](Doc& d) { d.id = R"(j\"q)"; }), R"("j\"q" is not a tool id)"},
      {"an id starting with -", with(Doc{}, [](Doc& d) { d.id = "-jq"; }), R"("-jq" is not a tool id)"},
      {"a built-in", with(Doc{}, [](Doc& d) { d.id = "ffmpeg"; }), "ffmpeg is a system built-in and is never downloaded"},
      {"tier 3", with(Doc{}, [](Doc& d) { d.tier = "3"; }), "jq has tier 3; only 1 and 2 exist"},
      {"tier 0", with(Doc{}, [](Doc& d) { d.tier = "0"; }), "jq has tier 0; only 1 and 2 exist"},
      {"no programs", with(Doc{}, [](Doc& d) { d.programs = "[]"; }), "jq must name its programs by plain names"},
      {"a program with a slash", with(Doc{}, [](Doc& d) { d.programs = R"(["bin/jq"])"; }),
       "jq must name its programs by plain names"},
      {"a program named ..", with(Doc{}, [](Doc& d) { d.programs = R"(["jq", ".."])"; }),
       "jq must name its programs by plain names"},
      {"a program starting with -", with(Doc{}, [](Doc& d) { d.programs = R"(["-jq"])"; }),
       "jq must name its programs by plain names"},
      {"an http homepage", with(Doc{}, [](Doc& d) { d.homepage = "http://example.org/jq"; }),
       R"(jq homepage "http://example.org/jq" is not https)"},
      {"version of two numbers", with(Doc{}, [](Doc& d) { d.version = "1.8"; }),
       "jq 1.8: the version is not MAJOR.MINOR.PATCH"},
      {"version with a pre-release", with(Doc{}, [](Doc& d) { d.version = "1.8.2-rc1"; }),
       "jq 1.8.2-rc1: the version is not MAJOR.MINOR.PATCH"},
      {"version with build metadata", with(Doc{}, [](Doc& d) { d.version = "1.8.2+5"; }),
       "jq 1.8.2+5: the version is not MAJOR.MINOR.PATCH"},
      {"version with a leading zero", with(Doc{}, [](Doc& d) { d.version = "01.8.2"; }), ""},
      {"blank licence", with(Doc{}, [](Doc& d) { d.spdx = "  "; }), "jq 1.8.2 names no licence"},
      {"MIT OR Apache-2.0", with(Doc{}, [](Doc& d) { d.spdx = "MIT OR Apache-2.0"; }), ""},
      {"in parentheses", with(Doc{}, [](Doc& d) { d.spdx = " (MIT OR Apache-2.0) "; }), ""},
      {"AND is refused whole", with(Doc{}, [](Doc& d) { d.spdx = "MIT AND Apache-2.0"; }),
       "jq 1.8.2 is tier 1 but MIT AND Apache-2.0 is not a permissive licence " + std::string(kPermissiveList)},
      {"the copyleft part of an OR is named", with(Doc{}, [](Doc& d) { d.spdx = "MIT OR GPL-2.0-only"; }),
       "jq 1.8.2 is tier 1 but GPL-2.0-only is not a permissive licence " + std::string(kPermissiveList)},
      {"lower-case mit", with(Doc{}, [](Doc& d) { d.spdx = "mit"; }),
       "jq 1.8.2 is tier 1 but mit is not a permissive licence " + std::string(kPermissiveList)},
      {"AGPL in tier 1", with(Doc{}, [](Doc& d) { d.spdx = "AGPL-3.0-only"; }),
       "jq 1.8.2 is AGPL, which Orvex never lists"},
      {"lower-case agpl in tier 1", with(Doc{}, [](Doc& d) { d.spdx = "MIT OR agpl-3.0"; }),
       "jq 1.8.2 is AGPL, which Orvex never lists"},
      {"AGPL in tier 2", with(tier2(), [](Doc& d) { d.spdx = "AGPL-3.0-only"; }),
       "jq 1.8.2 is AGPL, which Orvex never lists"},
      {"lower-case agpl in tier 2", with(tier2(), [](Doc& d) { d.spdx = "agpl-3.0"; }),
       "jq 1.8.2 is AGPL, which Orvex never lists"},
      {"licence text over ftp", with(Doc{}, [](Doc& d) { d.licence_text = "ftp://localhost/COPYING"; }),
       R"(jq 1.8.2 licence text "ftp://localhost/COPYING" is not https)"},
      {"source is not a URL", with(Doc{}, [](Doc& d) { d.source = R"("url": "the jq repository")"; }),
       R"(jq 1.8.2 source "the jq repository" is not a URL: )"},
      {"blank builder", with(Doc{}, [](Doc& d) { d.builder = R"( \t)"; }), "jq 1.8.2 names no builder"},
      {"no artifacts", with(Doc{}, [](Doc& d) { d.artifacts = "{}"; }), "jq 1.8.2 has no artifacts"},
      {"tier 2 without a build recipe",
       with(tier2(), [](Doc& d) { d.source = R"("url": "https://example.org/jq/tree/1.8.2")"; }),
       "jq 1.8.2 is tier 2 and names neither its configure line nor its build script"},
      {"tier 2 with a build script",
       with(tier2(), [](Doc& d) { d.source = R"("url": "https://example.org/s", "buildScript": "")"; }), ""},
      {"http to localhost on a port", with(Doc{}, [](Doc& d) { d.url = "http://localhost:8080/jq"; }), ""},
      {"http to 127.0.0.1", with(Doc{}, [](Doc& d) { d.url = "http://127.0.0.1/jq"; }), ""},
      {"http to [::1]", with(Doc{}, [](Doc& d) { d.url = "http://[::1]:9000/jq"; }), ""},
      {"http to another host", with(Doc{}, [](Doc& d) { d.url = "http://example.org/jq"; }),
       R"(jq 1.8.2 linux-x64 url "http://example.org/jq" is not https)"},
      {"http to a name ending in localhost", with(Doc{}, [](Doc& d) { d.url = "http://localhost.example.org/jq"; }),
       R"(jq 1.8.2 linux-x64 url "http://localhost.example.org/jq" is not https)"},
      {"ftp to localhost", with(Doc{}, [](Doc& d) { d.url = "ftp://localhost/jq"; }),
       R"(jq 1.8.2 linux-x64 url "ftp://localhost/jq" is not https)"},
      {"a moving latest URL", with(Doc{}, [](Doc& d) { d.url = "https://example.org/releases/latest/jq"; }),
       "jq 1.8.2 linux-x64 points at a moving latest URL"},
      {"a segment starting with latest", with(Doc{}, [](Doc& d) { d.url = "https://example.org/latest-1.8.2/jq"; }),
       ""},
      {"upper-case sha256", with(Doc{}, [](Doc& d) { d.sha256 = std::string(64, 'A'); }),
       "jq 1.8.2 linux-x64 sha256 is not 64 lowercase hex digits"},
      {"short sha256", with(Doc{}, [](Doc& d) { d.sha256 = std::string(63, 'a'); }),
       "jq 1.8.2 linux-x64 sha256 is not 64 lowercase hex digits"},
      {"size 0", with(Doc{}, [](Doc& d) { d.size = "0"; }), "jq 1.8.2 linux-x64 has no size"},
      {"a program without a file", with(Doc{}, [](Doc& d) { d.files = R"({"jqq": {"path": "jq"}})"; }),
       "jq 1.8.2 linux-x64 does not say where jq is"},
      {"the second program without a file",
       with(Doc{}, [](Doc& d) {
         d.programs = R"(["uv", "uvx"])";
         d.files = R"({"uv": {"path": "uv"}})";
       }),
       "jq 1.8.2 linux-x64 does not say where uvx is"},
      {"a path up and out", with(Doc{}, [](Doc& d) { d.files = R"({"jq": {"path": "../jq"}})"; }),
       R"(jq 1.8.2 linux-x64 jq path "../jq" escapes)"},
      {"an absolute path", with(Doc{}, [](Doc& d) { d.files = R"({"jq": {"path": "/usr/bin/jq"}})"; }),
       R"(jq 1.8.2 linux-x64 jq path "/usr/bin/jq" escapes)"},
      {"a path of two parts", with(Doc{}, [](Doc& d) { d.files = R"({"jq": {"path": "jq-1.8.2/jq"}})"; }), ""},
      {"a malformed program sha256",
       with(Doc{}, [](Doc& d) { d.files = R"({"jq": {"path": "jq", "sha256": "abc"}})"; }),
       "jq 1.8.2 linux-x64 jq sha256 is malformed"},
      {"tier 2 with a sha256 but no signature",
       with(tier2(), [](Doc& d) { d.files = R"({"jq": {"path": "jq", "sha256": ")" + kSha + R"("}})"; }),
       "jq 1.8.2 linux-x64 jq is tier 2 and must pin its own sha256 and signature"},
      {"tier 2 with a signature but no sha256",
       with(tier2(), [](Doc& d) { d.files = R"({"jq": {"path": "jq", "signature": "developer-id"}})"; }),
       "jq 1.8.2 linux-x64 jq is tier 2 and must pin its own sha256 and signature"},
      {"tier 2 without patents", with(tier2(), [](Doc& d) { d.tool_extra = ""; }),
       R"(jq is tier 2 and must carry a patents line, even "none known")"},
      {"tier 2 with blank patents", with(tier2(), [](Doc& d) { d.tool_extra = R"("patents": "  ",)"; }),
       R"(jq is tier 2 and must carry a patents line, even "none known")"},
      {"the version's rule comes before the patents line",
       with(tier2(), [](Doc& d) {
         d.tool_extra = "";
         d.size = "0";
       }),
       "jq 1.8.2 linux-x64 has no size"},
      {"licence before builder in one version",
       with(Doc{}, [](Doc& d) {
         d.spdx = "";
         d.builder = "";
       }),
       "jq 1.8.2 names no licence"},
      {"a macOS architecture key still decodes and is judged", with(Doc{}, [](Doc& d) { d.arch = "darwin-arm64"; }),
       ""},
      {"of two broken tools the first by id is reported",
       with(Doc{}, [](Doc& d) {
         d.builder = "";
         d.other_tools =
             R"("abc": {"name": "a", "summary": "s", "homepage": "https://example.org", "tier": 7, "programs": ["a"], "versions": {}},)";
       }),
       "abc has tier 7; only 1 and 2 exist"},
      {"the first by id even when written last",
       with(Doc{}, [](Doc& d) {
         d.id = "zq";
         d.builder = "";
         d.other_tools =
             R"("yq": {"name": "y", "summary": "s", "homepage": "ftp://example.org", "tier": 1, "programs": ["yq"], "versions": {}},)";
       }),
       R"(yq homepage "ftp://example.org" is not https)"},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.doc.text();
    auto parsed = Index::parse(text);
    if (c.message.empty()) {
      EXPECT_TRUE(parsed.has_value()) << text << "\n" << parsed.error();
      continue;
    }
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().code, "signature_invalid");
    std::string expected = "tool registry: " + c.message;
    if (c.message.ends_with("is not a URL: ")) {
      EXPECT_TRUE(parsed.error().message.starts_with(expected)) << parsed.error().message;
      EXPECT_GT(parsed.error().message.size(), expected.size()) << "the URL parser's reason is missing";
    } else {
      EXPECT_EQ(parsed.error().message, expected);
    }
  }
}

struct DecodeCase {
  std::string name;
  Doc doc;
  std::vector<std::string> mentions;  // texts the decoder's message must contain
};

TEST(RegistryDocument, ShapesThatDoNotDecodeAreRefusedWithTheDecodersMessage) {
  std::vector<DecodeCase> cases = {
      {"an unknown format", with(Doc{}, [](Doc& d) { d.format = "tar.bz2"; }),
       {"unknown variant `tar.bz2`, expected one of `raw`, `gz`, `tar.gz`, `tar.xz`, `zip` at line 1 column"}},
      {"an unknown signature kind",
       with(Doc{}, [](Doc& d) { d.files = R"({"jq": {"path": "jq", "signature": "notarised"}})"; }),
       {"unknown variant `notarised`, expected `developer-id` or `adhoc`"}},
      {"a listed key twice", with(Doc{}, [](Doc& d) { d.tool_extra = R"("tier": 1,)"; }), {"duplicate field `tier`"}},
      {"a missing field", with(Doc{}, [](Doc& d) { d.artifacts = R"({"linux-x64": {"url": "https://e.org/jq"}})"; }),
       {"missing field `sha256`"}},
      {"a float size", with(Doc{}, [](Doc& d) { d.size = "10.5"; }), {"floating point `10.5`, expected u64"}},
      {"a negative size", with(Doc{}, [](Doc& d) { d.size = "-1"; }), {"integer `-1`, expected u64"}},
      {"a tier out of range", with(Doc{}, [](Doc& d) { d.tier = "257"; }), {"integer `257`, expected u8"}},
      {"a schema out of range", with(Doc{}, [](Doc& d) { d.schema = "4294967297"; }), {"integer `4294967297`, expected u32"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Index::parse(c.doc.text());
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().code, "signature_invalid");
    const std::string& message = parsed.error().message;
    EXPECT_TRUE(message.starts_with("the tool registry is not a schema-1 index: ")) << message;
    for (const std::string& m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << m << " in " << message;
  }
  for (std::string_view text : {"", "[]", "not json", R"({"schema": 1})"}) {
    SCOPED_TRACE(text);
    auto parsed = Index::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().message.starts_with("the tool registry is not a schema-1 index: "));
  }
}

TEST(RegistryDocument, DecodedRecordsCarryWhatTheDocumentSays) {
  Doc d = tier2();
  d.top_extra = R"("revoked": [{"tool": "jq", "version": "1.8.1", "reason": "bad build"}],)";
  d.format = "tar.xz";
  auto parsed = Index::parse(d.text());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const Tool& tool = parsed->tools.at("jq");
  EXPECT_EQ(tool.tier, 2);
  EXPECT_EQ(tool.patents, "none known");
  const ToolVersion& v = tool.versions.at("1.8.2");
  EXPECT_EQ(v.source.configure, "./configure --static");
  EXPECT_FALSE(v.source.build_script.has_value());
  const Artifact& a = v.artifacts.at("linux-x64");
  EXPECT_EQ(a.format, Format::TarXz);
  EXPECT_EQ(a.size, 1024u);
  EXPECT_EQ(a.files.at("jq").signature, SignatureKind::Adhoc);
  EXPECT_EQ(parsed->revoked("jq", "1.8.1"), "bad build");
  EXPECT_EQ(parsed->revoked("jq", "1.8.2"), std::nullopt);
  EXPECT_EQ(parsed->revoked("JQ", "1.8.1"), std::nullopt);

  auto plain = Index::parse(Doc{}.text());
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->revocations.empty());
  EXPECT_FALSE(plain->tools.at("jq").arg_policy.has_value());
}

struct BestCase {
  std::string name;
  std::vector<std::string> versions;
  std::vector<std::pair<std::string, std::string>> revoked;  // tool, version
  std::string tool;
  std::string range;
  std::optional<std::string> best;
};

TEST(RegistryDocument, BestTakesTheHighestAllowedVersionNotRevoked) {
  std::vector<BestCase> cases = {
      {"numeric order, not text order", {"1.9.0", "1.10.0"}, {}, "jq", "*", "1.10.0"},
      {"the highest revoked", {"1.9.0", "1.10.0"}, {{"jq", "1.10.0"}}, "jq", "*", "1.9.0"},
      {"both revoked", {"1.9.0", "1.10.0"}, {{"jq", "1.10.0"}, {"jq", "1.9.0"}}, "jq", "*", std::nullopt},
      {"a revocation of another tool", {"1.9.0", "1.10.0"}, {{"yq", "1.10.0"}}, "jq", "*", "1.10.0"},
      {"the range bounds it", {"1.9.0", "1.10.0", "2.0.0"}, {}, "jq", "<1.10", "1.9.0"},
      {"a caret range", {"1.9.0", "1.10.0", "2.0.0"}, {}, "jq", "^1.9", "1.10.0"},
      {"nothing in range", {"1.9.0", "1.10.0"}, {}, "jq", ">=3", std::nullopt},
      {"an unknown tool", {"1.9.0"}, {}, "yq", "*", std::nullopt},
      {"equal numbers: the later key wins", {"01.9.0", "1.9.0"}, {}, "jq", "*", "1.9.0"},
  };
  for (const BestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Index index;
    Tool& tool = index.tools["jq"];
    for (const std::string& v : c.versions) tool.versions[v].builder = "built " + v;
    for (const auto& [t, v] : c.revoked) index.revocations.push_back({t, v, "withdrawn"});
    auto range = orvex_wm_types::manifest::tools::VersionRange::parse(c.range);
    ASSERT_TRUE(range.has_value());
    auto best = index.best(c.tool, *range);
    if (!c.best) {
      EXPECT_FALSE(best.has_value()) << best->first;
      continue;
    }
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->first, *c.best);
    EXPECT_EQ(best->second->builder, "built " + *c.best);
  }
}

TEST(RegistryDocument, RelativePaths) {
  struct Case {
    std::string_view path;
    bool relative;
  };
  for (Case c : {Case{"a", true}, Case{"a/b", true}, Case{"a.b/c..d", true}, Case{"", false}, Case{"/a", false},
                 Case{"a//b", false}, Case{"a/", false}, Case{"./a", false}, Case{"a/../b", false},
                 Case{"..", false}, Case{"a/.", false}}) {
    EXPECT_EQ(relative_path(c.path), c.relative) << c.path;
  }
}

TEST(RegistryDocument, TheCompiledInDocumentValidates) {
  auto parsed = Index::parse(compiled_in());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->schema, 1u);
  EXPECT_EQ(parsed->generated, "2026-10-16T00:00:00Z");
  EXPECT_EQ(parsed->expires, "2027-04-16T00:00:00Z");
}

}  // namespace
}  // namespace orvex_tools::registry
