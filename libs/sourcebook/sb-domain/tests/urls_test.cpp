#include "libs/sourcebook/sb-domain/urls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/json.h"
#include "libs/testing/programs.h"

namespace sb_domain::urls {
namespace {

using model::Kind;
using std::nullopt;

struct Case {
  std::string in;
  std::optional<std::string> normalised;
  std::optional<std::string> video;
  Kind kind;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table{
      {"  <example.org/a/b?q=1#frag>  ", "https://example.org/a/b?q=1#frag", nullopt, Kind::Web},
      {"HTTPS://Example.ORG/Path/", "HTTPS://Example.ORG/Path/", nullopt, Kind::Web},
      {"\"'<https://example.org/x.PDF?download=1>'\"", "https://example.org/x.PDF?download=1", nullopt, Kind::Web},
      {"https://example.org/x.PDF?download=1", "https://example.org/x.PDF?download=1", nullopt, Kind::Pdf},
      {"http://10.0.0.1/paper.pdf", "http://10.0.0.1/paper.pdf", nullopt, Kind::Pdf},
      {"", nullopt, nullopt, Kind::Web},
      {"\"\"''", nullopt, nullopt, Kind::Web},
      {"localhost:8080", nullopt, nullopt, Kind::Web},
      {"mailto:someone", nullopt, nullopt, Kind::Web},
      {"ftp://example.org/file", nullopt, nullopt, Kind::Web},
      {"http://[::1]/x", nullopt, nullopt, Kind::Web},
      {"not a url at all", nullopt, nullopt, Kind::Web},
      // Videos.
      {"https://youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ", Kind::Youtube},
      {"https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ&t=5", "https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ&t=5",
       "dQw4w9WgXcQ", Kind::Youtube},
      {"https://m.youtube.com/watch?v=dQw4w9WgXcQ", "https://m.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ",
       Kind::Youtube},
      {"https://www.m.youtube.com/shorts/dQw4w9WgXcQ", "https://www.m.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ",
       Kind::Youtube},
      {"https://YouTube.com/embed/dQw4w9WgXcQ?start=3", "https://YouTube.com/embed/dQw4w9WgXcQ?start=3", "dQw4w9WgXcQ",
       Kind::Youtube},
      {"https://www.youtube.com/live/dQw4w9WgXcQ", "https://www.youtube.com/live/dQw4w9WgXcQ", "dQw4w9WgXcQ",
       Kind::Youtube},
      {"https://music.youtube.com/v/dQw4w9WgXcQ", "https://music.youtube.com/v/dQw4w9WgXcQ", "dQw4w9WgXcQ", Kind::Youtube},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ",
       "dQw4w9WgXcQ", Kind::Youtube},
      {"  https://youtu.be/dQw4w9WgXcQ  ", "https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ", Kind::Youtube},
      {"https://www.youtube.com/watch?v=dQw4w9WgXc", "https://www.youtube.com/watch?v=dQw4w9WgXc", nullopt, Kind::Web},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQQ", nullopt, Kind::Web},
      {"https://youtu.be/dQw4w9%20cQ", "https://youtu.be/dQw4w9%20cQ", nullopt, Kind::Web},
      {"https://youtu.be/dQw4w9.gXcQ", "https://youtu.be/dQw4w9.gXcQ", nullopt, Kind::Web},
      {"https://www.youtube.com/watch/?v=dQw4w9WgXcQ", "https://www.youtube.com/watch/?v=dQw4w9WgXcQ", nullopt, Kind::Web},
      {"https://www.youtube.com/watch?vv=dQw4w9WgXcQ", "https://www.youtube.com/watch?vv=dQw4w9WgXcQ", nullopt, Kind::Web},
      {"https://vimeo.com/embed/dQw4w9WgXcQ", "https://vimeo.com/embed/dQw4w9WgXcQ", nullopt, Kind::Web},
      {"https://youtube.com.evil.org/watch?v=dQw4w9WgXcQ", "https://youtube.com.evil.org/watch?v=dQw4w9WgXcQ", nullopt,
       Kind::Web},
      // A watch page whose video id is missing is still a page, and a PDF by its path.
      {"https://www.youtube.com/watch.pdf?v=x", "https://www.youtube.com/watch.pdf?v=x", nullopt, Kind::Pdf},
  };
  return table;
}

TEST(UrlsTest, Examples) {
  for (const Case& c : cases()) {
    EXPECT_EQ(normalise_url(c.in), c.normalised) << c.in;
    EXPECT_EQ(video_id(c.in), c.video) << c.in;
    EXPECT_EQ(kind_of_url(c.in).text(), c.kind.text()) << c.in;
  }
}

// Texts that are no web address to read yet name where to connect go to the address rule; words,
// and texts that parse as no address, are no link at all. An upload's origin is not an address.
TEST(UrlsTest, AddressesForTheAddressRule) {
  const struct {
    std::string in;
    std::optional<std::string> gated;
  } cases[] = {
      {"localhost", "https://localhost"},
      {"localhost:8080/notes", "https://localhost:8080/notes"},
      {"http://localhost/", "http://localhost/"},
      {"[::1]", "https://[::1]"},
      {" <http://[::ffff:127.0.0.1]:8080/x> ", "http://[::ffff:127.0.0.1]:8080/x"},
      {"[fd00::7]/wiki", "https://[fd00::7]/wiki"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"ftp://example.org/x", "ftp://example.org/x"},
      {"http://intranet/", "http://intranet/"},
      // A usable web address is no business of this function, 127.0.0.1 included.
      {"http://127.0.0.1/", std::nullopt},
      {"example.org", std::nullopt},
      {"intranet", std::nullopt},
      {"not a link", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"\"\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sb_domain::urls::gated_address(c.in), c.gated) << c.in;
}

// An upload is told from a link by how it arrived, whatever its name or address reads like: a link
// is stored under the address it was added as, an upload under "file:" and its name with that name
// in its meta.
TEST(UrlsTest, UploadsAndLinksAreToldApartByHowTheyArrived) {
  const auto link = [](std::string_view text) {
    sb_domain::model::Source source;
    std::optional<std::string> address = sb_domain::urls::normalise_url(text);
    if (!address) address = sb_domain::urls::gated_address(text);
    EXPECT_TRUE(address.has_value()) << text;
    source.origin = address.value_or(std::string());
    return source;
  };
  const auto upload = [](std::string_view name) {
    sb_domain::model::Source source;
    source.kind = Kind::Pdf;
    source.origin = "file:" + std::string(name);
    source.meta = orvex_json::Object{{"filename", orvex_json::Value(name)}, {"bytes", orvex_json::Value(10)}};
    return source;
  };
  // A source stored before its meta carried the name, or whose meta lost it.
  const auto nameless = [](std::string_view origin) {
    sb_domain::model::Source source;
    source.origin = std::string(origin);
    return source;
  };
  const struct {
    std::string what;
    sb_domain::model::Source source;
    bool upload;
  } cases[] = {
      {"upload //slashes.pdf", upload("//slashes.pdf"), true},
      {"upload report.pdf", upload("report.pdf"), true},
      {"upload a://b.pdf", upload("a://b.pdf"), true},
      {"upload https://example.org/x.pdf", upload("https://example.org/x.pdf"), true},
      {"link file:/x://", link("file:/x://"), false},
      {"link file:///etc/passwd", link("file:///etc/passwd"), false},
      {"link https://example.org/file:x", link("https://example.org/file:x"), false},
      {"link localhost", link("localhost"), false},
      {"link example.org/report.pdf", link("example.org/report.pdf"), false},
      {"nameless file:report.pdf", nameless("file:report.pdf"), true},
      {"nameless file://slashes.pdf", nameless("file://slashes.pdf"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(sb_domain::urls::is_upload(c.source), c.upload) << c.what;
}

// The same three functions written over Node's WHATWG URL: hosts, paths and the first "v" pair as
// that parser reads them.
constexpr std::string_view kNodeScript = R"js(
const inputs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
const parse = (t) => { try { return new URL(t); } catch { return null; } };
const ID = /^[A-Za-z0-9_-]{11}$/;
function video(t) {
  const u = parse(t.trim());
  if (!u || !u.hostname) return null;
  let h = u.hostname.toLowerCase();
  if (h.startsWith('www.')) h = h.slice(4);
  if (h.startsWith('m.')) h = h.slice(2);
  const segs = u.pathname.startsWith('/') ? u.pathname.slice(1).split('/') : [];
  let id = null;
  if (h === 'youtu.be') id = segs.length ? segs[0] : null;
  else if (['youtube.com', 'music.youtube.com', 'youtube-nocookie.com'].includes(h)) {
    if (u.pathname === '/watch') id = u.searchParams.get('v');
    else if (segs.length >= 2 && ['v', 'live', 'embed', 'shorts'].includes(segs[0])) id = segs[1];
  }
  return id !== null && ID.test(id) ? id : null;
}
function normal(t) {
  t = t.trim().replace(/^["'<>]+|["'<>]+$/g, '');
  if (!t) return null;
  if (!t.includes('://')) t = 'https://' + t;
  const u = parse(t);
  if (!u || (u.protocol !== 'http:' && u.protocol !== 'https:')) return null;
  if (!u.hostname || !u.hostname.includes('.')) return null;
  return t;
}
function kind(t) {
  if (video(t)) return 'youtube';
  const u = parse(t);
  return u && u.pathname.toLowerCase().endsWith('.pdf') ? 'pdf' : 'web';
}
for (const t of inputs) console.log(JSON.stringify([normal(t), video(t), kind(t)]));
)js";

TEST(UrlsTest, AgreeWithNodesUrlParser) {
  std::vector<std::string> inputs;
  for (const Case& c : cases()) inputs.push_back(c.in);
  for (const char* more : {"https://www.youtube.com/watch?v=abc%2Ddefghij", "https://youtu.be/abcdefghijk/extra",
                           "https://www.YOUTUBE.com/watch?v=abcdefghijk", "example.org", "http://example.org:99999/",
                           "https://bücher.example/Ä.pdf", "https://youtu.be/"}) {
    inputs.emplace_back(more);
  }
  orvex_json::Array list;
  for (const auto& in : inputs) list.emplace_back(in);
  const auto lines = orvex_testing::script_lines("node -e", kNodeScript, orvex_json::to_string(orvex_json::Value(list)));
  ASSERT_TRUE(lines.has_value()) << "node did not run";
  ASSERT_EQ(lines->size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto expected = orvex_json::from_text<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>>(
        (*lines)[i]);
    ASSERT_TRUE(expected.has_value()) << (*lines)[i];
    EXPECT_EQ(normalise_url(inputs[i]), std::get<0>(*expected)) << inputs[i];
    EXPECT_EQ(video_id(inputs[i]), std::get<1>(*expected)) << inputs[i];
    EXPECT_EQ(kind_of_url(inputs[i]).text(), std::get<2>(*expected)) << inputs[i];
  }
}

TEST(UrlsTest, WatchUrl) {
  const struct {
    std::optional<double> start;
    const char* url;
  } cases[] = {
      {nullopt, "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {0.0, "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {12.0, "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=12s"},
      {75.9, "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=75s"},
      {-3.5, "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=-3s"},
  };
  for (const auto& c : cases) EXPECT_EQ(watch_url("dQw4w9WgXcQ", c.start), c.url);
}

}  // namespace
}  // namespace sb_domain::urls
