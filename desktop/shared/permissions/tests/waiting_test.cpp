#include "desktop/shared/permissions/waiting.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_desktop_permissions {
namespace {

using permission_layer::CardShape;
using waiting::AskCard;
using waiting::Waiting;

PermissionRequest request(std::string id) {
  PermissionRequest r;
  r.id = std::move(id);
  r.requester = "notes";
  r.capability = "http";
  r.subject = "api.example.com";
  r.reason = "sync";
  r.title = "Let Notes reach api.example.com?";
  r.suggested_scopes = {PermissionScope::Once};
  return r;
}

AskCard ask(std::string id, std::uint64_t at, bool floating = true) {
  AskCard a;
  a.id = std::move(id);
  a.from = "ops/coder";
  a.title = "Which branch?";
  a.raised_at_ms = at;
  a.floating = floating;
  return a;
}

// An ask card whose fields are the given JSON text.
AskCard form(std::string_view fields) {
  AskCard a = ask("q", 0);
  a.fields = *orvex_json::read(fields);
  return a;
}

std::string id_of(const Waiting& card) {
  return std::visit([](const auto& c) { return c.id; }, card);
}

TEST(AskCardJson, MinimalAndFullForms) {
  auto minimal = orvex_json::from_text<AskCard>(R"({"title":"Which branch?","id":"q-1","from":"ops/coder","x":1})");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_EQ(*minimal, ask("q-1", 0));
  EXPECT_EQ(orvex_json::to_json(*minimal),
            R"({"id":"q-1","from":"ops/coder","title":"Which branch?","fields":[],"raisedAtMs":0,"floating":true})");

  AskCard full = ask("q-2", 1700000000123, false);
  full.fields = *orvex_json::read(R"([{"kind":"choice","label":"Branch","options":[{"label":"main"}]}])");
  full.window_id = "w-1";
  full.job_id = "job-4";
  const std::string json =
      R"({"id":"q-2","from":"ops/coder","title":"Which branch?",)"
      R"("fields":[{"kind":"choice","label":"Branch","options":[{"label":"main"}]}],)"
      R"("windowId":"w-1","jobId":"job-4","raisedAtMs":1700000000123,"floating":false})";
  EXPECT_EQ(orvex_json::to_json(full), json);
  auto back = orvex_json::from_text<AskCard>(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
}

TEST(AskCardJson, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":"q","title":"t"})", "missing field `from` at line 1 column 22"},
      {R"({"id":"q","from":"a","title":"t","raisedAtMs":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 48"},
      {R"({"id":"q","from":"a","title":"t","floating":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 49)"},
      {R"({"id":"q","from":"a","title":"t","title":"u"})", "duplicate field `title` at line 1 column 40"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<AskCard>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

TEST(WaitingQueue, OrdersByTimeWithRequestsFirstAndSkipsDockedQuestions) {
  std::vector<std::pair<PermissionRequest, std::uint64_t>> requests = {
      {request("r-late"), 5}, {request("r-a"), 3}, {request("r-b"), 3}};
  std::vector<AskCard> asks = {ask("q-at-3", 3), ask("q-docked", 1, false), ask("q-late", 5), ask("q-first", 0)};

  const std::vector<Waiting> cards = waiting::queue(std::move(requests), std::move(asks));
  std::vector<std::string> ids;
  for (const Waiting& c : cards) ids.push_back(id_of(c));
  EXPECT_EQ(ids, (std::vector<std::string>{"q-first", "r-a", "r-b", "q-at-3", "r-late", "q-late"}));

  std::vector<std::string> permission_ids;
  for (const PermissionRequest& r : waiting::permissions(cards)) permission_ids.push_back(r.id);
  EXPECT_EQ(permission_ids, (std::vector<std::string>{"r-a", "r-b", "r-late"}));
  EXPECT_TRUE(waiting::queue({}, {ask("q", 0, false)}).empty());
}

TEST(CardShape, OfEachCard) {
  PermissionRequest everything = request("p");
  everything.excludes = "deleting files";
  everything.window_id = "w-1";
  everything.job_id = "job-1";
  everything.origin = provenance::Origin::inbox().summary();
  PermissionRequest empty_excludes = request("p");
  empty_excludes.excludes = "";
  PermissionRequest window_only = request("p");
  window_only.window_id = "w-1";
  AskCard ask_with_job = form(R"([{"kind":"text","label":"Why?"}])");
  ask_with_job.job_id = "job-2";
  ask_with_job.window_id = "w-2";

  struct Case {
    std::string name;
    Waiting card;
    std::size_t more;
    CardShape expected;
  } cases[] = {
      {"bare request", request("p"), 0, {0, CardShape::Permission{}, false, false, false}},
      {"request with everything", everything, 2, {2, CardShape::Permission{}, true, true, true}},
      {"empty excludes", empty_excludes, 0, {0, CardShape::Permission{}, false, false, false}},
      {"window only", window_only, 1, {1, CardShape::Permission{}, false, false, false}},
      {"question", ask_with_job, 3, {3, CardShape::Ask{54, 28}, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(waiting::shape_of(c.card, c.more), c.expected);
  }
}

TEST(CardShape, Height) {
  struct Case {
    std::string name;
    CardShape shape;
    double height;
  } cases[] = {
      // 16, 20, 18, 28 and three gaps
      {"bare request", {0, CardShape::Permission{}, false, false, false}, 124},
      // 16, 20, 18, 32, 16, 28, 16, 18 and seven gaps
      {"request with everything", {2, CardShape::Permission{}, true, true, true}, 230},
      {"request with excludes", {0, CardShape::Permission{}, true, false, false}, 162},
      {"request with origin", {0, CardShape::Permission{}, false, false, true}, 146},
      // 16, 20, 28 and two gaps
      {"question without fields", {0, CardShape::Ask{0, 28}, false, false, false}, 100},
      {"question with body", {0, CardShape::Ask{54, 28}, false, false, false}, 160},
      {"short answer row counts as 28", {0, CardShape::Ask{0, 10}, false, false, false}, 100},
      {"tall answer row", {0, CardShape::Ask{16, 52}, false, false, false}, 146},
      {"question with job and more", {1, CardShape::Ask{16, 28}, false, true, false}, 168},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shape.height(), c.height);
  }
}

TEST(AskShape, BodyAndActions) {
  // Ten-character labels make chips of 95 points: three fit in a row of 328.
  const std::string four_chips =
      R"([{"label":"aaaaaaaaaa"},{"label":"bbbbbbbbbb"},{"label":"cccccccccc"},{"label":"dddddddddd"}])";
  const std::string label_49(49, 'x');
  struct Case {
    std::string fields;
    CardShape::Ask expected;
  } cases[] = {
      {"[]", {0, 28}},
      {"null", {0, 28}},
      {R"({"kind":"choice"})", {0, 28}},
      {R"([{"kind":"choice","label":"Pick","options":[{"label":"yes"},{"label":"no"}]}])", {16, 28}},
      {R"([{"kind":"choice","label":" \n ","options":[]}])", {0, 28}},
      {R"([{"kind":"choice","label":"Pick","options":)" + four_chips + "}]", {16, 52}},
      // A chip wider than a row still takes the empty row; the next one starts another.
      {R"([{"kind":"choice","options":[{"label":")" + std::string(60, 'w') + R"("},{"label":"a"}]}])", {0, 52}},
      {R"([{"kind":"choice","label":")" + label_49 + R"("}])", {32, 28}},
      {R"([{"kind":"choice","label":"a\n\nb"}])", {48, 28}},
      // A lone multi field is a form: label, gap and one row of chips.
      {R"([{"kind":"multi","label":"Tags"}])", {46, 28}},
      {R"([{"kind":"multi","label":"Tags","options":)" + four_chips + "}]", {74, 28}},
      {R"([{"kind":"text","label":"Why?"},{"kind":"note"},{"kind":"choice","label":"Pick"}])",
       {22 + 32 + 10 + 72 + 10 + 22 + 24, 28}},
      {R"([{"kind":"text"},"not a field",{"label":"  "}])", {32 + 10 + 24 + 10 + 24, 28}},
      {R"([{"kind":"note"},{"kind":"note"},{"kind":"note"},{"kind":"note"}])", {260, 28}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waiting::ask_shape(form(c.fields)), c.expected) << c.fields;
  }
  AskCard no_fields = ask("q", 0);
  EXPECT_EQ(waiting::ask_shape(no_fields), (CardShape::Ask{0, 28}));
}

TEST(WrappedLines, CountsLineBreaksAndWraps) {
  std::string accents;
  for (int i = 0; i < 49; ++i) accents += "\u00e9";
  struct Case {
    std::string text;
    std::size_t lines;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {std::string(48, 'x'), 1},
      {std::string(49, 'x'), 2},
      {std::string(97, 'x'), 3},
      {accents, 2},  // characters, not bytes
      {"a\n\nb", 3},
      {"a\n", 1},
      {"\n", 1},
      {"a\r\nb", 2},
      {std::string(48, 'x') + "\r\n", 1},  // the carriage return belongs to the break
      {"a\rb", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(waiting::wrapped_lines(c.text), c.lines) << c.text;
}

TEST(PermissionLayer, Rect) {
  const CardShape bare{0, CardShape::Permission{}, false, false, false};  // 124 high
  using orvex_desktop_chrome::WindowRect;
  struct Case {
    std::string name;
    double width, height, top, right;
    std::optional<WindowRect> expected;
  } cases[] = {
      {"top right", 1200, 800, 0, 0, WindowRect{828, 12, 360, 124}},
      {"beside a panel", 1200, 800, 0, 320, WindowRect{508, 12, 360, 124}},
      {"negative inset counts as none", 1200, 800, 0, -50, WindowRect{828, 12, 360, 124}},
      {"below a top offset", 1200, 800, 40, 0, WindowRect{828, 52, 360, 124}},
      {"panel wider than the room left", 500, 800, 0, 320, WindowRect{0, 12, 360, 124}},
      {"exactly as wide as a card", 360, 800, 0, 0, WindowRect{0, 12, 360, 124}},
      {"exactly as high as needed", 1200, 136, 0, 0, WindowRect{828, 12, 360, 124}},
      {"too narrow", 359, 800, 0, 0, std::nullopt},
      {"too low", 1200, 135, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(permission_layer::rect(bare, c.width, c.height, c.top, c.right), c.expected);
  }
}

}  // namespace
}  // namespace orvex_desktop_permissions
