// The browser tools' page half (`window.__wmParity`) in real WebKitGTK pages of the windowed
// program: the tree it reads, `find`, the page text and its Markdown, the console and network
// rings and their carry-over across a same-origin navigation, page scripts and the dialog refusal,
// form fields, uploads, the picker guard, pointer events and links. Fixture pages come from nginx.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::flag_at;
using orvex_startup_testing::number_at;
using orvex_startup_testing::text_at;

std::string json(const Value& value) { return orvex_json::to_string(value); }

// Refs are numbered from a random base per document; goldens name them all "ref_N".
std::string without_refs(const std::string& text) {
  static const std::regex ref("ref_[0-9]+");
  return std::regex_replace(text, ref, "ref_N");
}

class ParityProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  ParityProgramTest() : PortProgramTest("orvex-parity-program") { mark_test_profile(); }

  // One call of the page half, written as JavaScript (`readPage({depth: 2})`).
  Value parity(const std::string& call) const { return in_page(id_, "return window.__wmParity." + call + ";"); }
  Value page(const std::string& body) const { return in_page(id_, body); }

  // The ref `find` gives first for the query.
  std::string ref_for(const std::string& query) const {
    const Value found = parity("find({query: " + orvex_json::quoted(query) + "})");
    const Value* matches = found.find("matches");
    if (matches == nullptr || !matches->is_array() || matches->as_array().empty()) {
      ADD_FAILURE() << "nothing found for " << query << ": " << json(found);
      return {};
    }
    return text_at(matches->as_array()[0], "ref");
  }

  bool open(const std::string& url, std::string_view title) {
    id_ = open_page(url, title);
    return !id_.empty();
  }

  std::string id_;
};

// ---- the tree ----

TEST_F(ParityProgramTest, ReadPageGivesTheTreeAndItsLimits) {
  orvex_testing::Nginx nginx;
  const std::string long_path = "/" + std::string(200, 'p');
  orvex_testing::write_file(
      nginx.root() / "tree.html",
      "<!doctype html><html><head><title>Tree</title><style>.gone{display:none}</style></head><body>"
      "<main>"
      "<h1>Top \"quoted\" title</h1>"
      "<h3>Third</h3>"
      "<p>Plain words <a href=\"/next\">next page</a></p>"
      "<section aria-label=\"Site\"><a href=\"" + long_path + "\">long</a></section>"
      "<div aria-hidden=\"true\"><button>Hidden</button></div>"
      "<form>"
      "<input id=\"user\" placeholder=\"Your name\" value=\"ann\">"
      "<input type=\"password\" aria-label=\"Secret\" value=\"hunter2\">"
      "<input type=\"checkbox\" aria-label=\"Remember\" checked>"
      "<select aria-label=\"Colour\" multiple><option>Red</option><option selected>Green</option>"
      "<option selected>Blue</option></select>"
      "<button disabled>Go</button>"
      "<button aria-expanded=\"false\" class=\"gone\">More</button>"
      "</form>"
      "</main><script>document.body.dataset.x = '1'</script></body></html>");
  ASSERT_TRUE(launch(true));
  ASSERT_TRUE(open(nginx.url("/tree.html"), "Tree"));

  EXPECT_EQ(page("return window.__wmParity.version"), Value(1));
  const Value full = parity("readPage({})");
  const std::string href = nginx.url(long_path).substr(0, 160);
  EXPECT_EQ(without_refs(text_at(full, "tree")),
            "- main [ref_N]\n"
            "  - heading \"Top \\\"quoted\\\" title\" [ref_N] level=1\n"
            "  - heading \"Third\" [ref_N] level=3\n"
            "  - paragraph \"Plain words next page\" [ref_N]\n"
            "    - text \"Plain words\"\n"
            "    - link \"next page\" [ref_N] href=\"" + nginx.url("/next") + "\"\n"
            "  - region \"Site\" [ref_N]\n"
            "    - link \"long\" [ref_N] href=\"" + href + "\"\n"
            "  - form [ref_N]\n"
            "    - textbox \"Your name\" [ref_N] value=\"ann\" placeholder=\"Your name\"\n"
            "    - textbox \"Secret\" [ref_N] type=password value=\"\u2022\u2022\u2022\"\n"
            "    - checkbox \"Remember\" [ref_N] type=checkbox checked\n"
            "    - combobox \"Colour\" [ref_N] \"Green, Blue\"\n"
            "    - button \"Go\" [ref_N] disabled\n"
            "    - button \"More\" [ref_N] expanded=false")
      << text_at(full, "tree");
  EXPECT_FALSE(flag_at(full, "truncated"));
  EXPECT_EQ(text_at(full, "url"), nginx.url("/tree.html"));
  EXPECT_EQ(number_at(full, "chars"), static_cast<double>(text_at(full, "tree").size() -
                                                            std::string("\u2022\u2022\u2022").size() + 3 + 1));

  // Only what can be acted on and is visible, each at the left edge: the hidden "More" is not.
  EXPECT_EQ(without_refs(text_at(parity("readPage({filter: 'interactive'})"), "tree")),
            "- link \"next page\" [ref_N] href=\"" + nginx.url("/next") + "\"\n"
            "- link \"long\" [ref_N] href=\"" + href + "\"\n"
            "- textbox \"Your name\" [ref_N] value=\"ann\" placeholder=\"Your name\"\n"
            "- textbox \"Secret\" [ref_N] type=password value=\"\u2022\u2022\u2022\"\n"
            "- checkbox \"Remember\" [ref_N] type=checkbox checked\n"
            "- combobox \"Colour\" [ref_N] \"Green, Blue\"\n"
            "- button \"Go\" [ref_N] disabled");

  // Depth 2 leaves out what lies two levels down.
  EXPECT_EQ(without_refs(text_at(parity("readPage({depth: 2})"), "tree")),
            "- main [ref_N]\n"
            "  - heading \"Top \\\"quoted\\\" title\" [ref_N] level=1\n"
            "  - heading \"Third\" [ref_N] level=3\n"
            "  - paragraph \"Plain words next page\" [ref_N]\n"
            "  - region \"Site\" [ref_N]\n"
            "  - form [ref_N]");

  // The character limit stops before the line that would pass it.
  const Value cut = parity("readPage({maxChars: 90})");
  EXPECT_TRUE(flag_at(cut, "truncated"));
  const std::string cut_tree = without_refs(text_at(cut, "tree"));
  EXPECT_TRUE(cut_tree.starts_with("- main [ref_N]\n  - heading \"Top \\\"quoted\\\" title\" [ref_N] level=1\n"
                                   "[Truncated at "))
      << cut_tree;
  const std::string expected_tail = " characters (maxChars 90, " + std::to_string(static_cast<int>(number_at(cut, "nodes"))) +
                                    " nodes visited). Read one part with refId, lower depth, or use filter: "
                                    "\"interactive\".]";
  EXPECT_TRUE(cut_tree.ends_with(expected_tail)) << cut_tree;

  // Past 20000 nodes the read stops.
  (void)page("const d = document.createElement('div'); for (let i = 0; i < 21000; i++)"
             " d.appendChild(document.createElement('span')); document.body.appendChild(d); return true");
  const Value capped = parity("readPage({filter: 'interactive'})");
  EXPECT_TRUE(flag_at(capped, "truncated"));
  EXPECT_EQ(number_at(capped, "nodes"), 20001);
  EXPECT_TRUE(text_at(capped, "tree").ends_with(" characters (maxChars 50000, 20001 nodes visited). Read one part "
                                                "with refId, lower depth, or use filter: \"interactive\".]"))
      << text_at(capped, "tree").substr(0, 2000);

  // One part by its ref; after a navigation the same ref names nothing.
  std::smatch form_line;
  const std::string full_tree = text_at(full, "tree");
  ASSERT_TRUE(std::regex_search(full_tree, form_line, std::regex("- form \\[(ref_[0-9]+)\\]")));
  const std::string form_ref = form_line[1];
  const Value part = parity("readPage({refId: " + orvex_json::quoted(form_ref) + ", filter: 'interactive'})");
  EXPECT_TRUE(without_refs(text_at(part, "tree")).starts_with("- textbox \"Your name\"")) << json(part);
  (void)page("location.reload(); return true");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return page("return document.readyState === 'complete' && !!window.__wmParity && "
                "window.__wmParity.readPage({}).tree.indexOf(" + orvex_json::quoted(form_ref) + ") < 0") == Value(true);
  }));
  EXPECT_EQ(json(parity("readPage({refId: " + orvex_json::quoted(form_ref) + "})")),
            R"({"error":"stale_ref","ref":")" + form_ref + R"("})");
}

// ---- find and the page text ----

TEST_F(ParityProgramTest, FindAndThePageText) {
  orvex_testing::Nginx nginx;
  std::string items;
  for (int i = 1; i <= 30; ++i) items += "<a href=\"/item" + std::to_string(i) + "\">Item " + std::to_string(i) + "</a> ";
  orvex_testing::write_file(
      nginx.root() / "find.html",
      "<!doctype html><html><head><title>Find</title><style>main{white-space:pre-wrap}</style></head><body>"
      "<article>A short article that holds somewhat fewer words than the main part.</article>"
      "<main><p>The main part of this page, with more words in it than the article beside it has.</p></main>"
      "<input type=\"search\" placeholder=\"Search the site\">"
      "<button>Search</button>"
      "<input type=\"email\" placeholder=\"Email\">"
      "<button>Submit</button>"
      "<select aria-label=\"Size\"><option>S</option></select>"
      "<nav>" + items + "</nav>"
      "</body></html>");
  ASSERT_TRUE(launch(true));
  ASSERT_TRUE(open(nginx.url("/find.html"), "Find"));

  EXPECT_EQ(json(parity("find({query: '  The PAGE '})")),
            R"({"error":"invalid_args","message":"find needs a query, such as \"search bar\""})");

  struct Case {
    std::string query;
    int total;
    std::vector<std::string> first;  // role and name of the first matches, in order
  };
  const std::vector<Case> cases = {
      // Both words only in the button: the search box's partial match is hidden.
      {"search button", 1, {"button Search"}},
      // Two of three words are enough when no element has all three.
      {"email field submit", 1, {"textbox Email"}},
      // A role's synonyms find it.
      {"size dropdown", 1, {"combobox Size"}},
      {"item", 30, {"link Item 1", "link Item 2"}},
  };
  for (const Case& c : cases) {
    const Value found = parity("find({query: " + orvex_json::quoted(c.query) + "})");
    EXPECT_EQ(number_at(found, "total"), c.total) << c.query << ": " << json(found);
    const Value* matches = found.find("matches");
    ASSERT_TRUE(matches != nullptr && matches->is_array()) << json(found);
    EXPECT_EQ(matches->as_array().size(), static_cast<std::size_t>(std::min(c.total, 21))) << c.query;
    for (std::size_t i = 0; i < c.first.size() && i < matches->as_array().size(); ++i) {
      const Value& m = matches->as_array()[i];
      EXPECT_EQ(text_at(m, "role") + " " + text_at(m, "name"), c.first[i]) << c.query;
      EXPECT_TRUE(text_at(m, "ref").starts_with("ref_")) << json(m);
      EXPECT_GT(number_at(*m.find("bounds"), "w"), 0) << json(m);
    }
  }

  // The longer of main and article is the root.
  const Value text = parity("pageText({})");
  EXPECT_EQ(text_at(text, "source"), "main");
  EXPECT_EQ(text_at(text, "text"), "The main part of this page, with more words in it than the article beside it has.");
  EXPECT_EQ(json(*text.find("nextOffset")), "null");

  // Slicing 100 characters: a space at 60 is too early and the slice ends at the hard limit; one
  // at 80 ends it after the space; a line break at or past 70 wins over a later space.
  struct Slice {
    std::string text;
    std::string args;
    std::string expected;  // text, offset, nextOffset, truncated, chars
  };
  const std::string a60 = std::string(60, 'a'), a80 = std::string(80, 'a'), b = std::string(100, 'b');
  const std::vector<Slice> slices = {
      {a60 + " " + b, "{maxChars: 100}", R"(")" + a60 + " " + std::string(39, 'b') + R"(",0,100,true,161)"},
      {a80 + " " + b, "{maxChars: 100}", R"(")" + a80 + R"( ",0,81,true,181)"},
      {std::string(75, 'a') + "\\n" + std::string(10, 'c') + " " + b, "{maxChars: 100}",
       R"(")" + std::string(75, 'a') + R"(\n",0,76,true,187)"},
      {a80 + " " + b, "{maxChars: 100, offset: 81}", R"(")" + b + R"(",81,null,false,181)"},
      {a80 + " " + b, "{maxChars: 100, offset: 999}", R"("",181,null,false,181)"},
  };
  for (const Slice& s : slices) {
    (void)page("document.querySelector('main').textContent = \"" + s.text + "\"; return true");
    const Value sliced = parity("pageText(" + s.args + ")");
    const std::string got = json(*sliced.find("text")) + "," + json(*sliced.find("offset")) + "," +
                            json(*sliced.find("nextOffset")) + "," + json(*sliced.find("truncated")) + "," +
                            json(*sliced.find("chars"));
    EXPECT_EQ(got, s.expected) << s.args;
  }

  // Markdown of the root.
  (void)page(R"(document.querySelector('main').innerHTML =
      '<h2>Guide</h2><p>Some <b>bold</b>, <i>slanted</i> and <code>x = 1</code> text with a <a href="/a">link</a>.</p>' +
      '<ul><li>one<ul><li>inner</li></ul></li><li>two</li></ul><ol><li>first</li><li>second</li></ol>' +
      '<table><tr><th>Name</th><th>Size</th></tr><tr><td>a</td><td>1</td></tr></table>' +
      '<pre>line 1\nline 2</pre><hr><blockquote>Quoted words</blockquote>' +
      '<p>' + 'Padding words to make this main part long. '.repeat(2) + '</p>';
      return true)");
  const Value md = parity("pageMarkdown({})");
  EXPECT_EQ(md.find("fallback"), nullptr) << json(md);
  EXPECT_EQ(without_refs(text_at(md, "text")),
            "## Guide\n\n"
            "Some **bold**, *slanted* and `x = 1` text with a [link](ref_N).\n\n"
            "- one\n  - inner\n- two\n\n"
            "1. first\n2. second\n\n"
            "| Name | Size |\n| --- | --- |\n| a | 1 |\n\n"
            "```\nline 1\nline 2\n```\n\n"
            "---\n\n"
            "> Quoted words\n\n"
            "Padding words to make this main part long. Padding words to make this main part long.")
      << text_at(md, "text");

  // Text the Markdown leaves out (hidden from assistive technology) makes it fall back to the
  // plain text when it carries less than half of it.
  (void)page(R"(document.querySelector('main').innerHTML = '<p>Shown</p><div aria-hidden="true">' +
        'Words the markdown leaves out. '.repeat(10) + '</div>';
      return true)");
  const Value fallback = parity("pageMarkdown({maxChars: 50})");
  EXPECT_EQ(text_at(fallback, "fallback"), "text") << json(fallback);
  EXPECT_EQ(text_at(fallback, "text"), "Shown\n\nWords the markdown leaves out. Words the ");
  EXPECT_EQ(number_at(fallback, "nextOffset"), 48);
}

// ---- console and network ----

TEST_F(ParityProgramTest, ConsoleAndNetworkRingsCarryOverASameOriginNavigation) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "data.json", std::string("{\"ok\": true}"));
  orvex_testing::write_file(nginx.root() / "pic.svg",
                            std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"));
  orvex_testing::write_file(
      nginx.root() / "log.html",
      std::string("<!doctype html><html><head><title>Log</title></head><body><img src=\"/pic.svg\">"
                  "<script>"
                  "console.log('hello', 1, {a: 1}, null, undefined, document.body);"
                  "console.warn('careful');"
                  "console.error(new TypeError('bad thing'));"
                  "setTimeout(function () { throw new Error('boom'); }, 0);"
                  "Promise.reject(new Error('nope'));"
                  "fetch('/data.json?via=fetch', {method: 'post'}).catch(function () {});"
                  "var x = new XMLHttpRequest(); x.open('GET', 'data.json?via=xhr'); x.send();"
                  "fetch('/missing.json');"
                  "</script></body></html>"));
  orvex_testing::write_file(nginx.root() / "next.html",
                            std::string("<!doctype html><html><head><title>Next</title></head><body>"
                                        "<script>console.info('arrived')</script></body></html>"));
  ASSERT_TRUE(launch(true));
  ASSERT_TRUE(open(nginx.url("/log.html"), "Log"));
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return number_at(parity("readConsole({onlyErrors: true})"), "total") == 3; }))
      << json(parity("readConsole({})"));

  const Value all = parity("readConsole({})");
  const Value* messages = all.find("messages");
  ASSERT_TRUE(messages != nullptr && messages->is_array() && messages->as_array().size() == 5) << json(all);
  const auto& m = messages->as_array();
  EXPECT_EQ(text_at(m[0], "level") + ": " + text_at(m[0], "text"), "log: hello 1 {\"a\":1} null undefined <body>");
  EXPECT_EQ(text_at(m[1], "level") + ": " + text_at(m[1], "text"), "warn: careful");
  EXPECT_TRUE(text_at(m[2], "text").starts_with("TypeError: bad thing")) << json(m[2]);
  std::vector<std::string> exceptions;
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(text_at(m[i], "level"), "exception");
    exceptions.push_back(text_at(m[i], "text"));
  }
  std::sort(exceptions.begin(), exceptions.end());
  EXPECT_TRUE(exceptions[0].find("boom (" + nginx.url("/log.html") + ":") != std::string::npos) << exceptions[0];
  EXPECT_TRUE(exceptions[1].starts_with("Unhandled rejection: Error: nope")) << exceptions[1];
  EXPECT_EQ(text_at(all, "origin"), nginx.url(""));
  EXPECT_GT(number_at(m[0], "at"), 1.7e12);

  // A pattern matches the text or the level; a bad one is refused with the engine's reason.
  EXPECT_EQ(number_at(parity("readConsole({pattern: 'WARN|thing'})"), "total"), 2);
  const Value bad = parity("readConsole({pattern: '(unclosed'})");
  EXPECT_EQ(text_at(bad, "error"), "invalid_args");
  EXPECT_TRUE(text_at(bad, "message").starts_with("pattern is not a regular expression: ")) << json(bad);
  EXPECT_GT(text_at(bad, "message").size(), std::string("pattern is not a regular expression: ").size());
  const Value last = parity("readConsole({limit: 1.7})");
  EXPECT_EQ(number_at(last, "total"), 5);
  EXPECT_EQ(last.find("messages")->as_array().size(), 1u);
  EXPECT_EQ(number_at(parity("readConsole({since: Date.now() + 60000})"), "total"), 0);

  // Requests from fetch and XHR beside what Resource Timing saw.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return page("return window.__wmParity.readNetwork({urlPattern: 'json'}).requests.every(function (r) {"
                " return r.ms !== null; })") == Value(true);
  }));
  const Value net = parity("readNetwork({})");
  // Resource Timing gives statuses only on engines that report them.
  const std::string timed = page("return 'responseStatus' in PerformanceResourceTiming.prototype") == Value(true)
                                ? "200"
                                : "null";
  std::vector<std::string> requests;
  for (const Value& r : net.find("requests")->as_array()) {
    const Value* status = r.find("status");
    requests.push_back(text_at(r, "type") + " " + text_at(r, "method") + " " + text_at(r, "url") + " " +
                       (status != nullptr ? json(*status) : "?"));
  }
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "document GET " + nginx.url("/log.html") + " " + timed,
                          "fetch GET " + nginx.url("/missing.json") + " 404",
                          "fetch POST " + nginx.url("/data.json?via=fetch") + " 405",
                          "img GET " + nginx.url("/pic.svg") + " " + timed,
                          "xhr GET " + nginx.url("/data.json?via=xhr") + " 200",
                      }))
      << json(net);
  EXPECT_EQ(number_at(parity("readNetwork({urlPattern: 'via='})"), "total"), 2);

  // The 501st entry pushes out the oldest; `dropped` is told once more and then cleared.
  (void)page("for (var i = 0; i < 496; i++) console.debug('fill ' + i); return true");
  EXPECT_EQ(number_at(parity("readConsole({})"), "dropped"), 1);
  EXPECT_EQ(number_at(parity("readConsole({})"), "total"), 500);
  EXPECT_EQ(number_at(parity("readConsole({clear: true})"), "dropped"), 1);
  const Value cleared = parity("readConsole({})");
  EXPECT_EQ(number_at(cleared, "total"), 0);
  EXPECT_EQ(number_at(cleared, "dropped"), 0);
  (void)page("console.log('y'.repeat(2500)); return true");
  EXPECT_EQ(page("return window.__wmParity.readConsole({clear: true}).messages[0].text"),
            Value(std::string(2000, 'y') + "\u2026"));

  // Across a same-origin navigation the rings come along; what was cleared stays cleared.
  (void)parity("readNetwork({clear: true})");
  (void)page("console.log('before leaving'); fetch('/data.json?late=1'); return true");
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return page("return window.__wmParity.readNetwork({}).requests.length") == Value(1); }));
  (void)page("location.href = '/next.html'; return true");
  ASSERT_TRUE(orvex_testing::eventually([&] { return page("return document.title") == Value("Next"); }));
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return number_at(parity("readConsole({})"), "total") == 2; }))
      << json(parity("readConsole({})"));
  const Value carried = parity("readConsole({})");
  EXPECT_EQ(text_at(carried.find("messages")->as_array()[0], "text"), "before leaving");
  EXPECT_EQ(text_at(carried.find("messages")->as_array()[1], "text"), "arrived");
  EXPECT_EQ(page("return sessionStorage.getItem('__wmParity.v1')"), Value());
  const Value carried_net = parity("readNetwork({urlPattern: 'late=1'})");
  EXPECT_EQ(number_at(carried_net, "total"), 1) << json(carried_net);
  EXPECT_EQ(number_at(parity("readNetwork({urlPattern: 'via='})"), "total"), 0);
}

// ---- scripts and dialogs ----

TEST_F(ParityProgramTest, ScriptsRunAsJobsAndRefuseDialogs) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "jobs.html",
                            std::string("<!doctype html><html><head><title>Jobs</title></head><body>"
                                        "<p id=\"p\">x</p></body></html>"));
  ASSERT_TRUE(launch(true));
  ASSERT_TRUE(open(nginx.url("/jobs.html"), "Jobs"));

  struct Case {
    std::string fn;
    std::string answer;  // without the id
  };
  const std::vector<Case> cases = {
      {"function () { return this === window ? 6 * 7 : 0; }", R"("done":true,"ok":true,"value":42)"},
      {"function () { return undefined; }", R"("done":true,"ok":true,"value":null)"},
      {"function () { return {n: 10n, f: function named() {}}; }", R"("done":true,"ok":true,"value":"[object Object]")"},
      {"function () { return 10n; }", R"("done":true,"ok":true,"value":"10")"},
      {"function () { return document.getElementById('p'); }", R"("done":true,"ok":true,"value":"<p#p>")"},
      {"function () { return function named() {}; }", R"("done":true,"ok":true,"value":"[function named]")"},
      {"function () { return 'x'.repeat(200001); }",
       R"("done":true,"ok":true,"value":"\")" + std::string(199999, 'x') + "\u2026\""},
      {"function () { throw new RangeError('too far'); }", R"("done":true,"ok":false,"error":"RangeError: too far")"},
      {"function () { throw 'plain'; }", R"("done":true,"ok":false,"error":"plain")"},
      {"function () { alert('inside'); }",
       R"("done":true,"ok":false,"error":"Error: wm: alert() is refused while an agent script runs")"},
  };
  for (const Case& c : cases) {
    const std::string got = json(parity("start(" + c.fn + ")"));
    const std::size_t comma = got.find(',');
    EXPECT_EQ(comma == std::string::npos ? got : got.substr(comma + 1), c.answer + "}") << c.fn;
  }

  // A promise is a job: polled until it settles, the refusal held while it runs, then forgotten.
  const Value job = parity("start(function () { return new Promise(function (r) {"
                           " setTimeout(function () { try { confirm('late'); r('no'); } catch (e) { r(e.message); } },"
                           " 50); }); })");
  EXPECT_FALSE(flag_at(job, "done")) << json(job);
  const std::string id = json(*job.find("id"));
  Value polled;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    polled = parity("poll(" + id + ")");
    return flag_at(polled, "done");
  }));
  EXPECT_EQ(json(polled), R"({"id":)" + id + R"(,"done":true,"ok":true,"value":"wm: confirm() is refused while an agent script runs"})");
  EXPECT_EQ(json(parity("poll(" + id + ")")),
            R"({"id":)" + id + R"(,"done":true,"ok":false,"error":"that script is no longer known to the page"})");
  const Value rejected = parity("start(function () { return Promise.reject(new Error('late no')); })");
  ASSERT_TRUE(orvex_testing::eventually([&] { return flag_at(parity("poll(" + json(*rejected.find("id")) + ")"), "done"); }));

  // Outside a script the dialog opens for the person (who answers it with Return here) and is
  // recorded.
  EXPECT_EQ(page("setTimeout(function () { window.answered = alert('outside \\n  the   script'); }, 0); return true"),
            Value(true));
  Value state;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    (void)orvex_testing::run_capture("xdotool key Return");
    state = parity("state()");
    return number_at(state, "dialogs") == 3;
  })) << json(state);
  const Value* last_dialog = state.find("lastDialog");
  ASSERT_NE(last_dialog, nullptr);
  EXPECT_EQ(text_at(*last_dialog, "type"), "alert");
  EXPECT_EQ(text_at(*last_dialog, "message"), "outside the script");
  EXPECT_TRUE(orvex_testing::eventually([&] { return page("return 'answered' in window") == Value(true); }));
  EXPECT_EQ(text_at(state, "url"), nginx.url("/jobs.html"));
}

// ---- fields, uploads, the picker guard, pointer and links ----

TEST_F(ParityProgramTest, FieldsUploadsPointerAndLinks) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(
      nginx.root() / "form.html",
      std::string(
          "<!doctype html><html><head><title>Form</title></head><body>"
          "<input type=\"checkbox\" id=\"agree\">"
          "<select id=\"colour\"><option value=\"r\">Red</option><option value=\"g\">Green</option>"
          "<option value=\"db\">Dark Blue</option></select>"
          "<select id=\"sizes\" multiple><option>Small</option><option selected>Medium</option><option>Large</option></select>"
          "<input type=\"password\" id=\"secret\">"
          "<input id=\"city\"><textarea id=\"notes\"></textarea>"
          "<input type=\"submit\" id=\"send\" value=\"Send\">"
          "<label id=\"upload\">Attach <input type=\"file\" id=\"file\" multiple></label>"
          "<div id=\"drop\" style=\"width:200px;height:60px;background:#eee\" tabindex=\"0\" role=\"region\" aria-label=\"dropzone\">drop</div>"
          "<button id=\"btn\" style=\"width:120px;height:40px\">Press</button>"
          "<p><a id=\"web\" href=\"/there\" style=\"display:inline-block;width:80px;height:20px\">there</a>"
          "<a id=\"dl\" href=\"/file.zip\" download style=\"display:inline-block;width:80px;height:20px\">zip</a>"
          "<a id=\"mail\" href=\"mailto:a@example.com\" style=\"display:inline-block;width:80px;height:20px\">mail</a></p>"
          "<div style=\"height:3000px\"></div><button id=\"far\">Faraway</button><div style=\"height:3000px\"></div>"
          "<script>"
          "window.seen = []; window.changes = 0; window.dropped = null;"
          "document.getElementById('agree').addEventListener('change', function () { window.changes++; });"
          "['pointerdown','mousedown','pointerup','mouseup','click','dblclick','contextmenu'].forEach(function (t) {"
          "  document.getElementById('btn').addEventListener(t, function (e) {"
          "    window.seen.push(t + ':' + e.detail + ':' + e.button + (e.ctrlKey ? ':ctrl' : '') + (e.shiftKey ? ':shift' : ''));"
          "    if (t === 'contextmenu') e.preventDefault(); }); });"
          "var d = document.getElementById('drop');"
          "d.addEventListener('dragover', function (e) { e.preventDefault(); });"
          "d.addEventListener('drop', function (e) { e.preventDefault(); window.dropped ="
          "  Array.prototype.map.call(e.dataTransfer.files, function (f) { return f.name + ':' + f.size; }).join(','); });"
          "</script></body></html>"));
  ASSERT_TRUE(launch(true));
  ASSERT_TRUE(open(nginx.url("/form.html"), "Form"));

  // Check boxes take the truth of the value; "input" and "change" only on a change.
  const std::string agree = ref_for("agree");
  struct Truth {
    std::string value;
    bool checked;
    int changes;  // after this case
  };
  const std::vector<Truth> truths = {
      {"true", true, 1}, {"true", true, 1}, {"0", false, 2},      {"'YES'", true, 3},  {"'off'", false, 4},
      {"1", true, 5},    {"'On'", true, 5}, {"'no'", false, 6},   {"'Checked'", true, 7}, {"'1'", true, 7},
      {"null", false, 8}, {"2", false, 8},
  };
  for (const Truth& t : truths) {
    const Value set = parity("setField(" + orvex_json::quoted(agree) + ", " + t.value + ")");
    EXPECT_EQ(json(set), std::string(R"({"ok":true,"type":"checkbox","checked":)") + (t.checked ? "true" : "false") + "}")
        << t.value;
    EXPECT_EQ(page("return window.changes"), Value(t.changes)) << t.value;
  }

  // Options by value, by label, by label in any case, by part of a label; a miss lists them.
  const std::string colour = ref_for("colour");
  const std::vector<std::pair<std::string, std::string>> choices = {
      {"'g'", R"({"ok":true,"selected":["Green"]})"},
      {"'Red'", R"({"ok":true,"selected":["Red"]})"},
      {"'dark blue'", R"({"ok":true,"selected":["Dark Blue"]})"},
      {"'reen'", R"({"ok":true,"selected":["Green"]})"},
      {"'purple'", R"({"ok":false,"reason":"no_option","options":["Red","Green","Dark Blue"]})"},
  };
  for (const auto& [value, answer] : choices) {
    EXPECT_EQ(json(parity("setField(" + orvex_json::quoted(colour) + ", " + value + ")")), answer) << value;
  }
  EXPECT_EQ(page("return document.getElementById('colour').value"), Value("g"));
  EXPECT_EQ(json(parity("setField(" + orvex_json::quoted(ref_for("sizes")) + ", ['small', 'Large'])")),
            R"({"ok":true,"selected":["Small","Large"]})");

  // Text fields, passwords only when allowed, and what is no field.
  const std::string secret = ref_for("secret");
  EXPECT_EQ(json(parity("setField(" + orvex_json::quoted(secret) + ", 'pw1')")), R"({"ok":false,"reason":"password"})");
  EXPECT_EQ(page("return document.getElementById('secret').value"), Value(""));
  EXPECT_EQ(json(parity("setField(" + orvex_json::quoted(secret) + ", 'pw1', true)")),
            "{\"ok\":true,\"value\":\"\u2022\u2022\u2022\"}");
  EXPECT_EQ(page("return document.getElementById('secret').value"), Value("pw1"));
  EXPECT_EQ(json(parity("setField(" + orvex_json::quoted(ref_for("city")) + ", 'Oslo')")), R"({"ok":true,"value":"Oslo"})");
  EXPECT_EQ(json(parity("setField(" + orvex_json::quoted(ref_for("send")) + ", 'x')")),
            R"({"ok":false,"reason":"not_a_field","tag":"input","type":"submit"})");
  EXPECT_EQ(json(parity("setField(" + orvex_json::quoted(ref_for("file upload")) + ", 'x')")),
            R"({"ok":false,"reason":"file_input"})");
  EXPECT_EQ(json(parity("setField('ref_1', 'x')")), R"({"ok":false,"reason":"stale_ref"})");

  // Typing into the focused field.
  (void)page("const c = document.getElementById('city'); c.focus(); c.setSelectionRange(1, 3); return true");
  EXPECT_EQ(json(parity("typeText('-ap-')")), R"({"ok":true,"into":"input"})");
  EXPECT_EQ(page("return document.getElementById('city').value"), Value("O-ap-o"));
  (void)page("document.getElementById('secret').focus(); return true");
  EXPECT_EQ(json(parity("typeText('x')")), R"({"ok":false,"reason":"password"})");
  (void)page("document.activeElement.blur(); return true");
  EXPECT_EQ(json(parity("typeText('x')")), R"({"ok":false,"reason":"no_focus"})");

  // Staged pieces become the input's files; the page reads the same names and sizes.
  (void)parity("stage('s1', btoa('hel'))");
  (void)parity("stage('s1', btoa('lo!'))");
  (void)parity("stage('s2', btoa('\\u0000\\u00ff'))");
  const std::string upload = ref_for("upload");  // the label: its control takes the files
  EXPECT_EQ(json(parity("setFiles({ref: " + orvex_json::quoted(upload) +
                        ", files: [{stage: 's1', name: 'a.txt', type: 'text/plain'}, {stage: 's2', name: 'b.bin'}]})")),
            R"({"ok":true,"files":["a.txt","b.bin"],"into":"input"})");
  EXPECT_EQ(page("return Array.prototype.map.call(document.getElementById('file').files, function (f) {"
                 " return f.name + ':' + f.size + ':' + f.type; }).join(',')"),
            Value("a.txt:6:text/plain,b.bin:2:application/octet-stream"));
  EXPECT_EQ(json(parity("setFiles({ref: " + orvex_json::quoted(upload) + ", files: [{stage: 's1', name: 'again'}]})")),
            R"({"ok":false,"reason":"missing_stage","stage":"s1"})");
  (void)parity("stage('s3', btoa('drop me'))");
  EXPECT_EQ(json(parity("setFiles({ref: " + orvex_json::quoted(colour) + ", files: []})")),
            R"({"ok":false,"reason":"not_file_input","tag":"select"})");
  const Value drop_point = parity("point(" + orvex_json::quoted(ref_for("dropzone")) + ")");
  EXPECT_EQ(json(parity("setFiles({x: " + json(*drop_point.find("x")) + ", y: " + json(*drop_point.find("y")) +
                        ", files: [{stage: 's3', name: 'd.txt'}]})")),
            R"({"ok":true,"files":["d.txt"],"into":"div"})");
  EXPECT_EQ(page("return window.dropped"), Value("d.txt:7"));
  EXPECT_EQ(json(parity("setFiles({x: -50, y: -50, files: []})")), R"({"ok":false,"reason":"nothing_at_point"})");

  // The picker guard: while armed, a file input's click and a click on its label do nothing.
  const Value file_point = parity("point(" + orvex_json::quoted(upload) + ")");
  EXPECT_TRUE(flag_at(file_point, "file")) << json(file_point);
  EXPECT_EQ(text_at(file_point, "tag"), "label");
  const Value input_point = parity("point(" + orvex_json::quoted(ref_for("file upload")) + ")");
  EXPECT_EQ(json(parity("pickerAt(" + json(*input_point.find("x")) + ", " + json(*input_point.find("y")) + ")")),
            R"({"file":true,"tag":"input"})");
  EXPECT_EQ(json(parity("pickerAt(-5, -5)")), R"({"file":false,"tag":null})");
  const Value armed = parity("arm('soon')");
  EXPECT_EQ(number_at(armed, "pickers"), 0) << json(armed);
  EXPECT_EQ(number_at(armed, "dialogs"), 0) << json(armed);
  (void)parity("arm(5000)");
  // The click and showPicker calls return having done nothing; the label's click is cancelled.
  EXPECT_EQ(page("const f = document.getElementById('file'); f.click(); f.showPicker();"
                 " const e = new MouseEvent('click', {bubbles: true, cancelable: true});"
                 " document.getElementById('upload').dispatchEvent(e); return e.defaultPrevented"),
            Value(true));
  EXPECT_EQ(number_at(parity("state()"), "pickers"), 3);
  EXPECT_EQ(page("return window.__wmParity.arm(-1) && window.__wmParity.state().pickers"), Value(3));

  // Pointer rounds at the button: a double left click with ctrl, then a right click.
  const Value btn = parity("point(" + orvex_json::quoted(ref_for("press")) + ")");
  const std::string at = "x: " + json(*btn.find("x")) + ", y: " + json(*btn.find("y"));
  EXPECT_EQ(json(parity("pointer({" + at + ", button: 'left', count: 2, mods: ['ctrl']})")),
            R"({"ok":true,"hit":"<button#btn>"})");
  EXPECT_EQ(json(page("return window.seen")),
            R"(["pointerdown:1:0:ctrl","mousedown:1:0:ctrl","pointerup:1:0:ctrl","mouseup:1:0:ctrl","click:1:0:ctrl",)"
            R"("pointerdown:2:0:ctrl","mousedown:2:0:ctrl","pointerup:2:0:ctrl","mouseup:2:0:ctrl","click:2:0:ctrl",)"
            R"("dblclick:2:0:ctrl"])");
  EXPECT_EQ(page("return document.activeElement.id"), Value("btn"));
  (void)page("window.seen = []; return true");
  (void)parity("pointer({" + at + ", button: 'right', mods: 'shift'})");
  EXPECT_EQ(json(page("return window.seen")),
            R"(["pointerdown:1:2:shift","mousedown:1:2:shift","pointerup:1:2:shift","mouseup:1:2:shift","contextmenu:1:2:shift"])");
  EXPECT_EQ(json(parity("pointer({x: -5, y: -5})")), R"({"ok":false,"reason":"nothing_at_point"})");

  // Links at a point: http(s) ones only, and no downloads.
  const auto link_at = [&](const std::string& id) {
    const Value p = page("const r = document.getElementById('" + id + "').getBoundingClientRect();"
                         " return window.__wmParity.linkAt(r.left + 5, r.top + 5)");
    return json(p);
  };
  EXPECT_EQ(link_at("web"), R"({"url":")" + nginx.url("/there") + R"("})");
  EXPECT_EQ(link_at("dl"), "{}");
  EXPECT_EQ(link_at("mail"), "{}");

  // An element below the fold is scrolled into view for its point; scrollTo centres it.
  const std::string far = ref_for("faraway");
  (void)page("window.scrollTo(0, 0); return true");
  const Value far_point = parity("point(" + orvex_json::quoted(far) + ")");
  ASSERT_NE(far_point.find("y"), nullptr) << json(far_point);
  EXPECT_EQ(page("return window.scrollY > 0"), Value(true)) << json(far_point);
  EXPECT_EQ(page("const r = document.getElementById('far').getBoundingClientRect();"
                 " return Math.round(r.top + r.height / 2)"),
            *far_point.find("y"));
  (void)page("window.scrollTo(0, 0); return true");
  const Value scrolled = parity("scrollTo(" + orvex_json::quoted(far) + ")");
  EXPECT_EQ(text_at(scrolled, "ref"), far);
  EXPECT_EQ(json(*scrolled.find("bounds")),
            json(page("const r = document.getElementById('far').getBoundingClientRect();"
                      " return {x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width),"
                      " h: Math.round(r.height)}")));
  EXPECT_NEAR(number_at(*scrolled.find("bounds"), "y") + number_at(*scrolled.find("bounds"), "h") / 2,
              number_at(parity("viewport()"), "height") / 2, 2);
  EXPECT_EQ(json(parity("scrollTo('ref_1')")), R"({"error":"stale_ref","ref":"ref_1"})");

  const Value view = parity("viewport()");
  EXPECT_GT(number_at(view, "width"), 0);
  EXPECT_EQ(text_at(view, "title"), "Form");
}

}  // namespace
