#include "libs/platform/url/url.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/json.h"
#include "libs/testing/programs.h"

namespace orvex_url {
namespace {

using orvex_testing::run_capture;
using orvex_testing::shell_quoted;

// Every input here is parsed by us and by Node's URL; both must agree on success, and on the
// serialisation and each component when it succeeds.
constexpr std::string_view kNodeTable[] = {
    // international domain names
    "https://bücher.example/",
    "https://ÖBB.at",
    "https://BÜCHER.Example/Path",
    "https://xn--bcher-kva.example/",
    "https://XN--BCHER-KVA.example/",
    "https://faß.de/",                         // non-transitional: ß stays
    "https://例え.テスト/",
    "https://example。com/",                    // ideographic full stop separates labels
    "https://ＥＸＡＭＰＬＥ.com/",               // full-width letters map to ASCII
    "https://Ⅷ.example/",                      // compatibility mapping
    "https://a\u200Db.example/",               // zero-width joiner out of context
    "https://\u0661a.example/",                // fails the bidi rule
    "https://xn--a.example/",                  // not a valid A-label
    "https://\u00AD/",                         // maps to nothing
    "https://%C3%BC.example/",                 // percent-encoded UTF-8 host
    "https://%ff.example/",                    // decodes to invalid UTF-8
    "https://ex%41mple.com/",
    "https://exa mple.com/",
    "https://exa<mple.com/",
    "https://ü<b.example/",
    "https://a＜b.example/",                    // full-width "<" maps to a forbidden one
    "https://%zz.example/",
    "https://%00.example/",
    "https://example..com./",
    // IPv4
    "http://0x7f.1/",
    "http://127.1",
    "http://2130706433/",
    "http://1.2.3.4.5",
    "http://256.0.0.1",
    "http://0300.0250.0.1/",
    "http://1.2.3.4./",
    "http://1.2.3.256/",
    "http://1.2.65535/",
    "http://4294967295/",
    "http://4294967296/",
    "http://0x100000000/",
    "http://99999999999999999999999/",
    "http://foo.0x/",
    "http://foo.09/",
    "http://1.2.3.09/",
    "http://example.123abc/",
    "http://0x/",
    "http://１２７.0.0.1/",
    // IPv6
    "http://[::1]:8080/",
    "http://[0:0:0:0:0:ffff:7f00:1]/",
    "http://[::ffff:127.0.0.1]",
    "http://[1:2:3:4:5:6:7:8:9]",
    "http://[2001:DB8:0:0:1:0:0:1]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[1:0:2:0:3:0:4:0]/",
    "http://[::]/",
    "http://[1::]/",
    "http://[::1/",
    "http://[::1]x/",
    "http://[1:2::3::4]/",
    "http://[::127.0.0.01]/",
    "http://[1:2:3:4:5:6:1.2.3.4]/",
    "http://[1:2:3:4:5:6:7:1.2.3.4]/",
    "http://[::1.2.3]/",
    "http://[g::1]/",
    "http://[:1]/",
    "http://[1:]/",
    "foo://[::1]:22/",
    // ports
    "http://example.com:80/",
    "https://example.com:443/",
    "ws://example.com:80/",
    "wss://example.com:443/chat",
    "ftp://example.com:21/",
    "http://example.com:443/",
    "http://example.com:65535/",
    "http://example.com:65536/",
    "http://example.com:8a/",
    "http://example.com:/",
    "http://example.com:0080/",
    "http://example.com:-1/",
    "http://example.com:99999999999999999999/",
    "http://example.com:00000000000000000000080/",
    "http://example.com: 80/",
    "http://127.0.0.1:1234/callback?code=x&state=y",
    "foo://host:80/",
    // userinfo
    "https://user:pa%20ss@host/",
    "https://@host",
    "https://user@host",
    "https://user:@host/",
    "https://:pass@host/",
    "https://a@b@host/",
    "http://::@c@d:2",
    "http://&a:foo(b]c@d:2/",
    "https://us er:p:w;=[]^|/@host/",
    "https://user@",
    "https://user@:80/",
    // percent-encoding of path, query and fragment
    "https://host/a b/ü?q=a b&x=ü#frag ment ü",
    "https://host/%zz?%zz#%zz",
    "https://host/a\"<>`{}|?x='\"<>`{}#\"<>`{}'",
    "foo://host/?'",
    "https://host/a\x01\x7F/?\x01#\x01",
    "https://host/a^b",
    // dot segments
    "https://host/a/./b/../c/%2e%2E/d",
    "https://host/..",
    "https://host/a/..",
    "https://host/a/%2e",
    "https://host/a/.%2E/../b?x",
    "foo://host/a/../../b",
    "foo://host/a/..",
    "file:///c:/../..",
    "file:///C|/..",
    // backslashes
    "http:\\\\host\\path",
    "http:example.com",
    "http:/example.com/",
    "http:\\\\host\\a\\..\\b",
    "http:\\/\\/host/",
    "foo://host\\a",
    // relative and scheme-less inputs
    "/path",
    "example.com",
    "",
    "  ",
    "//host/path",
    "1http://x",
    "ht tp://x",
    "https:",
    // empty hosts
    "https://",
    "http://:80",
    "https:///",
    "http://?x",
    "foo://",
    "foo:///x",
    // opaque paths
    "mailto:x@y",
    "data:text/plain,hi",
    "javascript:alert(1)",
    "mailto:Some One <x@y>?subject=hé#top",
    "urn:isbn:0451450523",
    "data:text/plain,hi #x",
    "sc:\x01ü?\x01",
    "foo:",
    "lolscheme:x x#x x",
    "a:\t foo.com",
    // non-special schemes with hosts and paths
    "git+ssh://git@github.example/x.git",
    "foo://Host.Example/P",
    "foo://ho%2Fst/",
    "foo://h ost/",
    "foo://bücher/",
    "foo://a^b/",
    "foo:/.//x",
    "web+demo:/.//not-a-host/",
    "foo:/a/../..//b",
    "ws://example.com/socket",
    // upper-case schemes and hosts
    "HTTPS://EXAMPLE.COM/",
    "HtTp://Example.COM:80/A?B#C",
    // white space and controls
    "  https://example.com/  ",
    "\t\nhttps://exa\tmple.com/p\na\rth?q\t=1#f\nr",
    "\x01 https://example.com/ \x1F",
    // file URLs
    "file:///tmp/x",
    "file://host/share",
    "file://localhost/etc/hosts",
    "file:/tmp/x",
    "file:tmp/x",
    "file:",
    "file:///C|/x",
    "file://C:/x",
    "file:///c:/../x",
    "FILE://HOST/Share",
    "file://ho st/x",
    "file:///tmp/a b?q#f",
    "file://[::1]/x",
    "file:\\\\host\\share\\x",
    "file://localhost",
    "file://xn--bcher-kva.example/",
};

// References read against a base, each compared with Node's `new URL(input, base)`.
struct Resolved {
  std::string_view input, base;
};
constexpr Resolved kNodeBaseTable[] = {
    // The reference resolution examples of RFC 3986, which the URL Standard keeps for http.
    {"g:h", "http://a/b/c/d;p?q"},       {"g", "http://a/b/c/d;p?q"},      {"./g", "http://a/b/c/d;p?q"},
    {"g/", "http://a/b/c/d;p?q"},        {"/g", "http://a/b/c/d;p?q"},     {"//g", "http://a/b/c/d;p?q"},
    {"?y", "http://a/b/c/d;p?q"},        {"g?y", "http://a/b/c/d;p?q"},    {"#s", "http://a/b/c/d;p?q"},
    {"g#s", "http://a/b/c/d;p?q"},       {"g?y#s", "http://a/b/c/d;p?q"},  {";x", "http://a/b/c/d;p?q"},
    {"", "http://a/b/c/d;p?q"},          {".", "http://a/b/c/d;p?q"},      {"./", "http://a/b/c/d;p?q"},
    {"..", "http://a/b/c/d;p?q"},        {"../g", "http://a/b/c/d;p?q"},   {"../..", "http://a/b/c/d;p?q"},
    {"../../../g", "http://a/b/c/d;p?q"}, {"/./g", "http://a/b/c/d;p?q"},  {"g.", "http://a/b/c/d;p?q"},
    {"g;x=1/../y", "http://a/b/c/d;p?q"}, {"http:g", "http://a/b/c/d;p?q"}, {"https:g", "http://a/b/c/d;p?q"},
    // Backslashes, credentials and ports of the base, other schemes, file bases.
    {"\\g", "http://a/b/c"},           {"\\\\h\\g", "https://a/b"},      {"icons/x.png", "http://u:p@h:8080/r/index.json"},
    {"x.png", "https://h/registry/"},    {"//other/x", "https://u@h/"},    {"https://x/y", "http://h/z"},
    {"data:image/png;base64,AA", "https://h/"}, {"y", "foo://h/a/b"},  {"//h2/y", "foo://h/a/b"},
    {"/y", "foo://h/a/b"},               {"#f", "mailto:x@y"},             {"y", "mailto:x@y"},
    {"x", "file:///a/b"},                {"/x", "file:///a/b"},            {"//h/x", "file:///a/b"},
    {"?q", "file:///a/b?p"},             {"C:/x", "file:///a/b"},          {"x", "file:///C:/a"},
    {"/x", "file:///C:/a"},              {"..", "file:///C:/"},            {"", "file:///a/b?q#f"},
};

// The script Node runs: one JSON record per input (a text, or a pair of reference and base), in
// order.
constexpr std::string_view kNodeScript = R"js(
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = inputs.map((input) => {
  let u;
  try {
    u = Array.isArray(input) ? new URL(input[0], input[1]) : new URL(input);
  } catch (e) {
    return { ok: false };
  }
  return {
    ok: true, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
    hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash,
    // An opaque path is the only kind that neither follows an authority nor starts with "/".
    opaque: !u.href.startsWith(u.protocol + '//') && !u.pathname.startsWith('/'),
  };
});
process.stdout.write(JSON.stringify(results));
)js";

// Input as test messages show it: control and non-ASCII bytes as \xHH.
std::string shown(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      out += fmt::format("\\x{:02X}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-url-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

bool write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

std::string string_member(const orvex_json::Value& record, std::string_view key) {
  const orvex_json::Value* v = record.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : fmt::format("<no {}>", key);
}

// What Node's URL reads for each input, or a failure of the test.
std::optional<orvex_json::Value> node_reads(orvex_json::Array inputs) {
  const std::optional<std::string> node_path = run_capture("command -v node");
  if (!node_path || node_path->empty()) {
    ADD_FAILURE() << "the `node` program was not found on PATH; these tests compare with Node's URL and "
                     "need it (scripts/install-deps installs Debian's nodejs when no node is present)";
    return std::nullopt;
  }
  std::string node = *node_path;
  while (!node.empty() && (node.back() == '\n' || node.back() == '\r')) node.pop_back();

  TempDir dir;
  EXPECT_FALSE(dir.path().empty()) << "could not make a temporary folder";
  const std::size_t count = inputs.size();
  const auto script_path = dir.path() / "url.js";
  const auto inputs_path = dir.path() / "inputs.json";
  EXPECT_TRUE(write_file(script_path, kNodeScript));
  EXPECT_TRUE(write_file(inputs_path, orvex_json::to_string(orvex_json::Value(std::move(inputs)))));

  const std::optional<std::string> output = run_capture(fmt::format(
      "{} {} {}", shell_quoted(node), shell_quoted(script_path.string()),
      shell_quoted(inputs_path.string())));
  if (!output) {
    ADD_FAILURE() << "running " << node << " failed";
    return std::nullopt;
  }
  auto results = orvex_json::read(*output);
  if (!results || !results->is_array() || results->as_array().size() != count) {
    ADD_FAILURE() << "unreadable output from node: " << *output;
    return std::nullopt;
  }
  return std::move(*results);
}

TEST(Url, ResolvesAgainstABaseAsNodeDoes) {
  orvex_json::Array inputs;
  for (const Resolved& r : kNodeBaseTable) inputs.emplace_back(orvex_json::Array{orvex_json::Value(r.input), orvex_json::Value(r.base)});
  const std::optional<orvex_json::Value> results = node_reads(std::move(inputs));
  ASSERT_TRUE(results);
  for (std::size_t i = 0; i < std::size(kNodeBaseTable); ++i) {
    const Resolved& r = kNodeBaseTable[i];
    SCOPED_TRACE(fmt::format("{} against {}", shown(r.input), shown(r.base)));
    const auto base = parse(r.base);
    ASSERT_TRUE(base);
    const auto got = parse(r.input, *base);
    const orvex_json::Value& want = results->as_array()[i];
    const orvex_json::Value* ok = want.find("ok");
    ASSERT_TRUE(ok != nullptr && ok->is_bool());
    if (!ok->as_bool()) {
      EXPECT_FALSE(got) << "we accept what Node refuses: " << got->href();
    } else if (!got) {
      ADD_FAILURE() << "we refuse (" << got.error() << ") what Node reads as " << string_member(want, "href");
    } else {
      EXPECT_EQ(got->href(), string_member(want, "href"));
      EXPECT_EQ(got->path(), string_member(want, "pathname"));
      EXPECT_EQ(got->host().value_or(""), string_member(want, "hostname"));
    }
  }
}

TEST(Url, AgreesWithNodeUrl) {
  orvex_json::Array inputs;
  for (std::string_view input : kNodeTable) inputs.emplace_back(input);
  const std::optional<orvex_json::Value> results = node_reads(std::move(inputs));
  ASSERT_TRUE(results);

  for (std::size_t i = 0; i < std::size(kNodeTable); ++i) {
    const std::string_view input = kNodeTable[i];
    const orvex_json::Value& want = results->as_array()[i];
    SCOPED_TRACE(fmt::format("input {}", shown(input)));
    const auto got = parse(input);
    const orvex_json::Value* ok = want.find("ok");
    ASSERT_TRUE(ok != nullptr && ok->is_bool());
    if (!ok->as_bool()) {
      EXPECT_FALSE(got) << "we accept what Node refuses: " << got->href();
      continue;
    }
    if (!got) {
      ADD_FAILURE() << "we refuse (" << got.error() << ") what Node reads as "
                    << string_member(want, "href");
      continue;
    }
    EXPECT_EQ(got->href(), string_member(want, "href"));
    EXPECT_EQ(got->scheme() + ":", string_member(want, "protocol"));
    EXPECT_EQ(got->username(), string_member(want, "username"));
    EXPECT_EQ(got->password(), string_member(want, "password"));
    EXPECT_EQ(got->has_credentials(),
              !string_member(want, "username").empty() || !string_member(want, "password").empty());
    EXPECT_EQ(got->host().value_or(""), string_member(want, "hostname"));
    EXPECT_EQ(got->port() ? std::to_string(*got->port()) : "", string_member(want, "port"));
    EXPECT_EQ(got->path(), string_member(want, "pathname"));
    const std::string query = got->query().value_or("");
    EXPECT_EQ(query.empty() ? "" : "?" + query, string_member(want, "search"));
    const std::string fragment = got->fragment().value_or("");
    EXPECT_EQ(fragment.empty() ? "" : "#" + fragment, string_member(want, "hash"));
    const orvex_json::Value* opaque = want.find("opaque");
    ASSERT_TRUE(opaque != nullptr && opaque->is_bool());
    EXPECT_EQ(got->has_opaque_path(), opaque->as_bool());
  }
}

TEST(Url, FailureTexts) {
  struct Case {
    std::string_view input, error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"/path", "relative URL without a base"},
      {"example.com", "relative URL without a base"},
      {"1http://x", "relative URL without a base"},
      {"ht tp://x", "relative URL without a base"},
      {"https://", "empty host"},
      {"http://:80", "empty host"},
      {"https://user@", "empty host"},
      {"https://user@/x", "empty host"},
      {"http://?x", "empty host"},
      {"foo://:1/", "empty host"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8a/", "invalid port number"},
      {"http://example.com:-1/", "invalid port number"},
      {"http://example.com:99999999999999999999/", "invalid port number"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://256.0.0.1", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://foo.0x/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid IPv6 address"},
      {"http://[::127.0.0.01]/", "invalid IPv6 address"},
      {"foo://[g]/", "invalid IPv6 address"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://%zz.example/", "invalid domain character"},
      {"https://%00.example/", "invalid domain character"},
      {"https://a＜b.example/", "invalid domain character"},
      {"https://ü<b.example/", "invalid domain character"},
      {"file://ho st/x", "invalid domain character"},
      {"foo://h ost/", "invalid domain character"},
      {"foo://a^b/", "invalid domain character"},
      {"https://xn--a.example/", "invalid international domain name"},
      {"https://a\u200Db.example/", "invalid international domain name"},
      {"https://\u0661a.example/", "invalid international domain name"},
      {"https://\u00AD/", "invalid international domain name"},
      {"https://%ff.example/", "invalid international domain name"},
  };
  for (const Case& c : cases) {
    const auto got = parse(c.input);
    if (got) {
      ADD_FAILURE() << shown(c.input) << " parsed as " << got->href();
    } else {
      EXPECT_EQ(got.error(), c.error) << shown(c.input);
    }
  }
}

// Where Node 20's URL departs from the URL Standard's path state, the standard is followed: a ".."
// that ends a path leaves an empty segment behind (non-special paths included), and only a drive
// letter such as "c:" survives "..", not every segment that starts with one.
TEST(Url, DotSegmentsWhereNodeDeparts) {
  struct Case {
    std::string_view input, href;
  } cases[] = {
      {"foo://h/..", "foo://h/"},
      {"foo://h/..?x", "foo://h/?x"},
      {"foo:/..?x", "foo:/?x"},
      {"file:///u:p/../..?x", "file:///?x"},
  };
  for (const Case& c : cases) {
    const auto got = parse(c.input);
    ASSERT_TRUE(got) << shown(c.input);
    EXPECT_EQ(got->href(), c.href);
  }
}

TEST(Url, PortOrKnownDefault) {
  struct Case {
    std::string_view input;
    std::optional<std::uint16_t> port, port_or_default;
  } cases[] = {
      {"https://example.com/", std::nullopt, 443},
      {"https://example.com:443/", std::nullopt, 443},
      {"https://example.com:8443/", 8443, 8443},
      {"ws://example.com/", std::nullopt, 80},
      {"ftp://example.com/", std::nullopt, 21},
      {"file:///tmp/x", std::nullopt, std::nullopt},
      {"foo://host/", std::nullopt, std::nullopt},
      {"foo://host:80/", 80, 80},
  };
  for (const Case& c : cases) {
    const auto got = parse(c.input);
    ASSERT_TRUE(got) << shown(c.input);
    EXPECT_EQ(got->port(), c.port) << shown(c.input);
    EXPECT_EQ(got->port_or_known_default(), c.port_or_default) << shown(c.input);
  }
}

// Dropping the credentials rewrites the address without them and leaves every other part.
TEST(Url, ClearCredentials) {
  struct Case {
    std::string_view input, href;
  } cases[] = {
      {"https://ada:secret@example.com:8443/a/b?q=1#f", "https://example.com:8443/a/b?q=1#f"},
      {"https://ada@example.com/x.git", "https://example.com/x.git"},
      {"https://:secret@example.com/", "https://example.com/"},
      {"https://example.com/plain", "https://example.com/plain"},
      {"foo://u:p@host//two", "foo://host//two"},
  };
  for (const Case& c : cases) {
    auto got = parse(c.input);
    ASSERT_TRUE(got) << shown(c.input);
    got->clear_credentials();
    EXPECT_EQ(got->href(), c.href) << shown(c.input);
    EXPECT_FALSE(got->has_credentials()) << shown(c.input);
  }
  EXPECT_TRUE(is_loopback_host("localhost") && is_loopback_host("127.0.0.1") && is_loopback_host("[::1]"));
  EXPECT_FALSE(is_loopback_host("localhost.example") || is_loopback_host("::1"));
}

// Node only ever sees valid text, so input that is not UTF-8 is checked here: each invalid
// sequence reads as U+FFFD, as UTF-8 decoding gives it.
TEST(Url, InvalidUtf8ReadsAsReplacementCharacter) {
  struct Case {
    std::string_view input, href;
  } cases[] = {
      {"https://host/a\xFF" "b", "https://host/a%EF%BF%BDb"},
      {"https://host/?\xC3", "https://host/?%EF%BF%BD"},
      {"https://host/#\xED\xA0\x80", "https://host/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://host/\xE2\x82" "x", "https://host/%EF%BF%BDx"},
  };
  for (const Case& c : cases) {
    const auto got = parse(c.input);
    ASSERT_TRUE(got) << shown(c.input);
    EXPECT_EQ(got->href(), c.href);
  }
  const auto bad_host = parse("https://b\xFF.example/");
  ASSERT_FALSE(bad_host);
  EXPECT_EQ(bad_host.error(), "invalid international domain name");
}

}  // namespace
}  // namespace orvex_url
