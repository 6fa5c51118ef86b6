// What of a page is furniture and what is its article, decided by structure: where a block stands
// and what it is made of, never a word of its text or a part of a word of its class, and the
// article found whole where the region scoring reads it in part. Each row is a small page with the
// block that a rule could lose or keep wrongly and its neighbours on both sides: the texts that
// must come out, in order, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "libs/sourcebook/sb-ingest/web.h"

namespace sb_ingest::web {
namespace {

constexpr std::string_view kUrl = "https://example.com/articles/one";

const std::string kLead =
    "The harbour bridge opened to traffic again on Thursday morning, two years after engineers closed it when cracks "
    "were found in two of its steel supports.";
const std::string kClose =
    "Checks will follow every spring, and the first of them, in April, will look again at the welds that failed, said "
    "the engineer who led the work.";

// A page whose article holds the lead, the block under test and the closing paragraph.
std::string article(std::string_view block) {
  return "<!doctype html><html><head><title>Bridge</title></head><body><nav><a href=/>Home</a><a href=/news>News</a>"
         "</nav><article><h1>Bridge</h1><p>" + kLead + "</p>" + std::string(block) + "<p>" + kClose +
         "</p></article><footer><p>All rights reserved, Harbour News, 2024.</p></footer></body></html>";
}

std::vector<std::string> texts(std::string_view html) {
  std::vector<std::string> out;
  const Result<Extracted> extracted = extract(html, kUrl);
  if (!extracted) return {"(unread) " + extracted.error().to_string()};
  for (const sb_domain::model::Block& block : extracted->blocks) out.push_back(block.text);
  return out;
}

std::vector<std::string> around(std::vector<std::string> middle) {
  middle.insert(middle.begin(), kLead);
  middle.push_back(kClose);
  return middle;
}

const std::string kOne =
    "The harbour bridge opened to traffic again on Thursday morning, two years after engineers closed it.";
const std::string kTwo = "The repairs replaced both supports and the lighting, at a cost far above the plan.";
const std::string kLong1 =
    "The harbour bridge opened to traffic again on Thursday morning, two years after engineers closed it when cracks "
    "were found in two of its steel supports, and the first cars crossed just after six.";
const std::string kLong2 =
    "The repairs replaced both supports, the road surface and the lighting, at a cost far above the plan, and the "
    "council says the bridge should now last another fifty years with the care it is given.";
const std::string kLong3 =
    "Checks will follow every spring, and the first of them, in April, will look again at the welds that failed, said "
    "the engineer who led the work, adding that the paint will be renewed in the summer.";

// A page of the body between the site's navigation and its footer.
std::string page(std::string_view body) {
  return "<!doctype html><html><head><title>Bridge</title></head><body><nav><ul><li><a href=/>Home</a></li><li><a "
         "href=/news>News</a></li><li><a href=/sport>Sport</a></li></ul></nav>" +
         std::string(body) +
         "<footer><p>All rights reserved, Harbour News, 2024. Reproduction in whole or in part without permission "
         "is prohibited.</p></footer></body></html>";
}

struct Row {
  std::string name;
  std::string html;
  std::vector<std::string> blocks;
};

void check(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(texts(row.html), row.blocks) << row.name;
}

// Inside the article everything a browser shows is kept, whatever its words or its class say; a
// table is kept whole.
TEST(WebFurniture, TheArticleKeepsWhatItShows) {
  check({
      {"a table whose header says Close and whose cells are classed as dates, credits and time stamps",
       article("<table><thead><tr><th>Country</th><th>Code</th><th>Visitors</th><th>Close</th></tr></thead><tbody>"
               "<tr><td>Andorra</td><td>AD</td><td class=timestamp>1,482</td><td class=date>2 May</td></tr><tr>"
               "<td>Belize</td><td class=credit>BZ</td><td class=credit>920</td><td>3 May</td></tr></tbody></table>"),
       around({"| Country | Code | Visitors | Close |\n| --- | --- | --- | --- |\n| Andorra | AD | 1,482 | 2 May |\n"
               "| Belize | BZ | 920 | 3 May |"})},
      {"headings named like buttons, each over its paragraph",
       article("<h2>Copy</h2><p>The copy of the plan went to the council.</p><h2>Print</h2><p>The print run was "
               "small.</p><h2>Share</h2><p>Each town pays a share.</p><h2>Close</h2><p>The road will close at "
               "night.</p>"),
       {kLead, "The copy of the plan went to the council.", "The print run was small.", "Each town pays a share.",
        "The road will close at night.", kClose}},
      {"a reference's header line with code in a box named as a header, beside a header box of links",
       article("<div class=t-dsc-header><div>Defined in header <code><a href=/vector>&lt;vector&gt;</a></code></div>"
               "</div><div class=page-header><a href=/a>Containers</a> <a href=/b>Algorithms</a></div>"),
       around({"Defined in header `<vector>`"})},
      {"a list whose item says Email", article("<p>Write to us by:</p><ul><li>Post</li><li>Email</li><li>Phone</li></ul>"),
       around({"Write to us by:", "- Post\n- Email\n- Phone"})},
      {"a sentence telling readers how to unsubscribe, with its link",
       article("<p>To stop the letters, <a href=/unsubscribe>unsubscribe</a> at any time.</p>"),
       around({"To stop the letters, unsubscribe at any time."})},
      {"a quote and its attribution, classed as a credit",
       article("<blockquote><p>We built it to last.</p><p class=credit>Ann Lee, engineer</p></blockquote>"),
       around({"> We built it to last.", "> Ann Lee, engineer"})},
      {"a list of events with their dates",
       article("<ul class=events><li><span class=date>2 May</span> Opening</li><li><span class=date>9 May</span> "
               "Fair</li></ul>"),
       around({"- 2 May Opening\n- 9 May Fair"})},
      {"a list of books with their authors",
       article("<ul><li><cite>Bridges</cite> by <span class=author>Ann Lee</span></li><li><cite>Steel</cite> by "
               "<span class=author>Jo Park</span></li></ul>"),
       around({"- Bridges by Ann Lee\n- Steel by Jo Park"})},
      {"a report's recommendations",
       article("<section class=recommendations><h2>Recommendations</h2><p>Repair the welds before winter.</p>"
               "</section>"),
       around({"Repair the welds before winter."})},
      {"a board's sign-off under its letter",
       article("<div class=signature><p>For the board, Ann Lee, chair</p></div>"),
       around({"For the board, Ann Lee, chair"})},
      {"tabs whose class holds a word that ends in another (tabList__CuJ): the shown tab's code",
       article("<div class=\"tabs-container tabList__CuJ\"><ul role=tablist class=tabs><li role=tab>npm</li><li "
               "role=tab>yarn</li></ul><div role=tabpanel><pre><code>npm install bridge</code></pre></div><div "
               "role=tabpanel hidden><pre><code>yarn add bridge</code></pre></div></div>"),
       around({"```\nnpm install bridge\n```"})},
      {"a table classed with a word that holds another (ltx_guessed_headers)",
       article("<table class=\"ltx_tabular ltx_guessed_headers\"><thead><tr><th>Span</th><th>Length</th></tr></thead>"
               "<tbody><tr><td>Main</td><td>320 m</td></tr></tbody></table>"),
       around({"| Span | Length |\n| --- | --- |\n| Main | 320 m |"})},
      {"a box named as a sidebar inside the article's text, holding a paragraph of its prose",
       article("<div class=sidebar><p>" + kLong2 + "</p></div>"), around({kLong2})},
      // Prose is a paragraph of 80 characters or more outside its links.
      {"a box named as a sidebar inside the article's text, holding a paragraph of 80 characters",
       article("<div class=sidebar><p>Beside the deck a box tells how the old ferry crossed the water before the "
               "span.</p></div>"),
       around({"Beside the deck a box tells how the old ferry crossed the water before the span."})},
      {"a box named as a sidebar inside the article's text, holding a paragraph of 79 characters",
       article("<div class=sidebar><p>Beside the deck a box tells how the old ferry crossed the water before the "
               "pier</p></div>"),
       around({"Beside the deck a box tells how the old ferry crossed the water before the pier"})},
      {"a box named as a sidebar inside the article's text, holding a paragraph whose length is mostly a link",
       article("<div class=sidebar><p>A box beside it says how <a href=/ferry>the old ferry crossed the water each "
               "day and night</a> before it.</p></div>"),
       around({"A box beside it says how the old ferry crossed the water each day and night before it."})},
      {"a box named as a sidebar inside the article's text, holding links to other stories",
       article("<div class=sidebar><h3>More</h3><ul><li><a href=/a>Ferry timetable changes on the quay</a></li><li>"
               "<a href=/b>Cycle lanes open along the harbour wall</a></li></ul></div>"),
       around({})},
      {"a box named as a sidebar inside the article's text, holding prose and the button it asks to use",
       article("<div class=sidebar><p>" + kLong2 + "</p><button>Show more</button></div>"), around({kLong2})},
      {"a box named as chrome inside the article's text, holding a series of posts",
       article("<div class=remark><div class=\"remark-item r1\"><p>" + kOne + "</p></div><div class=\"remark-item "
               "r2\"><p>" + kTwo + "</p></div></div>"),
       around({kOne, kTwo})},
      {"a box named as a sidebar of prose at the article's end, after its text",
       "<!doctype html><html><body><article><h1>Bridge</h1><p>" + kLead + "</p><p>" + kClose + "</p><div class=sidebar>"
       "<p>" + kLong2 + "</p></div></article></body></html>",
       {kLead, kClose, kLong2}},
      {"a pricing table in a box that scrolls",
       article("<div class=table-scroll><table><tr><th>Plan</th><th>Price</th><th></th></tr><tr><td>Basic</td><td>"
               "5 a month</td><td><a href=/buy/basic>Buy</a></td></tr><tr><td>Full</td><td>9 a month</td><td><a "
               "href=/buy/full>Buy</a></td></tr></table></div>"),
       around({"| Plan | Price |  |\n| --- | --- | --- |\n| Basic | 5 a month | Buy |\n| Full | 9 a month | Buy |"})},
  });
}

// The blocks of a page, each after the heading path it stands under.
std::vector<std::string> sectioned(std::string_view html) {
  std::vector<std::string> out;
  const Result<Extracted> extracted = extract(html, kUrl);
  if (!extracted) return {"(unread) " + extracted.error().to_string()};
  for (const sb_domain::model::Block& block : extracted->blocks) {
    const orvex_json::Value* at = block.locator.find("section");
    out.push_back((at != nullptr && at->is_string() ? at->as_string() : std::string()) + ": " + block.text);
  }
  return out;
}

// A heading is the text of whatever holds it, and so is its own wrapper, whatever it is named; a
// wrapper that holds more than the heading, or the title of a box of links or of an empty slot, is
// judged as a box.
TEST(WebFurniture, AHeadingsOwnWrapperGoesWithTheHeading) {
  const std::string list = "<ul><li>200 g flour</li><li>100 g butter</li></ul>";
  const std::string items = "- 200 g flour\n- 100 g butter";
  const std::string stories = "<ul><li><a href=/a>Ferry timetable changes on the quay</a></li><li><a href=/b>Cycle "
                              "lanes open along the harbour wall</a></li><li><a href=/c>The fish market moves to "
                              "the old station</a></li></ul>";
  const std::vector<Row> rows = {
      {"a heading in a wrapper of its own named as a header, over its list",
       article("<div class=recipe-header><h2>Ingredients</h2></div>" + list),
       {"Bridge: " + kLead, "Bridge > Ingredients: " + items, "Bridge > Ingredients: " + kClose}},
      {"a heading in a wrapper named as a header beside its row of links",
       article("<div class=recipe-header><h2>Ingredients</h2><a href=/share>Share</a> <a href=/print>Print</a></div>" +
               list),
       {"Bridge: " + kLead, "Bridge > Ingredients: Share Print", "Bridge > Ingredients: " + items,
        "Bridge > Ingredients: " + kClose}},
      {"a heading in a wrapper named as a header, titling a box of links in an element of the site's own",
       article("<a-collapse class=box><div class=box-header><h2>From the magazine</h2></div><div class=body><p>"
               "Highlights:</p>" + stories + "</div></a-collapse>" + list),
       {"Bridge: " + kLead, "Bridge > From the magazine: " + items, "Bridge > From the magazine: " + kClose}},
      {"inside the text, a heading over a box of links that goes stays: a heading over nothing is a block of its "
       "own",
       article("<h2>Read also</h2><div class=teasers>" + stories + "</div><h2>Repairs</h2>" + list),
       {"Bridge: " + kLead, "Bridge > Read also: Read also", "Bridge > Repairs: " + items,
        "Bridge > Repairs: " + kClose}},
      {"inside the text, a share bar's title stays when its box of links goes, and a bold line over a list of links "
       "stays with the list",
       article("<div class=sd><h3>Share this:</h3><div class=sd-content><ul><li><a href=https://x.example/s?u=1>"
               "Twitter</a></li><li><a href=https://y.example/s?u=1>Facebook</a></li></ul></div></div><div><p><strong>"
               "Teilen mit:</strong></p><ul><li><a href=https://x.example/s?u=1>Twitter</a></li><li><a href="
               "https://y.example/s?u=1>Facebook</a></li></ul></div>" + list),
       {"Bridge: " + kLead, "Bridge > Share this:: **Teilen mit:**", "Bridge > Share this:: - Twitter\n- Facebook",
        "Bridge > Share this:: " + items, "Bridge > Share this:: " + kClose}},
      {"a box of a plain line over a list of links, of a line holding a link over one, of a title beside its box's "
       "links and a paragraph: kept",
       article("<div><p>The ferry runs every hour from the quay while the bridge is closed.</p><ul><li><a href=/f>"
               "Ferry times</a></li><li><a href=/b>Bus times</a></li></ul></div><div><p>See the <a href=/map>map"
               "</a>:</p><ul><li><a href=/f>Ferry times</a></li><li><a href=/b>Bus times</a></li></ul></div><div>"
               "<h2>Timetables</h2><ul><li><a href=/f>Ferry times</a></li><li><a href=/b>Bus times</a></li></ul><p>"
               "Both run late on Fridays.</p></div>"),
       {"Bridge: " + kLead, "Bridge: The ferry runs every hour from the quay while the bridge is closed.",
        "Bridge: - Ferry times\n- Bus times", "Bridge: See the map:", "Bridge: - Ferry times\n- Bus times",
        "Bridge > Timetables: - Ferry times\n- Bus times", "Bridge > Timetables: Both run late on Fridays.",
        "Bridge > Timetables: " + kClose}},
      {"a heading labelling an empty slot, in a box named for it",
       article("<div class=ad-container><h3>Advertisement</h3><ins class=slot></ins></div>" + list),
       {"Bridge: " + kLead, "Bridge > Advertisement: " + items, "Bridge > Advertisement: " + kClose}},
      {"at the front, a post's title linked to the page's own address, and to it with a mark inside it",
       page("<div class=post><h2><a href=https://example.com/articles/one>Harbour bridge reopens</a></h2><p>" + kLead +
            "</p><h3><a href=/articles/one#repairs>The repairs</a></h3><p>" + kClose + "</p></div>"),
       {"Harbour bridge reopens: " + kLead, "Harbour bridge reopens > The repairs: " + kClose}},
      {"at the front, a heading linked to another page: the section the post stands in",
       page("<div class=post><h2><a href=/articles>Articles</a></h2><p>" + kLead + "</p><p>" + kClose + "</p></div>"),
       {": " + kLead, ": " + kClose}},
  };
  for (const Row& row : rows) EXPECT_EQ(sectioned(row.html), row.blocks) << row.name;
}

// Furniture by where it stands and what it is made of: links that skip through the page, the
// labels of tabs, boxes of controls, beside text that reads alike. Inside the article a counter, a
// date line, a prompt, a call to action and a list of links are lines the page shows: kept.
TEST(WebFurniture, FurnitureIsLeftOutByItsStructure) {
  // Items that are links to other stories, each followed by `rest`.
  const auto links = [](int count, std::string_view rest) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
      out += "<li><a href=/story/" + std::to_string(i) + ">Ferry timetable changes on the quay, part " +
             std::to_string(i) + "</a>" + std::string(rest) + "</li>";
    }
    return out;
  };
  std::string references;
  std::string titles;
  for (int i = 1; i <= 14; ++i) {
    titles += std::string(i == 1 ? "" : "\n") + std::to_string(i) + ". Ferry timetable changes on the quay, part " +
              std::to_string(i);
    references += std::string(i == 1 ? "" : "\n") + std::to_string(i) + ". Ferry timetable changes on the quay, part " +
                  std::to_string(i) + ", a report of the harbour board on its bridges";
  }
  check({
      {"a modal box with the button that closes it, which the framework's style sheet hides until it opens",
       article("<div class=\"modal fade\" id=signin><div class=modal-dialog><div class=modal-header><button type=button "
               "data-dismiss=modal>Close</button><h4>Sign in</h4></div><div class=modal-body><p>Read every story of the "
               "harbour for a small sum each month, and cancel when you like.</p></div></div></div>"),
       around({})},
      {"the same box as the framework's later version marks its button",
       article("<div class=modal><div class=modal-content><p>Read every story of the harbour for a small sum each month, "
               "and cancel when you like.</p><a href=# data-bs-dismiss=modal>No thanks</a></div></div>"),
       around({})},
      {"a box classed modal with no control that closes it, and a closing button outside a modal box",
       article("<div class=modal><p>Can, may and must are modal verbs.</p></div><div class=modal-note><p>The bridge "
               "closes at night.</p><button data-dismiss=modal>Close</button></div>"),
       around({"Can, may and must are modal verbs.", "The bridge closes at night."})},
      {"skip links glued together, beside a paragraph that links into the page",
       article("<div><a href=#content>Zum Inhalt springen</a><a href=#nav>Skip navigation</a></div><p>See the "
               "<a href=#map>map</a> below.</p>"),
       around({"See the map below."})},
      {"tab labels that name the panels they show, glued together",
       article("<div class=tabs><div><span aria-controls=toml>TOML</span><span aria-controls=json>JSON</span><span "
               "aria-controls=sh>Shell</span></div><div id=toml><pre><code>retries = 3</code></pre></div></div>"),
       around({"```\nretries = 3\n```"})},
      {"a counter of views, beside a paragraph that begins with the same word",
       article("<div class=post-meta><span class=views>Views: 1,482</span></div><p>Views: the council heard 1,482 of "
               "them.</p>"),
       around({"Views: 1,482", "Views: the council heard 1,482 of them."})},
      {"a counter of views in a line of the page's facts, with no name",
       article("<div class=meta><span>Ann Lee</span> <span>Views: 1,482</span></div>"), around({"Ann Lee Views: 1,482"})},
      {"a counter of views alone in its box, with no name",
       article("<div class=meta><span>Views: 1,482</span></div>"), around({"Views: 1,482"})},
      {"a recipe's facts, each a label and a number, side by side",
       article("<div class=facts><div><span>Prep: 15</span></div><div><span>Serves: 4</span></div></div>"),
       around({"Prep: 15", "Serves: 4"})},
      {"a line of code in a box that reads as a label and a number",
       article("<div class=snippet><pre><code>retries: 3</code></pre></div>"), around({"```\nretries: 3\n```"})},
      {"a label and a number with a word after it",
       article("<div class=meta><span>Serves: 4 people</span></div>"), around({"Serves: 4 people"})},
      {"a date line the page marks as one, beside a recipe's time it marks as a duration",
       article("<div class=meta><time datetime=2019-01-11>11 Jan 2019</time></div><div class=meta>Updated: <span "
               "datetime=2019-01-12T08:00>12 Jan 2019</span></div><div class=times><time datetime=PT15M>15 Min</time>"
               "</div><p>Opened <time datetime=2019-01-10>10 January</time>, a day early.</p>"),
       around({"11 Jan 2019", "Updated: 12 Jan 2019", "15 Min", "Opened 10 January, a day early."})},
      // A date line's label is at most 12 characters beside its date.
      {"a date with a label of 12 characters",
       article("<div class=meta>Last edited <time datetime=2019-01-12>12 Jan 2019</time></div>"),
       around({"Last edited 12 Jan 2019"})},
      {"a date with a label of 13 characters",
       article("<div class=meta>Last edited: <time datetime=2019-01-12>12 Jan 2019</time></div>"),
       around({"Last edited: 12 Jan 2019"})},
      {"a sign-up box and a sidebar asking to sign up, beside a paragraph that speaks of signing up",
       article("<div class=signup><p>Get the news in your inbox.</p><form><input type=email name=a><button>Sign up"
               "</button></form></div><aside><h3>Newsletter</h3><p>Our letter, every Friday.</p><input type=email "
               "name=b><button>Join</button></aside><p>Readers who sign up for the tours meet at the bridge.</p>"),
       around({"Our letter, every Friday.", "Readers who sign up for the tours meet at the bridge."})},
      {"a question on the page's use with its buttons and nothing else, beside a question of the article",
       article("<div class=feedback><p>Is this page useful?</p><button>Yes</button><button>No</button></div><p>Is the "
               "bridge safe? The engineers say it is.</p>"),
       around({"Is this page useful?", "Is the bridge safe? The engineers say it is."})},
      {"a call to action with a link drawn as a button, beside a paragraph with a link",
       article("<div class=band><p>Try the app free for 30 days.</p><a class=\"btn btn-primary\" href=/app>Start now"
               "</a></div><p>The <a href=/plan>plan</a> is online.</p>"),
       around({"Try the app free for 30 days.", "Start now", "The plan is online."})},
      {"a long list of links alone, beside a long list of references whose items say more than their links",
       article("<ol>" + links(14, "") + "</ol><ol>" + links(14, ", a report of the harbour board on its bridges") +
               "</ol>"),
       around({titles, references})},
      {"a prompt under its heading closed by its button, beside a box whose button stands before its text",
       article("<div class=band><h2>Join the readers</h2><p>" + kOne + "</p><a class=btn href=/join>Join now</a></div>"
               "<div class=box><h2>The plan</h2><a class=btn href=/plan>Get the plan</a><p>" + kLong2 + "</p></div>"),
       around({kOne, "Join now", "Get the plan", kLong2})},
      {"a row of icon links and one named link, white space between them, beside two links with a word between",
       article("<div class=share><a href=https://x.example/share></a> <a href=https://y.example/share></a> <a "
               "href=mailto:?subject=Bridge>Send by mail</a></div><div class=modes><a href=/ferry>Ferry</a> or <a "
               "href=/bus>bus</a></div>"),
       around({"Ferry or bus"})},
      {"a slot's label beside the empty frame a script fills",
       article("<div><span>Anzeige</span><div class=slot></div></div>"), around({})},
      {"a short label beside a picture, in a box of the same shape",
       article("<div><span>Figure 1</span><div class=pic><img src=/map.png alt=\"\"></div></div>"),
       around({"Figure 1"})},
      {"a task list's ticked boxes are its text",
       article("<ul><li><input type=checkbox checked> Welds</li><li><input type=checkbox> Paint</li></ul>"),
       around({"- [x] Welds\n- [ ] Paint"})},
  });
}

// The article found on every page: the region scoring read beside a plain reading of the page's
// blocks, and widened by it where the scoring kept clearly less of the page's prose; the rows are
// shapes that the scoring alone reads in part, with the neighbours that must stay out.
TEST(WebFurniture, TheArticleIsFoundWhereTheScoringReadsItInPart) {
  const std::string text = "<p>" + kLong1 + "</p><p>" + kLong2 + "</p><p>" + kLong3 + "</p><p>" + kLead + "</p>";
  const std::string club =
      "<p>Join the readers' club for walks on the quay and talks by the engineers every month of this year.</p>";
  const std::string post = "<div class=\"message-cell message-cell--user\"><a href=/u/1>rivet_jo</a></div>";
  // A live blog's entries, each a box of one paragraph: more of the page's text than its lead.
  std::string entries;
  std::vector<std::string> lead_and_entries{kLong1, kLong2};
  for (int i = 0; i < 2; ++i) {
    for (const std::string& entry : {kLong3, kLead, kClose}) {
      entries += "<div class=entry><p>" + entry + "</p></div>";
      lead_and_entries.push_back(entry);
    }
  }
  // A dialog the page opens by script: a notice of a paragraph over a box to tick, and a sign-up
  // form whose messages each stand in a paragraph of their own.
  std::string dialog =
      "<div class=b-dialog><div class=content><h2>Check your age?</h2><p>To watch programmes with an age limit at any "
      "hour of the day, you can check your age now. You will need your identity card for it, and a few minutes.</p>"
      "<input type=checkbox id=c><label for=c>Do not show this again.</label></div></div><div class=b-dialog><form>"
      "<h2>Make an account</h2>";
  for (const char* message :
       {"There is no account for this address, or the password is wrong.", "Please choose the name others will see.",
        "Please enter an e-mail address.", "This address is already registered. Are you signed in already?",
        "This address seems wrong: it must hold an @ and a domain that exists.",
        "The password must be at least eight characters long.", "The password must hold a capital letter.",
        "The password must hold a small letter.", "Please agree to the terms of use before you go on.",
        "Please agree to the privacy policy before you go on.", "The sign-up did not work. Please check what you entered."}) {
    dialog += "<p role=alert>" + std::string(message) + "</p>";
  }
  dialog += "<input type=password><button>Go on</button></form></div>";
  // A post as forum software writes it: the author's name and title in a cell of their own, the
  // text six boxes deep in the other.
  const auto deep_post = [](std::string_view author, std::string_view text) {
    return "<article class=\"message message--post\"><div class=inner><div class=\"cell cell--user\"><div "
           "class=details><h4><a href=\"/members/" + std::string(author) + "\">" + std::string(author) +
           "</a></h4><h5>Member</h5></div></div><div class=\"cell cell--main\"><div class=main><div class=content>"
           "<div class=user-content><article class=body><div class=wrapper>" + std::string(text) +
           "</div></article></div></div></div></div></div></article>";
  };
  // A notebook's cell as its export writes it: the cell's input three boxes deep.
  const auto cell = [](std::string_view kind, std::string_view input) {
    return "<div class=\"cell " + std::string(kind) + "-cell\"><div class=input-wrapper><div class=input-area><div "
           "class=prompt></div><div class=rendered>" + std::string(input) + "</div></div></div></div>";
  };
  // A recipe's tabs as a carousel draws them: slides of one make-up, each a title over a part, the
  // steps' prose in the last.
  const auto slides = [&](std::string_view first, std::string_view second) {
    const auto slide = [](std::string_view title, std::string_view part) {
      return "<div class=item><div class=anchor>" + std::string(title) + "</div><div class=part>" + std::string(part) +
             "</div></div>";
    };
    return "<div class=carousel>" + slide("Ingredients", first) + slide("Nutrition", second) +
           slide("Method", "<p>" + kLong1 + "</p><p>" + kLong2 + "</p>") + "</div>";
  };
  // A recipe whose parts each stand in an article box of one make-up: its headline's, its
  // ingredients', its steps' and its comments', the comments holding the most prose.
  const auto recipe = [&](std::string_view header_class, std::string_view headline) {
    std::string comments;
    for (const std::string& comment : {kLong1, kLong2, kLong3, kLong1, kLong2, kLong3}) {
      comments += "<div class=comment><div class=right><p>" + comment + "</p></div></div>";
    }
    return page("<main><article class=\"" + std::string(header_class) + " header\">" + std::string(headline) +
                "<p>" + kOne + "</p></article><aside class=side></aside><article class=\"box ingredients\"><ul><li>200 g "
                "flour</li><li>100 g butter</li></ul></article><article class=\"box steps\"><div class=col><div "
                "class=right><p>" + kTwo + "</p></div></div></article><article class=\"box comments\"><div class=list>" +
                comments + "</div></article></main>");
  };
  check({
      {"a recipe in article boxes of one make-up, its comments holding the most prose: read from its headline's box",
       recipe("box", "<h1>Bridge cake</h1>"),
       {kOne, "- 200 g flour\n- 100 g butter", kTwo, kLong1, kLong2, kLong3, kLong1, kLong2, kLong3}},
      {"the same boxes with the headline's box of another make-up", recipe("card", "<h1>Bridge cake</h1>"),
       {kLong1, kLong2, kLong3, kLong1, kLong2, kLong3}},
      {"the same boxes with no headline", recipe("box", "<h2>Bridge cake</h2>"),
       {kLong1, kLong2, kLong3, kLong1, kLong2, kLong3}},
      {"two boxes each holding one short paragraph", page("<div><p>" + kOne + "</p></div><div><p>" + kTwo + "</p></div>"),
       {kOne, kTwo}},
      {"a site builder's text blocks, each in wrappers of its own, between an image block and a block of links; "
       "beside them a sidebar's box of one block",
       page("<div class=col><div class=\"block html\"><div class=inner><div class=content><p>" + kLong1 +
            "</p></div></div></div><div class=\"block image\"><div class=inner><img src=/a.jpg alt=\"\"></div></div>"
            "<div class=\"block html\"><div class=inner><div class=content><p>" + kLong2 + "</p></div></div></div>"
            "<div class=\"block links\"><div class=inner><a href=/1>Older post one on the quay</a> <a href=/2>Older "
            "post two on the quay</a></div></div><div class=\"block html\"><div class=inner><div class=content><p>" +
            kLong3 + "</p></div></div></div></div><div class=side><div class=\"block html\"><div class=inner>"
            "<p>" + club.substr(3, club.size() - 7) + "</p></div></div></div>"),
       {kLong1, kLong2, kLong3}},
      {"a recipe's tabs drawn as slides of one make-up, each a title over its part: the ingredients' and the "
       "figures' lists, which no paragraph scores, go with the steps",
       page(slides("<ul><li>200 g flour</li><li>100 g butter</li></ul>", "<ul><li>Energy 782 kcal</li></ul>")),
       {"Ingredients", "- 200 g flour\n- 100 g butter", "Nutrition", "- Energy 782 kcal", "Method", kLong1, kLong2}},
      {"the same slides whose other parts are lists of links to the site's other recipes: the steps alone",
       page(slides("<ul><li><a href=/r/1>Harbour bread</a></li><li><a href=/r/2>Quay buns</a></li></ul>",
                   "<ul><li><a href=/r/3>Ferry pie</a></li></ul>")),
       {kLong1, kLong2}},
      {"a paper's short abstract beside the modal box of its notes, which holds more prose: the abstract is read",
       page("<div class=paper><h1>Bridge loads</h1><div class=abstract><h2>Objective</h2><p>" + kOne + "</p><h2>Results"
            "</h2><p>" + kTwo + "</p></div></div><div class=modal><div class=modal-dialog><button data-dismiss=modal>"
            "Close</button><h4>Notes</h4><p>" + kLong1 + "</p><p>" + kLong2 + "</p><p>" + kLong3 + "</p></div></div>"),
       {kOne, kTwo}},
      {"a live blog: its lead of two paragraphs before the box of its entries, a box of links between",
       page("<div class=live><div class=lead><p>" + kLong1 + "</p><p>" + kLong2 + "</p></div><div class=keys><h2>Key "
            "events</h2><ul><li><a href=#e1>The first cars</a></li><li><a href=#e2>The lights</a></li></ul></div>"
            "<div class=entries>" + entries + "</div></div>"),
       lead_and_entries},
      {"a notice in rows: its title and date, its lead of one paragraph, and its text beside a picture in two "
       "columns",
       page("<div class=article><div class=row><div class=col-sm-12><div class=header><h3>Bridge open</h3></div>"
            "<div class=footer><p><time datetime=2020-01-27>27.01.2020</time> Traffic <a href=/>Home</a></p></div>"
            "</div></div><div class=row><div class=col-sm-12><div class=teaser-text><p>" + kLong1 + " " + kLong2 +
            "</p></div></div></div><div class=row><div class=col-sm-6><div class=text><p>" + kLong3 + " " + kLong1 +
            " " + kLong2 + "</p><p>" + kLong3 + " " + kOne + "</p><p>" + kTwo + " <a href=mailto:desk@example.com>"
            "desk@example.com</a></p></div></div><div class=col-sm-6><div class=media><img src=/b.jpg alt=\"\"></div>"
            "<p class=caption>The bridge at dawn, from the quay.</p></div></div></div>"),
       {"27.01.2020 Traffic Home", kLong1 + " " + kLong2, kLong3 + " " + kLong1 + " " + kLong2, kLong3 + " " + kOne,
        kTwo + " desk@example.com", "The bridge at dawn, from the quay."}},
      {"a forum's thread: every post, each with who wrote it",
       page("<h1>Bridge</h1><div class=block-body><article class=\"message\">" + post + "<div class=bbWrapper>" + kLong1 +
            "</div></article><article class=\"message\">" + post + "<div class=bbWrapper>" + kTwo +
            "</div></article><article class=\"message\">" + post + "<div class=bbWrapper>" + kLong3 +
            "</div></article></div>"),
       {"rivet_jo", kLong1, "rivet_jo", kTwo, "rivet_jo", kLong3}},
      {"a forum's thread whose posts hold their text six boxes deep, each post's name over its author's title",
       page("<h1>Bridge</h1><div class=thread>" + deep_post("ann_k", kLong1) + deep_post("jo", kTwo) +
            deep_post("ann_k", kLong3) + "</div>"),
       {"Member", kLong1, "Member", kTwo, "Member", kLong3}},
      {"a notebook's cells of text and of code, its last cell code",
       page("<main><div class=notebook>" + cell("text", "<p>" + kLong1 + "</p>") + cell("code", "<pre>x = 1</pre>") +
            cell("text", "<p>" + kLong2 + "</p>") + cell("code", "<pre>y = 2</pre>") + "</div></main>"),
       {kLong1, "```\nx = 1\n```", kLong2, "```\ny = 2\n```"}},
      {"an article deep in one of the page's blocks of one make-up, beside a block of another make-up: the "
       "other blocks' teasers stay out",
       page("<div class=page><div class=\"block story\"><div class=inner><div class=content><p>" + kLong1 + "</p><p>" +
            kLong2 + "</p><p>" + kLong3 + "</p></div></div></div><div class=\"block teaser\"><div class=inner><div "
            "class=content><p>Ferry timetable changes on the quay, and more.</p></div></div></div><div class=signup>"
            "<h3>Newsletter</h3></div></div>"),
       {kLong1, kLong2, kLong3}},
      {"an article element, a lead before it, and the author's box of prose after it",
       page("<div class=story><p>" + kOne + "</p><article><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong3 +
            "</p></article><div class=author><h3>The writer</h3><p>" + kLong2 + "</p></div></div>"),
       {kOne, kLong1, kLong3, kLong2}},
      {"parts of a story, each an article, a box between them, and the author's box after the last",
       page("<div class=story><h1>Bridge</h1><article class=part><p>" + kLong1 + "</p></article><div class=pause><p>" +
            kTwo + "</p></div><article class=part><p>" + kLong3 + "</p></article><div class=author><p>" + kLong2 +
            "</p></div></div>"),
       {kLong1, kTwo, kLong3, kLong2}},
      {"boxes of prose after the article's box where no article element marks it",
       page("<div class=story><div class=text><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong3 + "</p></div><div "
            "class=more><p>" + kLong2 + "</p></div></div>"),
       {kLong1, kLong3, kLong2}},
      {"who wrote each post of a thread, kept with it, beside the byline of an article",
       page("<h1>Bridge</h1><div class=thread><div class=post><div class=post-author>Ann Lee</div><p>" + kLong1 +
            "</p></div><div class=post><div class=post-author>Jo Rivet</div><p>" + kLong2 + "</p></div></div>"),
       {"Ann Lee", kLong1, "Jo Rivet", kLong2}},
      {"the byline of an article that is no post of a thread",
       page("<article><h1>Bridge</h1><div class=post-author>Ann Lee</div><p>" + kLong1 + "</p><p>" + kLong2 +
            "</p></article>"),
       {kLong1, kLong2}},
      {"answers in a box named replies",
       page("<h1>Bridge</h1><div class=question><p>" + kLong1 + "</p></div><div class=replies><div class=reply><p>" +
            kLong2 + "</p></div><div class=reply><p>" + kLong3 + "</p></div></div>"),
       {kLong1, kLong2, kLong3}},
      {"questions and answers inside a short article: its opening and closing too",
       page("<article><h1>Bridge</h1><p>" + kOne + "</p><div class=faq><h2>When does it open?</h2><p>" + kLong2 +
            "</p><h2>Who pays?</h2><p>" + kLong3 + "</p></div><p>" + kTwo + "</p></article>"),
       {kOne, kLong2, kLong3, kTwo}},
      {"a product's bullets and its table of details beside its description",
       page("<main><h1>Kettle</h1><ul class=features><li>Holds 1.7 litres</li><li>Switches off when it boils</li>"
            "</ul><table class=details><tr><th>Weight</th><td>1.2 kg</td></tr><tr><th>Colour</th><td>Steel</td></tr>"
            "</table><div class=description><p>" + kLong1 + "</p><p>" + kLong2 + "</p></div></main>"),
       {"- Holds 1.7 litres\n- Switches off when it boils", "| Weight | 1.2 kg |\n| --- | --- |\n| Colour | Steel |",
        kLong1, kLong2}},
      {"paragraphs inside anchors that are no links",
       page("<article><h1>Bridge</h1><p>" + kLong1 + "</p><a name=repairs><p>" + kLong2 + "</p></a><a id=checks><p>" +
            kLong3 + "</p></a></article>"),
       {kLong1, kLong2, kLong3}},
      {"a paragraph inside a link is the link's, and a list of links beside the article stays out",
       page("<article><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong2 + "</p></article><div><a href=/more><p>Read "
            "more stories from the harbour</p></a><ul><li><a href=/a>Ferry timetable</a></li><li><a href=/b>Cycle "
            "lanes</a></li></ul></div>"),
       {kLong1, kLong2}},
      {"text written straight into a box, its lines parted by breaks, beside its photograph's box and a notice",
       page("<div class=notice><p>This site uses cookies; using it means you agree.</p></div><div class=story><div "
            "class=photo><img src=a.jpg><p>The bridge at dawn</p></div>" + kLong1 + "<br><br>" + kLong2 + "</div>"),
       {"The bridge at dawn", kLong1, kLong2}},
      {"the page's frame named for its banner and sidebar, holding the main part beside a sidebar of its own",
       page("<div class=\"template-two-col below-banner with-sidebar-right\"><main><article><h1>Bridge</h1><p>" +
            kLong1 + "</p><p>" + kLong2 + "</p></article></main><div class=sidebar><p>" + kLong3 +
            "</p></div></div>"),
       {kLong1, kLong2}},
      {"an article's text in a box named for its layout with a side column, beside a sidebar of prose in the article "
       "and a box of the site's below it",
       page("<article><h1>Bridge</h1><div class=\"row fixed-sidebar-layout\"><div class=sidebar><p>By Jo Rivet</p>"
            "</div><div class=col>" + text + text + text + text + text + "</div></div><div "
            "class=sidebar><p>" + kClose + "</p></div></article><div class=club>" + club + club + club + club + club +
            club + club + club + "</div>"),
       {kLong1, kLong2, kLong3, kLead, kLong1, kLong2, kLong3, kLead, kLong1, kLong2, kLong3, kLead, kLong1, kLong2,
        kLong3, kLead, kLong1, kLong2, kLong3, kLead}},
      {"an article inside a box named as a sidebar's wrapper, holding its headline, beside a sidebar with a heading",
       page("<div class=sidebar-wrapper><div class=article-wrapper><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong2 +
            "</p></div></div><div class=sidebar><h3>More</h3><p>" + kLong3 + "</p></div>"),
       {kLong1, kLong2}},
      {"a lead right before the boxes of the article's text, beside a date line and a pointer elsewhere before it",
       page("<div class=wrap><p>Updated 2 May</p><p>More on this in <a href=/more>our earlier report on the harbour "
            "and its bridges</a>.</p><p>" + kOne + "</p><div class=box><div class=text><p>" + kLong1 + "</p><p>" +
            kLong2 + "</p><p>" + kLong3 + "</p></div></div></div>"),
       {kOne, kLong1, kLong2, kLong3}},
      {"a short text in the page's main element, a dialog's forms after it",
       page("<main><h1>Bridge</h1><div class=caption><p>" + kOne + "</p></div></main>" + dialog),
       {kOne}},
      {"an empty main element, the article after it",
       page("<main></main><article><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong2 + "</p></article>"),
       {kLong1, kLong2}},
      {"the article in the page's main element, a dialog's forms after it",
       page("<main><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong2 + "</p></main>" + dialog),
       {kLong1, kLong2}},
      {"the abstract written straight into a box of the article's header, under its date line, over its picture",
       page("<article><section class=corpus><h1>Bridge</h1><div class=date>13.01.2022</div><div class=abstract>" + kOne +
            "</div><figure><img src=a.jpg><figcaption>The bridge at dawn</figcaption></figure></section><div "
            "class=body><p>" + kLong1 + "</p><p>" + kLong2 + "</p><p>" + kLong3 + "</p></div></article>"),
       {kOne, kLong1, kLong2, kLong3}},
      {"a line too short for a lead (68 characters) in a box of the header, and a box of it with a link in its text",
       page("<article><section class=corpus><h1>Bridge</h1><div class=abstract><a href=/bridges>Bridges</a>: " + kOne +
            "</div><div class=kicker>Joint notice of the harbour board, the council and the ferry company</div>"
            "</section><div class=body><p>" + kLong1 + "</p><p>" + kLong2 + "</p><p>" + kLong3 + "</p></div></article>"),
       {kLong1, kLong2, kLong3}},
      {"the lead and the subtitle in the article's header",
       page("<article><header><h1>Bridge</h1><h2>Two years of repairs end</h2><p>" + kOne + "</p></header><div "
            "class=body><p>" + kLong1 + "</p><p>" + kLong2 + "</p><p>" + kLong3 + "</p></div></article>"),
       {kOne, kLong1, kLong2, kLong3}},
  });
}

// What stands before the article's first long paragraph or after its last, outside the box that
// holds it, is judged as the edge of the page: a short line or a block of links is the site's (a
// date line, a credit, "More on this", a contact line, a prompt to subscribe), a block of middle
// length is text, and so is a short line beside one on the side of the text. After the text,
// whatever stands in the paragraphs' own box is text too (a closing line, a sign-off) but for a
// short line right before a block of links, which introduces them. Headings before the text stand.
// Between the long paragraphs, a block of links in a box of its own points elsewhere (a teaser).
TEST(WebFurniture, WhatStandsAroundTheArticlesLongParagraphsIsJudgedAsThePagesEdge) {
  const std::string last =
      "Checks will follow every spring, and the first of them, in April, will look again at the welds that failed, said "
      "the engineer who led the work, adding that the paint will be renewed in the summer and the lights in autumn.";
  const std::string middle = "The council will publish the engineers' report on its website once the checks are done.";
  const std::string second = "Its summary will be read out at the next meeting of the harbour board in May.";
  const auto story = [&](std::string_view inside, std::string_view after) {
    return page("<article><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong2 + "</p>" + std::string(inside) + "<p>" +
                last + "</p>" + std::string(after) + "</article>");
  };
  // A list of the works a document cites, each a link and its source, in a box of its own.
  const std::string references =
      "<div class=text><ol><li><a href=https://example.org/a>Bridges at Twenty, Looking Back, Looking Forward</a>.</li>"
      "<li><a href=https://example.org/b>Steel and Welds: The Complete Harbour Report</a>. A chapter of the book "
      "Harbour Works.</li></ol></div>";
  // A document of sections of one make-up, the last holding `last_section`.
  const auto sections = [&](std::string_view last_section) {
    return page("<div class=doc><div class=section><h2>Repairs</h2><p>" + kLong1 + "</p></div><div class=section>"
                "<h2>Costs</h2><p>" + kLong2 + "</p></div><div class=section>" + std::string(last_section) +
                "</div></div>");
  };
  // A line the template marks, in a box of its own under the headline, over the text.
  const auto under_headline = [&](std::string_view line) {
    return page("<div class=story><h1>Bridge</h1><div class=info>" + std::string(line) + "</div><p>" + last +
                "</p><p>" + kLong1 + "</p></div>");
  };
  // Cards of stories, each a heading (linked to its page or not) over its first lines, with `before`
  // over the heading.
  const auto cards = [&](bool linked, std::vector<std::string> lines, std::string_view before = "") {
    std::string out = "<div class=cards>";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string title = "Harbour story " + std::to_string(i + 1);
      out += "<div class=card>" + std::string(before) + "<h3>" +
             (linked ? "<a href=/story/" + std::to_string(i + 1) + ">" + title + "</a>" : title) + "</h3><p>" + lines[i] +
             "</p></div>";
    }
    return out + "</div>";
  };
  check({
      {"the document's last section, under its title, a list of the works it cites, each a link and its source",
       sections("<h2>References</h2>" + references),
       {kLong1, kLong2,
        "1. Bridges at Twenty, Looking Back, Looking Forward.\n2. Steel and Welds: The Complete Harbour Report. A "
        "chapter of the book Harbour Works."}},
      {"the same list in the last section with no title over it: links at the text's edge",
       sections(references), {kLong1, kLong2}},
      {"the same list under its title in a box of another make-up after the sections: links at the text's edge",
       page("<div class=doc><div class=section><h2>Repairs</h2><p>" + kLong1 + "</p></div><div class=section><h2>Costs"
            "</h2><p>" + kLong2 + "</p></div><div class=more><h2>References</h2>" + references + "</div></div>"),
       {kLong1, kLong2}},
      {"at the end, teasers of other pages under their title: each a linked heading over its first lines",
       story("", "<div class=related><h2>Related</h2>" + cards(true, {middle, second}) + "</div>"), {kLong1, kLong2, last}},
      {"the same teasers between the long paragraphs", story(cards(true, {middle, second}), ""),
       {kLong1, kLong2, middle, second, last}},
      {"at the end, teasers each with a date over its linked heading (a short line before it)",
       story("", cards(true, {middle, second}, "<p>12 May 2024</p>")), {kLong1, kLong2, last}},
      {"at the end, cards each with a paragraph over its linked heading: no teasers",
       story("", cards(true, {second, second}, "<p>" + middle + "</p>")),
       {kLong1, kLong2, last, middle, second, middle, second}},
      {"a lone teaser at the end", story("", cards(true, {second})), {kLong1, kLong2, last, second}},
      {"sections under plain headings at the end", story("", cards(false, {middle, second})),
       {kLong1, kLong2, last, middle, second}},
      {"a page of teasers under a short lead: the teasers are more than half of what it holds",
       page("<main><h1>Harbour news</h1><p>" + middle + "</p>" + cards(true, {kLong1, kLong2, last}) + "</main>"),
       {middle, kLong1, kLong2, last}},
      {"at the end, a share bar under its title goes whole, as a heading's or as a bold line's",
       story("", "<div class=sd><h3>Share this:</h3><div class=sd-content><ul><li><a href=https://x.example/s?u=1>"
                 "Twitter</a></li><li><a href=https://y.example/s?u=1>Facebook</a></li></ul></div></div><div><p><strong>"
                 "Teilen mit:</strong></p><ul><li><a href=https://x.example/s?u=1>Twitter</a></li><li><a href="
                 "https://y.example/s?u=1>Facebook</a></li></ul></div>"),
       {kLong1, kLong2, last}},
      {"a line over a list of links in a box after the text",
       story("", "<div class=more><p><b>More on this:</b></p><ul><li><a href=/a>Ferry timetable changes</a></li><li><a "
                 "href=/b>Cycle lanes on the quay</a></li></ul></div>"),
       {kLong1, kLong2, last}},
      {"a contact line and its address in a box after the text",
       story("", "<div class=contact><p><b>Contact:</b></p><p>Jo Rivet<br>Harbour Office<br><a "
                 "href=mailto:jo@example.com>jo@example.com</a></p></div>"),
       {kLong1, kLong2, last, "**Contact:**", "Jo Rivet\nHarbour Office\njo@example.com"}},
      {"a short closing line in the paragraphs' own box",
       story("", "<p>See you on the bridge!</p>"), {kLong1, kLong2, last, "See you on the bridge!"}},
      {"a box after the text with paragraphs of middle length, and the short line right before them",
       story("", "<div class=note><p><b>Report:</b></p><p>" + middle + "</p><p>" + second + "</p></div>"),
       {kLong1, kLong2, last, "**Report:**", middle, second}},
      {"a box after the text with one paragraph of middle length (a prompt of the site's, or the text's last word)",
       story("", "<div class=note><p><b>Newsletter:</b></p><p>" + middle + "</p></div>"),
       {kLong1, kLong2, last, "**Newsletter:**", middle}},
      {"a paragraph of middle length in a box of the series that holds the text",
       page("<article><h1>Bridge</h1><div class=para><p>" + kLong1 + "</p></div><div class=para><p>" + last +
            "</p></div><div class=para><p>" + middle + "</p></div></article>"),
       {kLong1, last, middle}},
      {"a list of middle length in a box of its own after the text",
       story("", "<div class=note><ul><li>The north lane opens at six in the morning.</li><li>The south lane opens "
                 "at seven, after the checks.</li></ul></div>"),
       {kLong1, kLong2, last, "- The north lane opens at six in the morning.\n- The south lane opens at seven, after the checks."}},
      {"a heading over paragraphs of middle length after the text, and one over links",
       story("", "<div class=note><h2>The report</h2><p>" + middle + "</p><p>" + second + "</p></div><div class=more>"
                 "<h2>Read also</h2><ul><li><a href=/a>Ferry timetable changes</a></li><li><a href=/b>Cycle lanes on the "
                 "quay</a></li></ul></div>"),
       {kLong1, kLong2, last, middle, second}},
      {"at the end, a heading over a box of links that goes wherever it stands: over nothing left",
       story("", "<h2>Read also</h2><div class=teasers><a href=/a>Ferry timetable changes</a> <a href=/b>Cycle lanes "
                 "on the quay</a></div>"),
       {kLong1, kLong2, last}},
      {"a heading at the end over nothing of the article (the comments it heads stand outside), beside a "
       "heading over a list of the text's sources",
       story("", "<h2>Sources</h2><ul><li>The harbour board's report of 2021</li></ul><h2>Comments</h2>"),
       {kLong1, kLong2, last, "- The harbour board's report of 2021"}},
      {"a short line in the paragraphs' own box right before a list of links",
       story("", "<p>Read also:</p><ul><li><a href=/a>Ferry timetable</a> changes on 2 May</li><li><a href=/b>Cycle "
                 "lanes</a> open on the quay in April</li></ul>"),
       {kLong1, kLong2, last, "Read also:", "- Ferry timetable changes on 2 May\n- Cycle lanes open on the quay in April"}},
      {"a short line in the paragraphs' own box right before a list without links",
       story("", "<p>Closed on:</p><ul><li>Sundays</li><li>Holidays</li></ul>"),
       {kLong1, kLong2, last, "Closed on:", "- Sundays\n- Holidays"}},
      {"a date line and the authors' names in a box before the text, and the subtitle",
       page("<div class=story><h1>Bridge</h1><div class=meta><p>16 March 2021</p><p>Jo Rivet, Ann Lee</p></div><h2>Two "
            "years of repairs end</h2><p>" + last + "</p><p>" + kLong1 + "</p></div>"),
       {last, kLong1}},
      {"under the headline, a counter of views and a file number written as a code",
       page("<div class=story><h1>Bridge</h1><div class=info>Views: 1,482</div><div class=az>File no.: 2025004711</div>"
            "<p>" + last + "</p><p>" + kLong1 + "</p></div>"),
       {"File no.: 2025004711", last, kLong1}},
      {"a date line with a time to the microsecond, under the headline",
       under_headline("Published: 2021-04-29 17:13:04.031886"), {last, kLong1}},
      {"a counter of four digits without a separator, under the headline", under_headline("Views: 1482"),
       {last, kLong1}},
      {"a number of five digits without a separator, under the headline, read as a code",
       under_headline("No. 14820"), {"No. 14820", last, kLong1}},
      {"a lead of middle length before the text, and the short line after it",
       page("<div class=story><h1>Bridge</h1><div class=lead><p>" + middle + "</p><p>Closed since 2022.</p></div><p>" +
            last + "</p><p>" + kLong1 + "</p></div>"),
       {middle, "Closed since 2022.", last, kLong1}},
      {"a short line in a box of the text's series before its first long paragraph",
       page("<div class=story><h1>Bridge</h1><div class=meta><p>16 March 2021</p></div><div class=para><p>At the "
            "quay:</p></div><div class=para><p>" + last + "</p></div><div class=para><p>" + kLong1 + "</p></div></div>"),
       {"At the quay:", last, kLong1}},
      {"a short line in the text's own box before its first long paragraph",
       page("<div class=story><h1>Bridge</h1><div class=meta><p>16 March 2021</p></div><p>At the quay:</p><p>" + last +
            "</p><p>" + kLong1 + "</p></div>"),
       {"At the quay:", last, kLong1}},
      {"a pointer to another article in a box between long paragraphs, beside a linked line among them",
       page("<article><h1>Bridge</h1><p>" + last + "</p><div class=teaser><p>More from our reporters at the quay: <a "
            "href=/ferry>Ferry timetable</a></p></div><p>The <a href=/plan>plan for the harbour</a> is online now.</p><p>" +
            kLong1 + "</p><p>" + last + "</p></article>"),
       {last, "More from our reporters at the quay: Ferry timetable", "The plan for the harbour is online now.", kLong1,
        last}},
      {"a short line in a box between long paragraphs",
       story("<div class=aside><p>Closed since 2022.</p></div>", ""), {kLong1, kLong2, "Closed since 2022.", last}},
  });
}

// The reading holds less than a third of the page's prose: the region is widened by the plain
// reading's blocks. Between a third and a half: the reading stands, and the source says so. Above
// a half: nothing is said.
TEST(WebFurniture, AReadingOfASmallShareOfThePageSaysSo) {
  // The article's paragraphs; the page's other prose in an aside of a section beside it, which the
  // scoring never weighs and the plain reading reads.
  const std::string prose =
      "The bridge, closed for two years, opened again on Thursday, and the first cars, buses and bicycles crossed "
      "it, the council said.";
  const std::string other =
      "Along the river the old ferry still runs at weekends for visitors who want to see the town from the water "
      "and the views are fine";
  const auto shape = [&](int own, int beside) {
    std::string html = "<!doctype html><html><head><title>Bridge</title></head><body><div><article>";
    for (int i = 0; i < own; ++i) html += "<p>" + prose + "</p>";
    html += "</article></div><section><aside>";
    for (int i = 0; i < beside; ++i) html += "<p>" + other + "</p>";
    return html + "</aside></section></body></html>";
  };
  const struct {
    std::string name;
    int own;
    int beside;
    std::size_t blocks;
    bool warned;
  } rows[] = {
      {"a fifth of the prose: widened", 1, 4, 5, false},
      {"two fifths: read as it stands, with a warning", 2, 3, 2, true},
      {"three fifths: read whole, as the page's box of most of its prose", 3, 2, 5, false},
  };
  for (const auto& row : rows) {
    const Result<Extracted> extracted = extract(shape(row.own, row.beside), kUrl);
    ASSERT_TRUE(extracted.has_value()) << row.name;
    EXPECT_EQ(extracted->blocks.size(), row.blocks) << row.name;
    const orvex_json::Value* found = extracted->meta.find("warning");
    const std::string* warning = found != nullptr && found->is_string() ? &found->as_string() : nullptr;
    EXPECT_EQ(warning != nullptr, row.warned) << row.name;
    if (warning != nullptr) EXPECT_EQ(*warning, "only 40% of the page's text was read") << row.name;
  }
}

}  // namespace
}  // namespace sb_ingest::web
