#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "libs/ai/memory-domain/forget.h"
#include "libs/ai/memory-domain/tests/state_fixture.h"
#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/white_space.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace memory_domain::wiki {
namespace {

using testing::fixture_page;
using testing::fixture_wiki;
using testing::wiki_op;

// A rendering written by hand from the layouts, beside this test. Page renderings end without a
// line feed; their files end with one, which `page_file` drops.
std::string rendering(std::string_view name) {
  return orvex_testing::read_file(std::filesystem::path(ORVEX_SOURCE_DIR) / "libs/ai/memory-domain/tests/renderings" /
                                  name);
}
std::string page_file(std::string_view name) {
  std::string text = rendering(name);
  text.pop_back();
  return text;
}

Wiki all_superseded() {
  Wiki w;
  auto tax = fixture_page("topics/tax", "Tax", "Tax matters", 1);
  tax.kind = EntityKind::Topic;
  auto a = models::WikiClaim::create("Files in April", {}, 1);
  a.id = "clm_a";
  a.status = models::ClaimStatus::Superseded;
  a.superseded_by = "clm_b";
  a.updated_turn = 4;
  auto b = models::WikiClaim::create(std::string(models::kRedacted), {}, 1);
  b.id = "clm_b";
  b.status = models::ClaimStatus::Deleted;
  b.updated_turn = 5;
  tax.claims = {a, b};
  w.pages.insert_or_assign(tax.slug, tax);
  return w;
}

TEST(WikiRendering, PagesAndIndexesAsWritten) {
  Wiki example;
  auto mira = fixture_page("people/mira-holt", "Mira Holt", "Colleague at Acme.", 1);
  mira.kind = EntityKind::Person;
  mira.aliases = {"Mira"};
  mira.sensitive = true;
  mira.relations = {{"works_at", "orgs/acme"}};
  auto claim = models::WikiClaim::create("Works on the data team.", {}, 1);
  claim.id = "clm_0123456789";
  mira.claims = {claim};
  example.pages.insert_or_assign(mira.slug, mira);
  EXPECT_EQ(example.render_page("people/mira-holt", false), page_file("example_page.txt"));

  EXPECT_EQ(Wiki{}.render_folder_index("", false), rendering("empty_root_index.md"));
  EXPECT_EQ(Wiki{}.render_folder_index("/", true), rendering("empty_root_index.md"));

  const Wiki gone = all_superseded();
  EXPECT_EQ(gone.render_page("topics/tax", false), page_file("all_superseded_page.txt"));
  EXPECT_EQ(gone.render_page("topics/tax", true), page_file("all_superseded_page_history.txt"));
  EXPECT_EQ(gone.to_markdown("topics/tax"), rendering("all_superseded.md"));

  const Wiki w = fixture_wiki();
  EXPECT_EQ(w.render_page("people/mira-holt", false), page_file("mira_holt_page.txt"));
  EXPECT_EQ(w.to_markdown("people/mira-holt"), rendering("mira_holt.md"));
  EXPECT_EQ(w.render_page("people/mira-holt/health", false), page_file("health_page.txt"));
  EXPECT_EQ(w.render_folder_index("people/", false), rendering("people_index.md"));
  EXPECT_EQ(w.render_folder_index("", true), rendering("root_index.md"));
  EXPECT_EQ(w.render_page("nowhere", false), std::nullopt);
  EXPECT_EQ(w.to_markdown("nowhere"), std::nullopt);
  EXPECT_EQ(w.render_folder_index("peo", false), std::nullopt);
  EXPECT_EQ(*w.render_page("notes", false), "# Notes [notes]\nLoose notes\n");
}

// Sections group claims by their exact text when rendered.
TEST(WikiRendering, SectionsGroupByTheirExactText) {
  Wiki w;
  auto p = fixture_page("notes", "Notes", "s", 1);
  for (auto [id, section] : {std::pair{"c1", "Work"}, {"c2", "work"}, {"c3", "Work"}}) {
    auto c = models::WikiClaim::create(id, {}, 1);
    c.id = id;
    c.section = section;
    p.claims.push_back(c);
  }
  w.pages.insert_or_assign(p.slug, p);
  EXPECT_EQ(w.render_page("notes", false), "# Notes [notes]\ns\n\n## Work\n- (c1) c1\n- (c3) c3\n## work\n- (c2) c2");
}

TEST(WikiRendering, EntityHeaderAndIndexEntries) {
  auto p = fixture_page("people/x", "X", "", 1);
  EXPECT_TRUE(entity_header(p).empty());
  p.kind = EntityKind::Person;
  p.disambiguation = "the other X";
  EXPECT_EQ(entity_header(p), (std::vector<std::string>{"_person_", "_Not to be confused: the other X_"}));

  const Wiki w = fixture_wiki();
  EXPECT_EQ(
      orvex_json::to_json(entry(w, *w.page("people/mira-holt"))),
      R"({"slug":"people/mira-holt","title":"Mira Holt","summary":"A friend from Berlin","claims":3,"kind":"person","aliases":["MH"],"parts":1})");
  EXPECT_EQ(
      orvex_json::to_json(entry(w, *w.page("people/mira-holt/health"))),
      R"({"slug":"people/mira-holt/health","title":"Health","summary":"Mira's health","claims":0,"sensitive":true,"part_of":"people/mira-holt","parts":1})");
  EXPECT_EQ(orvex_json::to_json(entry(w, *w.page("companies/acme"))),
            R"({"slug":"companies/acme","title":"Acme Inc","summary":"A company","claims":0})");
  EXPECT_EQ(w.index().front().slug, "companies/acme");
  // The whole index and a folder's listing give each page the entry it has alone, parts counted.
  for (const auto& e : w.index()) EXPECT_EQ(orvex_json::to_json(e), orvex_json::to_json(entry(w, *w.page(e.slug))));
  const auto people = w.folder_index("people/mira-holt");
  ASSERT_TRUE(people);
  ASSERT_FALSE(people->pages.empty());
  for (const auto& e : people->pages) EXPECT_EQ(orvex_json::to_json(e), orvex_json::to_json(entry(w, *w.page(e.slug))));
}

TEST(WikiFolders, DerivedFromTheSlugs) {
  EXPECT_EQ(ancestors("me"), (std::vector<std::string>{""}));
  EXPECT_EQ(ancestors("people/mira-holt/health"), (std::vector<std::string>{"", "people", "people/mira-holt"}));
  EXPECT_EQ(Wiki{}.folders(), (std::vector<std::string>{""}));

  Wiki small;
  for (auto [slug, title] : {std::pair{"me", "Me"},
                             {"people/mira-holt", "Mira Holt"},
                             {"people/mira-holt/health", "Health"},
                             {"orgs/acme", "Acme"}}) {
    small.pages.insert_or_assign(slug, fixture_page(slug, title, "", 1));
  }
  small.pages.find("people/mira-holt/health")->part_of = "people/mira-holt";
  EXPECT_EQ(small.derive_folder_summary(""), "Me; orgs/: Acme; people/: Mira Holt, Health");

  const Wiki w = fixture_wiki();
  const Children people = w.children("people");
  EXPECT_TRUE(people.folders.empty());  // people/mira-holt is a page
  ASSERT_EQ(people.pages.size(), 2u);
  EXPECT_EQ(people.pages[1]->slug, "people/mira-holt");
  const auto own = w.folder_index("people/mira-holt");
  ASSERT_TRUE(own);
  ASSERT_EQ(own->pages.size(), 1u);
  EXPECT_EQ(own->pages[0].slug, "people/mira-holt/health");
  EXPECT_EQ(orvex_json::to_json(*w.folder_index("/people/")), orvex_json::to_json(*w.folder_index("people")));

  Wiki long_names;
  for (int i = 0; i < 30; ++i) {
    const std::string slug = "topics/t" + std::to_string(i);
    long_names.pages.insert_or_assign(slug, fixture_page(slug, "A rather long topic title", "", 1));
  }
  const std::string summary = long_names.derive_folder_summary("topics");
  EXPECT_EQ(text::char_len(summary), 200u);
  EXPECT_TRUE(summary.ends_with("\u2026"));
  EXPECT_NE(long_names.render_folder_index("", false)->find("- topics/ (30 pages): " + summary + "\n"),
            std::string::npos);
}

TEST(WikiFolders, RefreshStoresAndRemovesSummaries) {
  Wiki w = fixture_wiki();
  EXPECT_EQ(w.refresh_folder_summaries(std::nullopt),
            (std::vector<std::string>{"", "companies", "orgs", "people", "people/mira-holt", "people/mira-holt/health",
                                      "topics"}));
  EXPECT_EQ(*w.folder_summaries.find("orgs"), "Acme");
  EXPECT_EQ(w.refresh_folder_summaries(std::nullopt), (std::vector<std::string>{}));
  // The only page of companies/ moves away: the vanished folder's summary goes.
  ASSERT_TRUE(w.rename_page("companies/acme", "orgs/acme-inc"));
  EXPECT_EQ(w.refresh_folder_summaries(std::vector<std::string>{"companies/acme", "orgs/acme-inc"}),
            (std::vector<std::string>{"", "companies", "orgs"}));
  EXPECT_FALSE(w.folder_summaries.contains("companies"));
  EXPECT_EQ(*w.folder_summaries.find("orgs"), "Acme, Acme Inc");
  w.folder_summaries.insert_or_assign("orgs", "Employers");
  EXPECT_EQ(w.folder_summary("orgs"), "Employers");
  w.folder_summaries.insert_or_assign("orgs", "");
  EXPECT_EQ(w.folder_summary("orgs"), "Acme, Acme Inc");
}

// The folders and summaries by their definitions, read from every page: the oracle of the
// folder lists the wiki keeps.
std::vector<std::string> folders_by_scan(const Wiki& w) {
  std::set<std::string> all{""};
  for (const auto& [slug, p] : w.pages)
    for (auto& a : ancestors(slug)) all.insert(std::move(a));
  return {all.begin(), all.end()};
}

std::string_view parent_by_scan(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::pair<std::vector<std::string>, std::vector<std::string>> children_by_scan(const Wiki& w, std::string_view folder) {
  std::vector<std::string> subs, child_pages;
  for (const auto& f : folders_by_scan(w))
    if (!f.empty() && parent_by_scan(f) == folder && !w.pages.contains(f)) subs.push_back(f);
  for (const auto& [slug, p] : w.pages)
    if (parent_by_scan(slug) == folder) child_pages.push_back(slug);
  std::sort(child_pages.begin(), child_pages.end());
  return {subs, child_pages};
}

std::string summary_by_scan(const Wiki& w, std::string_view folder) {
  const auto [subs, child_pages] = children_by_scan(w, folder);
  std::vector<std::string> pieces;
  auto titles = [&](const std::vector<std::string>& slugs) {
    std::vector<std::string> out;
    for (const auto& s : slugs) out.push_back(w.page(s)->title);
    return orvex_text::join(out, ", ");
  };
  if (!child_pages.empty()) pieces.push_back(titles(child_pages));
  for (const auto& sub : subs) {
    std::vector<std::string> below;
    for (const auto& [slug, p] : w.pages)
      if (slug.starts_with(sub + "/")) below.push_back(slug);
    const auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
    std::sort(below.begin(), below.end(), [&](const std::string& a, const std::string& b) {
      return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
    });
    pieces.push_back(sub.substr(sub.rfind('/') + 1) + "/: " + titles(below));
  }
  return pieces.empty() ? "(empty)" : text::clip(orvex_text::join(pieces, "; "), 200);
}

// Every folder reads as its definition gives, and each folder above a touched slug holds the
// summary a full recompute gives (none once it is gone). Empty when all hold.
std::string folders_disagree(const Wiki& w, const std::vector<std::string>& touched) {
  std::string out;
  if (w.folders() != folders_by_scan(w)) out += "the folder list differs; ";
  for (const auto& f : folders_by_scan(w)) {
    const Children c = w.children(f);
    std::vector<std::string> child_pages;
    for (const WikiPage* p : c.pages) child_pages.push_back(p->slug);
    if (std::pair{c.folders, child_pages} != children_by_scan(w, f)) out += "children of '" + f + "' differ; ";
    if (w.derive_folder_summary(f) != summary_by_scan(w, f))
      out += "'" + f + "' derives " + w.derive_folder_summary(f) + ", not " + summary_by_scan(w, f) + "; ";
    if (!f.empty() && w.pages_below_count(f) != w.pages_below(f).size()) out += "count below '" + f + "' differs; ";
  }
  const auto current = folders_by_scan(w);
  for (const auto& slug : touched) {
    for (const auto& a : ancestors(slug)) {
      const std::string* stored = w.folder_summaries.find(a);
      if (!std::binary_search(current.begin(), current.end(), a)) {
        if (stored != nullptr) out += "vanished '" + a + "' kept its summary; ";
      } else if (stored == nullptr || *stored != summary_by_scan(w, a)) {
        out += "stored summary of '" + a + "' is " + (stored ? *stored : std::string("none")) + ", not " +
               summary_by_scan(w, a) + "; ";
      }
    }
  }
  return out;
}

// The wiki keeps its folder lists as pages come, go, move and change their titles, and an
// operation refreshes only the folders above what it touched: after every step of one long run
// of every kind of change the lists and summaries equal those read from every page. The people
// folder is long enough to be clipped, with titles of several bytes per character.
TEST(WikiFolders, SummariesAfterEveryKindOfChangeEqualAFullRecompute) {
  using models::WikiOpType;
  state::MemoryState s;
  s.wiki = fixture_wiki();
  Wiki& w = s.wiki;
  for (int i = 0; i < 40; ++i) {
    const std::string slug = "people/p" + std::to_string(i);
    w.pages.insert_or_assign(slug, fixture_page(slug, "Zo\u00eb \u00c5ngstr\u00f6m " + std::to_string(i), "", 1));
  }
  w.refresh_folder_summaries(std::nullopt);
  ASSERT_EQ(folders_disagree(w, {""}), "");

  // Each step changes the wiki and names the slugs it touched.
  using Step = std::function<std::vector<std::string>(Wiki&)>;
  const auto applied = [](models::WikiOp op) -> Step {
    return [op](Wiki& wiki) -> std::vector<std::string> {
      auto result = wiki.apply(op, 9);
      EXPECT_TRUE(result) << orvex_json::to_json(op) << ": " << (result ? "" : result.error());
      return {op.page_slug, result.value_or("")};
    };
  };
  auto create_nested = wiki_op(WikiOpType::CreatePage, "notes/ideas/first");
  create_nested.title = "First idea";
  auto create_root = wiki_op(WikiOpType::CreatePage, "aardvark");
  create_root.title = "Aardvark";
  auto entity = wiki_op(WikiOpType::CreateEntity, "");
  entity.kind = EntityKind::Person;
  entity.title = "Ada Berg";
  auto claim = wiki_op(WikiOpType::AddClaim, "people/mira-holt");
  claim.text = "Plays the cello.";
  auto retitle = wiki_op(WikiOpType::SetSummary, "people/mira-holt/health");
  retitle.summary = "Health matters";
  retitle.title = "Wellbeing";
  auto move_leaf = wiki_op(WikiOpType::MovePage, "companies/acme");
  move_leaf.target_slug = "orgs/acme-inc";
  auto move_parent = wiki_op(WikiOpType::MovePage, "people/mira-holt");
  move_parent.target_slug = "friends/mira-holt";
  auto remove_claim = wiki_op(WikiOpType::DeleteClaim, "friends/mira-holt");
  remove_claim.claim_id = "clm_m1";
  auto supersede = wiki_op(WikiOpType::SupersedeClaim, "friends/mira-holt");
  supersede.claim_id = "clm_m2";
  supersede.text = "Works at Acme Inc.";
  auto rename = wiki_op(WikiOpType::SetEntity, "people/mira");
  rename.title = "Mira Sund";
  auto merge = wiki_op(WikiOpType::MergeEntities, "people/mira-sund");
  merge.target_slug = "people/ada-berg";
  auto unmerge = wiki_op(WikiOpType::UnmergeEntities, "people/mira-sund");

  const std::vector<std::pair<std::string, Step>> steps = {
      {"create a page below a page", applied(create_nested)},
      {"create a page at the root", applied(create_root)},
      {"create an entity", applied(entity)},
      {"add a claim", applied(claim)},
      {"retitle a part", applied(retitle)},
      {"move a folder's only page", applied(move_leaf)},
      {"move a page with parts", applied(move_parent)},
      {"delete a claim", applied(remove_claim)},
      {"supersede a claim", applied(supersede)},
      {"rename an entity", applied(rename)},
      {"merge entities", applied(merge)},
      {"unmerge them", applied(unmerge)},
      {"split a page",
       [](Wiki& wiki) {
         std::vector<split::PartPlan> plans{{"Work", "Her work", {"clm_m3"}, false}};
         auto parts = wiki.split_page("friends/mira-holt", plans, 9);
         EXPECT_TRUE(parts) << (parts ? "" : parts.error());
         auto touched = parts.value_or(std::vector<std::string>{});
         touched.push_back("friends/mira-holt");
         return touched;
       }},
      {"forget a conversation",
       [&s](Wiki& wiki) -> std::vector<std::string> {
         s.conversations = {testing::conversation("c1", "One")};
         s.messages = {testing::message("u1", "c1", models::Speaker::User, "I play the cello")};
         s.observations = {testing::observation("o1", "Plays the cello", {"u1"})};
         s.reflections = {testing::reflection("r1", "Plays the cello", {"o1"})};
         wiki.pages.find(std::string_view("people/p3"))->claims.push_back(models::WikiClaim::create("Cello", {"r1"}, 2));
         EXPECT_TRUE(forget::remove_conversation(s, "c1", true));
         return {"people/p3"};
       }},
      {"pages removed and added outside the operations, then every folder refreshed",
       [](Wiki& wiki) -> std::vector<std::string> {
         for (int i = 0; i < 40; i += 2) wiki.pages.erase("people/p" + std::to_string(i));
         wiki.pages.insert_or_assign("people/p7/deep/er", fixture_page("people/p7/deep/er", "Deeper", "", 1));
         wiki.refresh_folder_summaries(std::nullopt);
         return {"people/p7/deep/er", "people/p0"};
       }},
      {"a copy and a wiki read back from JSON",
       [](Wiki& wiki) -> std::vector<std::string> {
         const Wiki copy = wiki;
         EXPECT_EQ(folders_disagree(copy, {""}), "");
         auto back = orvex_json::from_text<Wiki>(orvex_json::to_json(wiki));
         EXPECT_TRUE(back);
         if (back) EXPECT_EQ(folders_disagree(*back, {""}), "");
         wiki = std::move(*back);
         return {""};
       }},
      {"every page removed", [](Wiki& wiki) -> std::vector<std::string> {
         std::vector<std::string> all;
         for (const auto& [slug, p] : wiki.pages) all.push_back(slug);
         for (const auto& slug : all) wiki.pages.erase(slug);
         wiki.refresh_folder_summaries(all);
         return all;
       }}};
  for (const auto& [name, step] : steps) {
    const auto touched = step(w);
    EXPECT_EQ(folders_disagree(w, touched), "") << name;
    EXPECT_EQ(testing::wiki_invariant_broken(w), std::nullopt) << name;
  }
  EXPECT_EQ(w.folders(), (std::vector<std::string>{""}));
  EXPECT_EQ(w.derive_folder_summary(""), "(empty)");
}

TEST(WikiFolders, FindClaimAndTotalChars) {
  const Wiki w = fixture_wiki();
  const auto found = w.find_claim("clm_m2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first->slug, "people/mira-holt");
  EXPECT_EQ(found->second->text, "Works at Acme.");
  EXPECT_FALSE(w.find_claim("clm_none"));
  std::uint64_t expected = 0;
  for (const auto& [slug, p] : w.pages) expected += text::char_len(*w.render_page(slug, false));
  EXPECT_EQ(w.total_chars(), expected);
  EXPECT_EQ(Wiki{}.total_chars(), 0u);
}

// The exported Markdown of every fixture page read by a CommonMark parser: the headings and list
// items the layout promises.
TEST(WikiRendering, ExportedMarkdownReadsAsCommonMark) {
  if (!orvex_testing::find_program("cmark")) GTEST_SKIP() << "cmark is not installed";
  const Wiki w = fixture_wiki();
  const auto xml_of = [](const std::string& markdown) {
    const orvex_testing::TempDir dir("orvex-md");
    const auto file = dir.path() / "page.md";
    orvex_testing::write_file(file, markdown);
    return orvex_testing::run_capture("cmark --to xml " + orvex_testing::shell_quoted(file.string())).value_or("");
  };
  const std::string mira = xml_of(*w.to_markdown("people/mira-holt"));
  for (std::string_view expected : {R"(<heading level="1">)"
                                    "\n"
                                    R"(    <text xml:space="preserve">Mira Holt</text>)",
                                    R"(<heading level="2">)"
                                    "\n"
                                    R"(    <text xml:space="preserve">Work</text>)",
                                    R"(<heading level="2">)"
                                    "\n"
                                    R"(    <text xml:space="preserve">Relations</text>)",
                                    R"(<text xml:space="preserve">Leads the data team. </text>)",
                                    R"(<html_inline xml:space="preserve">&lt;!-- clm_m3 --&gt;</html_inline>)",
                                    R"(<text xml:space="preserve">works_at: [[orgs/acme]]</text>)", R"(<emph>)"}) {
    EXPECT_NE(mira.find(expected), std::string::npos) << expected << "\n" << mira;
  }
  for (const auto& [slug, p] : w.pages) {
    const std::string xml = xml_of(*w.to_markdown(slug));
    EXPECT_NE(xml.find(R"(<heading level="1">)"), std::string::npos) << slug;
    EXPECT_EQ(xml.find("<code_block"), std::string::npos) << slug;  // nothing indented into code
  }
}

}  // namespace
}  // namespace memory_domain::wiki
