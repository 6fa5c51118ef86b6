// The annotation commands as the dispatcher answers them, on a real core in a temporary profile
// with a real store: every name reaches its body, arguments that do not decode answer
// "invalid_args" with the decoder's own message, and `browser.comment` "resolve" goes to the store
// for a text id (even one of digits, whatever window is named) and to the page for a number.
#include "desktop/shell/core/annotation_commands.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/canvas/annotation_store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

namespace an = orvex_canvas::annotations;
namespace args = orvex_wm_types::args;
using orvex_wm_types::error::parse;

class AnnotationCommandsTest : public testing::CoreCommandsTest {
 protected:
  AnnotationCommandsTest() : CoreCommandsTest("orvex-annotation-commands") {}

  // One stored page with one open annotation under `id`.
  void seed(const std::string& id) {
    an::Annotation a;
    a.id = id;
    a.resource = "url:https://a.test/doc";
    a.text = "check";
    a.created = a.updated = "2026-01-02T03:04:05Z";
    a.anchor.value = an::ElementAnchor{"#intro", "Intro", std::nullopt};
    an::StoreFile file;
    file.resources.emplace(a.resource,
                           an::Resource{a.resource, an::ResourceKind::Page, "https://a.test/doc", std::nullopt, {a}});
    std::lock_guard lock(an::WRITE);
    ASSERT_TRUE(an::Store::of(*core_).write(file).has_value());
  }
  std::string status_of(const std::string& id) {
    auto got = an::Store::of(*core_).get(id);
    if (!got || !*got) return "none";
    return std::string(an::status_name((*got)->status));
  }
};

// What the decoder says of these arguments as that record.
template <class T>
std::string decoder(std::string_view text) {
  auto decoded = parse<T>(orvex_testing::json(text));
  return decoded ? "decoded" : "invalid_args: " + decoded.error().message;
}

TEST_F(AnnotationCommandsTest, EveryNameReachesItsBodyAndBadArgumentsGetTheDecodersMessage) {
  for (std::string_view name : {"annotations.clear", "annotations.export", "annotations.get", "annotations.list",
                                "annotations.resolve", "browser.annotate", "browser.comment", "browser.comment.add",
                                "browser.comment.clear", "browser.comment.disable", "browser.comment.enable",
                                "browser.comment.export", "browser.comment.list", "browser.comment.resolve"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::ranges::count(annotation_commands::names(), std::string_view(name)) == 1);
    const std::string answer = run(std::string(name), "{}");
    EXPECT_FALSE(answer.starts_with("unavailable") || answer.starts_with("unknown_command")) << answer;
  }

  struct Bad {
    const char* name;
    const char* args;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {"annotations.list", R"({"resource": 5})", decoder<args::annotations::Which>(R"({"resource": 5})")},
      {"annotations.export", "[1]", decoder<args::annotations::Which>("[1]")},
      {"annotations.get", "{}", decoder<args::annotations::AnnotationIdArgs>("{}")},
      {"annotations.resolve", R"({"id": "x", "reopen": "yes"})",
       decoder<args::annotations::AnnotationIdArgs>(R"({"id": "x", "reopen": "yes"})")},
      {"annotations.clear", "[]", decoder<args::annotations::ClearArgs>("[]")},
      {"browser.comment", R"({"action": "list"})", decoder<args::browser::CommentArgs>(R"({"action": "list"})")},
      {"browser.comment", R"({"windowId": "b1"})", decoder<args::browser::CommentArgs>(R"({"windowId": "b1"})")},
      {"browser.comment", R"({"windowId": "b1", "action": "add", "text": 5})",
       decoder<args::browser::CommentArgs>(R"({"windowId": "b1", "action": "add", "text": 5})")},
      {"browser.comment.add", R"({"selector": "#a"})",
       decoder<args::browser::CommentArgs>(R"({"action": "add", "selector": "#a"})")},
      {"browser.annotate", R"({"windowId": 5})", decoder<args::browser::AnnotateArgs>(R"({"windowId": 5})")},
      {"browser.comment", R"({"windowId": "b1", "action": "resolve", "id": true})",
       "invalid_args: invalid type: boolean `true`, expected a pin number or an annotation id"},
      {"browser.comment", R"({"windowId": "b1", "action": "resolve", "id": 1.5})",
       "invalid_args: invalid type: floating point `1.5`, expected a pin number or an annotation id"},
      {"browser.annotate", R"({"on": "yes"})", R"(invalid_args: on is true, false or left out, not "yes")"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.name) + " " + b.args);
    ASSERT_NE(b.message, "decoded");
    EXPECT_EQ(run(b.name, b.args), b.message);
  }
  // A clear that names its annotation with something other than a text is refused, not read as
  // a clear of the whole resource.
  EXPECT_EQ(run("annotations.clear", R"({"id": 5, "resource": "https://a.test/doc"})"),
            "invalid_args: invalid type: integer `5`, expected a string");
}

TEST_F(AnnotationCommandsTest, ResolveByATextIdGoesToTheStoreAndByANumberToThePage) {
  seed("123");
  // `reopen` is read by resolve only.
  EXPECT_EQ(run("annotations.get", R"({"id": "nope", "reopen": true})"), "not_found: no annotation nope");
  // A number is a pin of the named window's page: that window is looked for.
  EXPECT_EQ(run("browser.comment", R"({"windowId": "w9", "action": "resolve", "id": 123})"), "not_found: no window w9");
  EXPECT_EQ(status_of("123"), "open");
  // The same digits as a text are the stored annotation's id; the window is not used.
  EXPECT_EQ(run("browser.comment", R"({"windowId": "w9", "action": "resolve", "id": "123"})"), R"({"ok":true})");
  EXPECT_EQ(status_of("123"), "resolved");
  EXPECT_NE(run("annotations.resolve", R"({"id": "123", "reopen": true})").find(R"("status":"open")"),
            std::string::npos);
  // The surface's method name carries its action.
  EXPECT_EQ(run("browser.comment.resolve", R"({"windowId": "w9", "id": "123"})"), R"({"ok":true})");
  EXPECT_EQ(status_of("123"), "resolved");
  EXPECT_EQ(run("annotations.clear", R"({"id": "123", "resource": "https://a.test/other"})"),
            R"({"ok":true,"resource":"url:https://a.test/doc","removed":1})");
}

}  // namespace
}  // namespace orvex_desktop::api
