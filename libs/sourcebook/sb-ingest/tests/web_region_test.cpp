// The article found on every page: the region scoring read beside a plain reading of the page's
// blocks, and widened by it where the scoring kept clearly less of the page's prose. Each row is a
// small page of a shape that the scoring alone reads in part, with the neighbours that must stay
// out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "libs/sourcebook/sb-ingest/web.h"

namespace sb_ingest::web {
namespace {

constexpr std::string_view kUrl = "https://example.com/articles/one";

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

std::string page(std::string_view body) {
  return "<!doctype html><html><head><title>Bridge</title></head><body><nav><ul><li><a href=/>Home</a></li><li><a "
         "href=/news>News</a></li><li><a href=/sport>Sport</a></li></ul></nav>" +
         std::string(body) +
         "<footer><p>All rights reserved, Harbour News, 2024. Reproduction in whole or in part without permission "
         "is prohibited.</p></footer></body></html>";
}

std::vector<std::string> texts(std::string_view html) {
  std::vector<std::string> out;
  const Result<Extracted> extracted = extract(html, kUrl);
  if (!extracted) return {"(unread) " + extracted.error().to_string()};
  for (const sb_domain::model::Block& block : extracted->blocks) out.push_back(block.text);
  return out;
}

TEST(WebRegion, TheArticleIsFoundWhereTheScoringReadsItInPart) {
  const std::string post = "<div class=\"message-cell message-cell--user\"><a href=/u/1>rivet_jo</a></div>";
  const struct {
    std::string name;
    std::string html;
    std::vector<std::string> blocks;
  } rows[] = {
      {"two boxes each holding one short paragraph", page("<div><p>" + kOne + "</p></div><div><p>" + kTwo + "</p></div>"),
       {kOne, kTwo}},
      {"a forum's thread: every post",
       page("<h1>Bridge</h1><div class=block-body><article class=\"message\">" + post + "<div class=bbWrapper>" + kLong1 +
            "</div></article><article class=\"message\">" + post + "<div class=bbWrapper>" + kTwo +
            "</div></article><article class=\"message\">" + post + "<div class=bbWrapper>" + kLong3 +
            "</div></article></div>"),
       {kLong1, kTwo, kLong3}},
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
       {"- Holds 1.7 litres\n- Switches off when it boils", "| Weight | 1.2 kg |\n| --- | --- |\n| Colour | Steel |", kLong1, kLong2}},
      {"paragraphs inside anchors that are no links",
       page("<article><h1>Bridge</h1><p>" + kLong1 + "</p><a name=repairs><p>" + kLong2 + "</p></a><a id=checks><p>" +
            kLong3 + "</p></a></article>"),
       {kLong1, kLong2, kLong3}},
      {"a paragraph inside a link is the link's, and a list of links beside the article stays out",
       page("<article><h1>Bridge</h1><p>" + kLong1 + "</p><p>" + kLong2 + "</p></article><div><a href=/more><p>Read "
            "more stories from the harbour</p></a><ul><li><a href=/a>Ferry timetable</a></li><li><a href=/b>Cycle "
            "lanes</a></li></ul></div>"),
       {kLong1, kLong2}},
      {"the lead and the subtitle in the article's header",
       page("<article><header><h1>Bridge</h1><h2>Two years of repairs end</h2><p>" + kOne + "</p></header><div "
            "class=body><p>" + kLong1 + "</p><p>" + kLong2 + "</p><p>" + kLong3 + "</p></div></article>"),
       {kOne, kLong1, kLong2, kLong3}},
  };
  for (const auto& row : rows) EXPECT_EQ(texts(row.html), row.blocks) << row.name;
}

}  // namespace
}  // namespace sb_ingest::web
