#include "desktop/canvas/resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "desktop/canvas/tests/as_nobody.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/programs.h"

namespace orvex_canvas::annotations {
namespace {

namespace fs = std::filesystem;

// The canonical form as Node's URL gives the parts, one JSON text per input line.
constexpr std::string_view kNodeCanonical = R"js(
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
for (const input of inputs) {
  const text = input.trim();
  let url;
  try { url = new URL(text); } catch (e) {
    const hash = text.indexOf('#');
    console.log(JSON.stringify(hash < 0 ? text : text.slice(0, hash)));
    continue;
  }
  const href = url.href;
  if (href[url.protocol.length] !== '/') {
    const hash = href.indexOf('#');
    console.log(JSON.stringify(hash < 0 ? href : href.slice(0, hash)));
    continue;
  }
  let path = url.pathname;
  if (path !== '/') path = path.replace(/\/+$/, '');
  const port = url.port ? ':' + url.port : '';
  console.log(JSON.stringify(url.protocol.slice(0, -1) + '://' + url.hostname + port + path + url.search));
}
)js";

TEST(CanonicalUrl, AgreesWithNodesUrl) {
  const std::vector<std::string> inputs = {
      "  HTTP://Example.COM:80/Docs/Page/?q=1&r=2#Section  ",
      "https://example.com",
      "http://example.com:8080/a//",
      "http://example.com/a/",
      "http://example.com/",
      "HTTPS://EXAMPLE.com:443",
      "http://user:secret@example.com/p#f",
      "http://example.com/a?",
      "http://example.com/a/./b/../c/",
      "http://[::1]:9000/x/",
      "file:///tmp/notes/",
      "about:blank",
      "about:blank#top",
      "mailto:",
      "mailto:someone@example.com",
      "example.com/path",
      "not a url # but a fragment",
      "#only",
  };
  ASSERT_TRUE(orvex_testing::find_program("node")) << "the `node` program is needed to compare with Node's URL";
  orvex_json::Array array;
  for (const std::string& input : inputs) array.emplace_back(input);
  const auto lines = orvex_testing::script_lines("node -e", kNodeCanonical, orvex_json::to_string(orvex_json::Value(array)));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    auto expected = orvex_json::read((*lines)[i]);
    ASSERT_TRUE(expected && expected->is_string()) << (*lines)[i];
    EXPECT_EQ(canonical_url(inputs[i]), expected->as_string());
  }
  // The examples' own words, so that an oracle gone astray would be seen.
  EXPECT_EQ(canonical_url(inputs[0]), "http://example.com/Docs/Page?q=1&r=2");
  EXPECT_EQ(canonical_url(inputs[1]), "https://example.com/");
  EXPECT_EQ(canonical_url(inputs[2]), "http://example.com:8080/a");
  EXPECT_EQ(canonical_url("not a url # but a fragment"), "not a url ");
}

TEST(ResourceKeys, KindsAndFilePaths) {
  struct Case {
    std::string key;
    ResourceKind kind;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"url:https://example.com/", ResourceKind::Page, std::nullopt},
      {"https://example.com/", ResourceKind::Page, std::nullopt},
      {"", ResourceKind::Page, std::nullopt},
      {"app:notes/1", ResourceKind::App, std::nullopt},
      {"app:", ResourceKind::App, std::nullopt},
      {"app", ResourceKind::Page, std::nullopt},
      {"file:///tmp/a.txt#sha256:0123456789abcdef", ResourceKind::Page, std::nullopt},
      {"file:/tmp/a.txt", ResourceKind::Page, std::nullopt},
      {"file:#sha2", ResourceKind::Page, std::nullopt},
      {"file:/tmp/a.txt#sha256:0123456789abcdef", ResourceKind::File, "/tmp/a.txt"},
      {"file:/tmp/a#sha256:x/b.txt#sha256:0123456789abcdef", ResourceKind::File, "/tmp/a#sha256:x/b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(resource::kind_of(c.key), c.kind);
    EXPECT_EQ(resource::is_file_key(c.key), c.kind == ResourceKind::File);
    EXPECT_EQ(resource::file_path(c.key), c.path);
  }
  EXPECT_EQ(resource::page("  HTTPS://Example.com/a/  "), "url:https://example.com/a");
}

// What the store keeps of a resource, as far as the keys read it.
struct Held {
  std::vector<int> annotations;
};

class FileKeys : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path path = dir.path() / name;
    orvex_testing::write_file(path, bytes);
    return path;
  }
  std::string key(const fs::path& path) {
    auto made = resource::file(path);
    EXPECT_TRUE(made) << made.error().message;
    return made.value_or("");
  }

  orvex_testing::TempDir dir{"orvex-resource-keys"};
};

TEST_F(FileKeys, TheDigestIsTheStartOfSha256sumsOverTheCanonicalPath) {
  const fs::path big = write("big.bin", orvex_testing::random_bytes(10 * 1024 * 1024 + 17, 7));
  const fs::path link = dir.path() / "link.bin";
  fs::create_symlink(big, link);
  const auto summed = orvex_testing::run_capture("sha256sum " + orvex_testing::shell_quoted(big.string()));
  ASSERT_TRUE(summed && summed->size() > 16);
  const std::string real = fs::canonical(big).string();
  EXPECT_EQ(key(link), "file:" + real + "#sha256:" + summed->substr(0, 16));
  EXPECT_EQ(key(big), key(link));

  auto missing = resource::file(dir.path() / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, (dir.path() / "gone.txt").string() + ": No such file or directory (os error 2)");
}

// A touched file keeps its key; changed bytes give a new one, and the old key is another version
// for as long as it holds annotations.
TEST_F(FileKeys, AnEditGivesANewKeyAndTheOldOneIsAnotherVersion) {
  const fs::path notes = write("notes.md", "first draft\n");
  const std::string first = key(notes);
  ASSERT_TRUE(orvex_testing::age_file(notes, std::chrono::hours(2)));
  EXPECT_EQ(key(notes), first);

  orvex_testing::write_file(notes, "second draft\n");
  ASSERT_TRUE(orvex_testing::age_file(notes, std::chrono::hours(1)));
  const std::string second = key(notes);
  EXPECT_NE(second, first);
  EXPECT_EQ(resource::file_path(second), resource::file_path(first));

  const std::string elsewhere = key(write("other.md", "first draft\n"));
  std::map<std::string, Held> store{
      {first, Held{{1}}}, {second, Held{}}, {elsewhere, Held{{2}}}, {"url:https://example.com/", Held{{3}}}};
  EXPECT_EQ(resource::other_versions(second, store), std::vector<std::string>{first});
  EXPECT_EQ(resource::other_versions(first, store), std::vector<std::string>{});
  EXPECT_EQ(resource::other_versions("url:https://example.com/", store), std::vector<std::string>{});
  store[first].annotations.clear();
  EXPECT_EQ(resource::other_versions(second, store), std::vector<std::string>{});
}

// The digest of an unchanged file is answered from memory: the probe keys a file of its own,
// makes it unreadable and keys it again; a file it never read stays out of reach.
TEST_F(FileKeys, AnUnchangedFileIsKeyedWithoutReadingIt) {
  const auto user = testing::nobody();
  ASSERT_TRUE(user) << "no user nobody";
  testing::open_to_others(dir.path());
  const fs::path own = write("own.txt", "kept in memory");
  ASSERT_EQ(::chown(own.c_str(), user->uid, user->gid), 0);
  const fs::path closed = write("closed.txt", "never read");
  ::chmod(closed.c_str(), 0);
  const std::string expected = key(own);

  const auto lines =
      testing::probe_as_nobody(*user, {"key", own.string(), "lock", own.string(), "key", own.string(), "key", closed.string()});
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{expected, "locked", expected,
                                              "not_found: " + closed.string() + ": Permission denied (os error 13)"}));
}

TEST_F(FileKeys, CommandArgumentsNameKeys) {
  const fs::path report = dir.path() / "Report.PDF?page=2";
  ASSERT_TRUE(orvex_testing::write_pdf(report));
  const std::string report_key = key(report);
  const std::map<std::string, Held> store{{"https://Example.com/Kept/", Held{{1}}}};
  struct Case {
    std::string arg;
    std::string expected;
  };
  const Case cases[] = {
      {"  ", "invalid_args: `resource` is empty"},
      {"https://Example.com/Kept/", "https://Example.com/Kept/"},
      {"  url:https://Example.com/x/  ", "url:https://Example.com/x/"},
      {"app:notes/1", "app:notes/1"},
      {"file:/srv/a.txt#sha256:0123456789abcdef", "file:/srv/a.txt#sha256:0123456789abcdef"},
      {"Report.PDF?page=2", report_key},
      {"HTTPS://Example.com/Doc.PDF#page=3", "url:https://example.com/Doc.PDF"},
      {"gone.pdf", "not_found: " + (dir.path() / "gone.pdf").string() + ": No such file or directory (os error 2)"},
      {"mailto:x.pdf",
       "invalid_args: mailto:x.pdf is not a file path or an http(s) URL, so it cannot be opened as a PDF."},
      {"example.com", "url:example.com"},
      {"HTTPS://Example.com/Page/#top", "url:https://example.com/Page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto got = resource::from_arg(c.arg, store, dir.path());
    EXPECT_EQ(got ? *got : got.error().code + ": " + got.error().message, c.expected);
  }
}

TEST_F(FileKeys, PdfSourcesKeyAsTheWindowReadsThem) {
  const fs::path doc = dir.path() / "doc.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc));
  EXPECT_EQ(resource::pdf(" doc.pdf ", dir.path()), key(doc));
  EXPECT_EQ(resource::pdf("HTTPS://Example.com/a.pdf", dir.path()), "url:https://example.com/a.pdf");
  EXPECT_EQ(resource::pdf("gone.pdf", dir.path()), std::nullopt);
  EXPECT_EQ(resource::pdf("  ", dir.path()), std::nullopt);
  EXPECT_EQ(resource::pdf("mailto:x", dir.path()), std::nullopt);
}

}  // namespace
}  // namespace orvex_canvas::annotations
