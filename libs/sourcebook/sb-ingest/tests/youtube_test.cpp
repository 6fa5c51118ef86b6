// YouTube captions against stand-ins of its four endpoints (the watch page, the player request, the
// timed text and oEmbed) on the scripted server, in their real forms, read through the real fetcher.
#include "libs/sourcebook/sb-ingest/youtube.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/url/url.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/scripted_server.h"

namespace sb_ingest::youtube {
namespace {

using orvex_testing::Reply;
using orvex_testing::Step;
using sb_domain::model::Block;

Reply html_reply(int status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .steps = {Step::write(std::move(body))}};
}

Reply xml_reply(std::string body) {
  return {.headers = {{"Content-Type", "text/xml; charset=UTF-8"}}, .steps = {Step::write(std::move(body))}};
}

const std::string kWatchPage =
    R"(<!DOCTYPE html><html><head><script>ytcfg.set({"INNERTUBE_API_KEY": "AIzaTest_key-123","INNERTUBE_CLIENT_NAME":"WEB"});</script></head><body></body></html>)";

std::string player_answer(const std::string& tracks, std::string_view status = "OK") {
  return R"({"playabilityStatus":{"status":")" + std::string(status) +
         R"("},"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":)" + tracks + "}}}";
}

struct Fixture {
  Fixture() : fetcher(http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>())) {}

  Result<Transcript> read(std::string video_id = "vid12345678") {
    return orvex_engine::block_on(engine, transcript(*fetcher, std::move(video_id), server.url("")));
  }
  Oembed titles(std::string origin) {
    return orvex_engine::block_on(engine, oembed(*fetcher, std::move(origin), server.url("")));
  }

  orvex_testing::ScriptedServer server;
  orvex_engine::Engine engine{2};
  std::shared_ptr<http_client::HttpFetcher> fetcher;
};

std::string locator_text(const Block& block) { return orvex_json::to_string(orvex_json::Value(block.locator)); }

TEST(YoutubeTranscript, ReadsTheChosenTrack) {
  Fixture f;
  f.server.reply("GET", "/watch", html_reply(200, kWatchPage));
  const std::string tracks = R"([{"baseUrl":")" + f.server.url("/api/timedtext?v=vid12345678&lang=en&kind=asr&fmt=srv3") +
                             R"(","languageCode":"en","kind":"asr"},{"baseUrl":")" +
                             f.server.url("/api/timedtext?v=vid12345678&fmt=srv3&lang=de") +
                             R"(","languageCode":"de"}])";
  f.server.reply("POST", "/youtubei/v1/player", orvex_testing::json_reply(200, player_answer(tracks)));
  f.server.reply("GET", "/api/timedtext",
                 xml_reply(R"(<?xml version="1.0" encoding="utf-8" ?><transcript>)"
                           R"(<text start="0.5" dur="1.5">Guten Tag</text>)"
                           R"(<text start="12.345" dur="2.36">Tom &amp;amp; Jerry</text></transcript>)"));
  const Result<Transcript> read = f.read();
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->blocks.size(), 2U);
  EXPECT_EQ(read->blocks[0].text, "Guten Tag");
  EXPECT_EQ(read->blocks[1].text, "Tom & Jerry");
  EXPECT_EQ(read->blocks[1].heading, "");
  EXPECT_EQ(locator_text(read->blocks[1]), R"({"start":12.3,"end":14.7})");
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(read->facts)),
            R"({"captions":"de","auto_captions":false,"duration":14.7})");

  const std::vector<orvex_testing::RecordedRequest> requests = f.server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].target, "/watch?v=vid12345678");
  EXPECT_EQ(requests[1].target, "/youtubei/v1/player?key=AIzaTest_key-123");
  EXPECT_EQ(requests[1].body,
            R"({"context":{"client":{"clientName":"ANDROID","clientVersion":"20.10.38"}},"videoId":"vid12345678"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // The manual German track, without the format that would ask for another kind of timed text.
  EXPECT_EQ(requests[2].target, "/api/timedtext?v=vid12345678&lang=de");
}

TEST(YoutubeTranscript, ChoosesAmongTracks) {
  const auto track = [](std::string language, bool is_auto) {
    return Track{.url = "u-" + language + (is_auto ? "-auto" : ""), .language = std::move(language), .is_auto = is_auto};
  };
  const struct {
    std::vector<Track> tracks;
    std::optional<std::string> chosen;
  } cases[] = {
      // People's tracks first: the language order picks only inside the pool.
      {{track("en", true), track("de", false)}, "u-de"},
      {{track("fr", false), track("da", false)}, "u-da"},
      {{track("en-GB", false), track("en-US", false)}, "u-en-US"},
      {{track("fr", false)}, "u-fr"},
      {{track("fr", true), track("en", true)}, "u-en-auto"},
      {{track("", false), track("en-GB", false)}, "u-en-GB"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Track> chosen = choose(c.tracks);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) EXPECT_EQ(chosen->url, *c.chosen);
  }
}

TEST(YoutubeTranscript, CuesOfTheTimedText) {
  const struct {
    std::string name;
    std::string xml;
    std::vector<std::pair<std::string, std::string>> blocks;  // text, locator
  } cases[] = {
      {"a reference escaped twice", R"(<transcript><text start="12.345" dur="2.36">Tom &amp;amp; Jerry</text></transcript>)",
       {{"Tom & Jerry", R"({"start":12.3,"end":14.7})"}}},
      {"white space and tags only",
       "<transcript><text start=\"1\" dur=\"1\"> \n\t </text><text start=\"2\" dur=\"1\">&lt;font color=\"#fff\"&gt;"
       "&lt;/font&gt;</text><text start=\"3\" dur=\"1\"><i> </i></text></transcript>",
       {}},
      {"a tag's marks without a tag",
       "<transcript><text start=\"1\" dur=\"1\">I &lt;3 you</text><text start=\"2\" dur=\"1\">1 &lt; 2 &gt; 0 "
       "&lt;a &lt;b&gt; c</text></transcript>",
       {{"I <3 you", R"({"start":1.0,"end":2.0})"}, {"1  0  c", R"({"start":2.0,"end":3.0})"}}},
      {"a cue over two lines", "<transcript><text start=\"3\" dur=\"1\">first line\nsecond line</text></transcript>",
       {{"first line second line", R"({"start":3.0,"end":4.0})"}}},
      {"no dur", R"(<transcript><text start="4.25">x</text></transcript>)", {{"x", R"({"start":4.3,"end":4.3})"}}},
      {"neither start nor a number", R"(<transcript><text dur="abc">y</text></transcript>)",
       {{"y", R"({"start":0.0,"end":0.0})"}}},
      {"numbers in other forms",
       R"(<transcript><text start="+1.5" dur=".25">a</text><text start="1e1" dur=" 2">b</text>)"
       R"(<text start="+-1" dur="nan">c</text><text start="-0.05" dur="inf">d</text></transcript>)",
       {{"a", R"({"start":1.5,"end":1.8})"},
        {"b", R"({"start":10.0,"end":10.0})"},
        {"c", R"({"start":0.0,"end":0.0})"},
        {"d", R"({"start":-0.1,"end":-0.1})"}}},
      {"cut off mid-element",
       R"(<transcript><text start="1" dur="1">one</text><text start="2" dur="1">two</text><text start="3" dur="1">thr)",
       {{"one", R"({"start":1.0,"end":2.0})"}, {"two", R"({"start":2.0,"end":3.0})"}}},
      {"an XML error mid-way",
       R"(<transcript><text start="1" dur="1">one</text><text start="2" dur="1">a & b</text><text start="3">three</text></transcript>)",
       {{"one", R"({"start":1.0,"end":2.0})"}}},
      {"markup inside a cue", R"(<transcript><text start="5" dur="0.05">a <b>bold</b> &#x263A; &#169; c</text></transcript>)",
       {{"a bold \u263a \u00a9 c", R"({"start":5.0,"end":5.1})"}}},
      {"empty elements and other elements",
       R"(<transcript><text start="1"/><p>outside</p><!-- note --><![CDATA[<text>]]><text start="6" dur="1">in</text></transcript>)",
       {{"in", R"({"start":6.0,"end":7.0})"}}},
      {"not XML", "plain words", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    const std::vector<Block> blocks = parse_transcript(c.xml);
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.name;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].text, c.blocks[i].first) << c.name;
      EXPECT_EQ(locator_text(blocks[i]), c.blocks[i].second) << c.name;
    }
  }
}

TEST(YoutubeTranscript, Unescape) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"&lt;b&gt; &amp; &apos;x&apos; &quot;y&quot;", "<b> & 'x' \"y\""},
      {"&#38;&#x26;&#X26;", "&&&"},
      {"&amp;amp;", "&amp;"},
      // A reference that cannot be replaced leaves the whole text as it is.
      {"a &amp; &nbsp; b", "a &amp; &nbsp; b"},
      {"Tom & Jerry", "Tom & Jerry"},
      {"&#0; &amp;", "&#0; &amp;"},
      {"&#xD800;", "&#xD800;"},
      {"&#;", "&#;"},
      {"&lt", "&lt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

TEST(YoutubeTranscript, HostileTimedTextExpandsAndReadsNothing) {
  orvex_testing::TempDir dir;
  orvex_testing::write_file(dir.path() / "secret.txt", "top secret words");
  orvex_testing::ScriptedServer outside;
  outside.always("GET", "/entity", {.steps = {Step::write("words from the network")}});
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE transcript [<!ENTITY lol "lol">)";
  std::string previous = "lol";
  for (int i = 1; i <= 9; ++i) {
    const std::string name = "lol" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&" + previous + ";";
    laughs += "\">";
    previous = name;
  }
  laughs += R"(]><transcript><text start="1" dur="1">before &lol9; after</text></transcript>)";
  const std::string small =
      R"(<?xml version="1.0"?><!DOCTYPE transcript [<!ENTITY a "x"><!ENTITY b "&a;&a;">]>)"
      R"(<transcript><text start="0" dur="1">first &b; cue</text></transcript>)";
  const std::string external = R"(<?xml version="1.0"?><!DOCTYPE transcript [<!ENTITY file SYSTEM "file://)" +
                               (dir.path() / "secret.txt").string() + R"("><!ENTITY net SYSTEM ")" +
                               outside.url("/entity") +
                               R"(">]><transcript><text start="1" dur="1">a &file; b &net; c</text></transcript>)";
  const std::string external_dtd = R"(<?xml version="1.0"?><!DOCTYPE transcript SYSTEM ")" + outside.url("/entity") +
                                   R"("><transcript><text start="2" dur="1">kept</text></transcript>)";

  // The parser's guard against the billion laughs refuses the declarations: nothing is read, and
  // nothing expanded.
  EXPECT_TRUE(parse_transcript(laughs).empty());
  // A declared entity stays a reference as written.
  const std::vector<Block> declared = parse_transcript(small);
  ASSERT_EQ(declared.size(), 1U);
  EXPECT_EQ(declared[0].text, "first &b; cue");
  const std::vector<Block> outer = parse_transcript(external);
  ASSERT_EQ(outer.size(), 1U);
  EXPECT_EQ(outer[0].text, "a &file; b &net; c");
  const std::vector<Block> with_dtd = parse_transcript(external_dtd);
  ASSERT_EQ(with_dtd.size(), 1U);
  EXPECT_EQ(with_dtd[0].text, "kept");
  // The parse is synchronous: had it reached out, the request would be recorded by now.
  EXPECT_TRUE(outside.requests().empty());
}

TEST(YoutubeTranscript, Playability) {
  const struct {
    std::string answer;
    std::optional<IngestError> error;
  } cases[] = {
      {R"({"playabilityStatus":{"status":"UNPLAYABLE","reason":"This video is private"}})", IngestError::video_unavailable()},
      {R"({"playabilityStatus":{"status":"ERROR"}})", IngestError::video_unavailable()},
      {R"({"playabilityStatus":{"status":"LOGIN_REQUIRED","reason":"Sign in to confirm you're not a bot"}})",
       IngestError::captions_blocked()},
      {R"({"playabilityStatus":{"status":"LOGIN_REQUIRED","reason":"Sign in to confirm your age"}})",
       IngestError::video_unavailable()},
      {R"({"playabilityStatus":{"status":"LOGIN_REQUIRED","reason":"Not a Bot check"}})", IngestError::video_unavailable()},
      {R"({"playabilityStatus":{"status":"OK"}})", IngestError::no_captions()},
      {R"({"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":[{"languageCode":"en"},{"baseUrl":7}]}}})",
       IngestError::no_captions()},
      {R"({"playabilityStatus":{"status":5},"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":[{"baseUrl":"u"}]}}})",
       std::nullopt},
      {R"([])", IngestError::no_captions()},
  };
  for (const auto& c : cases) {
    const std::expected<orvex_json::Value, orvex_json::Error> answer = orvex_json::read(c.answer);
    ASSERT_TRUE(answer.has_value()) << c.answer;
    const Result<std::vector<Track>> got = tracks(*answer);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.answer;
      EXPECT_EQ(got.error(), *c.error) << c.answer;
    } else {
      ASSERT_TRUE(got.has_value()) << c.answer;
      EXPECT_EQ(*got, (std::vector<Track>{{.url = "u", .language = "", .is_auto = false}}));
    }
  }
}

TEST(YoutubeTranscript, Failures) {
  const std::string one_track = player_answer(R"([{"baseUrl":"TIMED","languageCode":"en"}])");
  const struct {
    std::string name;
    Reply watch;
    std::optional<Reply> player;
    std::optional<Reply> timed;
    std::string text;
  } cases[] = {
      {"a human check", html_reply(200, R"(<html><div class="g-recaptcha" data-sitekey="x"></div></html>)"), {}, {},
       "YouTube is blocking caption requests from this network right now"},
      {"a changed page", html_reply(200, "<html>no key here</html>"), {}, {}, "YouTube's page could not be read"},
      {"a watch page refused", html_reply(429, "slow down"), {}, {}, "the page answered 429"},
      {"a player answer that is not JSON", html_reply(200, kWatchPage), html_reply(200, "<html>oops</html>"), {},
       "YouTube's answer could not be read"},
      {"a player answer refused", html_reply(200, kWatchPage), orvex_testing::json_reply(403, "{}"), {},
       "the page answered 403"},
      {"a video that cannot play", html_reply(200, kWatchPage),
       orvex_testing::json_reply(200, player_answer("[]", "UNPLAYABLE")), {}, "the video is unavailable"},
      {"timed text without cues", html_reply(200, kWatchPage), orvex_testing::json_reply(200, one_track),
       xml_reply("<transcript></transcript>"), "this video has no captions"},
      {"timed text cut off", html_reply(200, kWatchPage), orvex_testing::json_reply(200, one_track),
       Reply{.steps = {Step::write("<transcript><text>"), Step::reset()}, .content_length = 1000},
       "could not reach the page (Recv failure: Connection reset by peer)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.server.reply("GET", "/watch", c.watch);
    if (c.player) {
      Reply player = *c.player;
      for (Step& step : player.steps) {
        if (const std::size_t at = step.bytes.find("TIMED"); at != std::string::npos) {
          step.bytes.replace(at, 5, f.server.url("/timed"));
        }
      }
      f.server.reply("POST", "/youtubei/v1/player", player);
    }
    if (c.timed) f.server.reply("GET", "/timed", *c.timed);
    const Result<Transcript> read = f.read();
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().to_string(), c.text) << c.name;
  }
  // Nothing answers at all.
  Fixture gone;
  gone.fetcher = http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>());
  const Result<Transcript> unreachable = orvex_engine::block_on(gone.engine, transcript(*gone.fetcher, "x", "http://127.0.0.1:1"));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().to_string(), "could not reach the page (could not connect)");
}

TEST(YoutubeOembed, TitleAndAuthorOrNothing) {
  const struct {
    std::string name;
    Reply reply;
    std::string title;
    std::string author;
  } cases[] = {
      {"an answer", orvex_testing::json_reply(200, R"({"title":"A talk","author_name":"The Speaker","type":"video"})"),
       "A talk", "The Speaker"},
      {"any status", orvex_testing::json_reply(404, R"({"title":"Still read"})"), "Still read", ""},
      {"not texts", orvex_testing::json_reply(200, R"({"title":5,"author_name":null})"), "", ""},
      {"a 404 page", html_reply(404, "Not Found"), "", ""},
      {"not JSON", html_reply(200, "<html>hello</html>"), "", ""},
      {"a dropped connection", Reply{.steps = {Step::write("{\"tit"), Step::reset()}, .content_length = 100}, "", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.server.reply("GET", "/oembed", c.reply);
    const Oembed found = f.titles("https://www.youtube.com/watch?v=abc");
    EXPECT_EQ(found.title, c.title) << c.name;
    EXPECT_EQ(found.author, c.author) << c.name;
  }
}

TEST(YoutubeOembed, TheOriginIsPercentEncoded) {
  Fixture f;
  f.server.reply("GET", "/oembed", orvex_testing::json_reply(200, R"({"title":"T"})"));
  EXPECT_EQ(f.titles("https://youtu.be/abc?t=10&x=1#frag").title, "T");
  const std::vector<orvex_testing::RecordedRequest> requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].target, "/oembed?format=json&url=https%3A//youtu.be/abc%3Ft%3D10%26x%3D1%23frag");
  // The server reads the origin back whole.
  EXPECT_EQ(orvex_url::percent_decode(requests[0].target.substr(requests[0].target.find("url=") + 4)),
            "https://youtu.be/abc?t=10&x=1#frag");
}

}  // namespace
}  // namespace sb_ingest::youtube
