#include "desktop/surface/contract.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "libs/testing/json.h"

namespace orvex_surface::contract {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

TEST(RequiredFields, LineRecognisers) {
  struct NameCase {
    const char* line;
    std::optional<std::string_view> expected;
  } names[] = {
      {"interface WindowInfo {", "WindowInfo"},
      {"  export interface  Lease {  ", "Lease"},
      {"interface Child extends Parent {", std::nullopt},
      {"interface {", std::nullopt},
      {"interface Open", std::nullopt},
      {"type Alias = {", std::nullopt},
      {"declare interface X {", std::nullopt},
  };
  for (const NameCase& c : names) EXPECT_EQ(interface_name(c.line), c.expected) << c.line;

  struct FieldCase {
    const char* line;
    std::optional<std::string_view> expected;
  } fields[] = {
      {"  id: string;", "id"},
      {"rect : WindowRect", "rect"},
      {"items: Array<string | null>;", "items"},
      {"title?: string;", std::nullopt},
      {"parent: string | null;", std::nullopt},
      {"extra: any;", std::nullopt},
      {"payload: unknown", std::nullopt},
      {"focus(): void;", std::nullopt},
      {"readonly id: string;", std::nullopt},
      {"data-id: string;", std::nullopt},
      {"// id: string", std::nullopt},
      {"/* id: string */", std::nullopt},
      {"* id: string", std::nullopt},
      {"id", std::nullopt},
      {"", std::nullopt},
  };
  for (const FieldCase& c : fields) EXPECT_EQ(required_field(c.line), c.expected) << c.line;

  struct NullCase {
    const char* type;
    bool expected;
  } types[] = {
      {"null", true},          {" string | null ;;", true}, {"null | number", true}, {"any;", true},
      {"unknown", true},       {"string", false},           {"nullable", false},     {"Array<null>", false},
      {"anything", false},     {"{ a: null }", false},
  };
  for (const NullCase& c : types) EXPECT_EQ(admits_null(c.type), c.expected) << c.type;

  const std::string_view two[] = {"id", "kind"};
  EXPECT_EQ(list(two), "`id`, `kind`");
  EXPECT_EQ(list({}), "");
}

TEST(RequiredFields, MapOfEveryPlainInterface) {
  const RequiredFields fields = required_fields(
      "/** A rectangle. */\n"
      "interface WindowRect {\n  x: number;\n  y: number;\n}\n"
      "\n"
      "export interface WindowInfo {\n"
      "  /** The id. */\n"
      "  id: string;\n"
      "  // kind: a comment\n"
      "  kind: WindowKind;\n"
      "  title?: string;\n"
      "  parent: string | null;\n"
      "  meta?: {\n"
      "    nested: string;\n"
      "    deeper: { inner: number };\n"
      "  };\n"
      "  pos: { x: number; y: number };\n"
      "  focus(): void;\n"
      "  rect: WindowRect;\n"
      "  z: number;\n"
      "}\n"
      "interface Child extends WindowRect {\n  extra: string;\n}\n"
      "interface Lease {\n  id: string;\n}\n"
      "interface Empty {\n}\n"
      "interface Lease {\r\n  token: string;\r\n  until?: number;\r\n}\r\n"
      "interface Odd {\n  a: { b: 1 } }\n  c: string;\n}\n"
      "interface Unclosed {\n  never: string;\n");
  const RequiredFields expected{
      {"WindowRect", {"x", "y"}},
      {"WindowInfo", {"id", "kind", "pos", "rect", "z"}},
      {"Lease", {"token"}},
      {"Empty", {}},
      // A line closing more braces than are open resets the depth to its own "{" count.
      {"Odd", {"a", "c"}},
  };
  EXPECT_EQ(fields, expected);
}

constexpr std::string_view kTypes =
    "interface WindowRect {\n  x: number;\n  y: number;\n}\n"
    "interface WindowInfo {\n  id: string;\n  kind: string;\n  rect: WindowRect;\n  z: number;\n  title?: string;\n}\n"
    "interface Lease {\n  token: string;\n}\n"
    "interface Comment {\n  text: string;\n}\n";

constexpr CatalogueEntry entry(Shape shape, std::string_view field, std::string_view wire, std::string_view name,
                               std::string_view signature) {
  return CatalogueEntry{.shape = shape,
                        .field = field,
                        .wire = wire,
                        .name = name,
                        .signature = signature,
                        .summary = "",
                        .effect = orvex_wm_types::effect::Effect::Read};
}

constexpr CatalogueEntry plain(std::string_view wire, std::string_view signature) {
  return entry(Shape::plain, "", wire, wire, signature);
}

const CatalogueEntry kCatalogue[] = {
    entry(Shape::field, "windows", "window.list", "window.list", "(): Promise<WindowInfo[]>"),
    plain("window.get", "(id: string): Promise<WindowInfo>"),
    plain("window.find", "(q: string): Promise<WindowInfo | null>"),
    plain("window.focus", "(id: string): Promise<void>"),
    plain("window.payload", "(): Promise<unknown>"),
    plain("window.inline", "(): Promise<{ id: string }>"),
    entry(Shape::unchecked, "", "window.open", "window.open", "(): Promise<WindowInfo>"),
    plain("window.bare", "(id: string)"),
    plain("window.generic", "(): Promise<Array<WindowInfo>>"),
    plain("window.union", "(): Promise<WindowInfo | Lease>"),
    plain("window.literal", "(): Promise<\"WindowInfo\">"),
    plain("window.lower", "(): Promise<windowInfo>"),
    plain("window.undeclared", "(): Promise<Undeclared>"),
    plain("rect.all", "(): Promise<WindowRect[] | null>"),
    plain("rect.twice", "(f: (x: number): void): Promise<WindowRect>"),
    entry(Shape::field, "text", "browser.comment", "browser.comment.add", "(text: string): Promise<Comment>"),
    entry(Shape::plain, "", "browser.comment", "browser.comment.list", "(): Promise<Comment[]>"),
    plain("seat.lease", "(): Promise<Lease>"),
    entry(Shape::plain, "", "seat.lease", "seat.renew", "(id: string): Promise<Lease>"),
    entry(Shape::plain, "", "mixed.shape", "mixed.a", "(): Promise<Lease>"),
    entry(Shape::field, "lease", "mixed.shape", "mixed.b", "(): Promise<Lease>"),
    entry(Shape::field, "a", "mixed.field", "mixed.c", "(): Promise<Lease>"),
    entry(Shape::field, "b", "mixed.field", "mixed.d", "(): Promise<Lease>"),
    entry(Shape::plain, "", "mixed.bare", "mixed.e", "(): Promise<Lease>"),
    entry(Shape::plain, "", "mixed.bare", "mixed.f", "(x)"),
};

const Surface& fixture() {
  static const Surface surface{
      .shared_types = {},
      .compact = {},
      .head = {},
      .catalogue = kCatalogue,
      .undeclared = {},
  };
  return surface;
}

const RequiredFields& fixture_fields() {
  static const RequiredFields fields = required_fields(kTypes);
  return fields;
}

constexpr std::string_view kWindow = R"({"id":"w1","kind":"term","rect":{"x":0,"y":0},"z":1})";

std::string windows(std::string_view third) {
  return R"({"windows":[)" + std::string(kWindow) + "," + std::string(kWindow) + "," + std::string(third) + "]}";
}

TEST(Check, ResultsAgainstTheirDeclaredReply) {
  const std::string bootstrap =
      "`bootstrap.ts` returns the `windows` field of this result, and the result has no `windows`";
  struct Case {
    const char* command;
    std::string value;
    std::optional<std::string> problem;
  } cases[] = {
      // Replies that are not an interface, or not declared, are not checked.
      {"not.declared", "5", std::nullopt},
      {"window.focus", "5", std::nullopt},
      {"window.payload", "5", std::nullopt},
      {"window.inline", "5", std::nullopt},
      {"window.open", "5", std::nullopt},
      {"window.bare", "5", std::nullopt},
      {"window.generic", "5", std::nullopt},
      {"window.union", "5", std::nullopt},
      {"window.literal", "5", std::nullopt},
      {"window.lower", "5", std::nullopt},
      {"window.undeclared", "5", std::nullopt},
      // A plain interface reply.
      {"window.get", std::string(kWindow), std::nullopt},
      {"window.get", R"({"id":"w","kind":"k","rect":{},"z":1,"extra":true})", std::nullopt},
      {"window.get", R"({"id":null,"kind":"k","rect":{},"z":1})",
       "`WindowInfo` requires `id`, and the value has only `id`, `kind`, `rect`, `z`"},
      {"window.get", "{}", "`WindowInfo` requires `id`, `kind`, `rect`, `z`, and the value has no fields at all"},
      {"window.get", R"({"z":1,"title":"t"})",
       "`WindowInfo` requires `id`, `kind`, `rect`, and the value has only `z`, `title`"},
      {"window.get", "null", "expected an object matching `WindowInfo`, got null"},
      {"window.get", "true", "expected an object matching `WindowInfo`, got a boolean"},
      {"window.get", "1.5", "expected an object matching `WindowInfo`, got a number"},
      {"window.get", R"("w1")", "expected an object matching `WindowInfo`, got a string"},
      {"window.get", "[]", "expected an object matching `WindowInfo`, got an array"},
      // The reply type runs from the first "): " to the next: here it reads "void", so a callback
      // parameter leaves the command unchecked.
      {"rect.twice", R"({"x":1})", std::nullopt},
      // A nullable reply accepts null and checks anything else.
      {"window.find", "null", std::nullopt},
      {"window.find", "{}", "`WindowInfo` requires `id`, `kind`, `rect`, `z`, and the value has no fields at all"},
      {"rect.all", "null", std::nullopt},
      {"rect.all", R"([{"x":1,"y":2},{"x":1}])", "item 1: `WindowRect` requires `y`, and the value has only `x`"},
      // A field reply: the field of the result is checked, here a list.
      {"window.list", windows(kWindow), std::nullopt},
      {"window.list", R"({"windows":[]})", std::nullopt},
      {"window.list", windows(R"({"kind":"term","rect":{},"z":3})"),
       "item 2: `WindowInfo` requires `id`, and the value has only `kind`, `rect`, `z`"},
      {"window.list", windows("7"), "item 2: expected an object matching `WindowInfo`, got a number"},
      {"window.list", R"({"windows":{}})", "expected an array of `WindowInfo`, got an object"},
      {"window.list", R"({"windows":null})", "expected an array of `WindowInfo`, got null"},
      {"window.list", R"({"window":[]})", bootstrap},
      {"window.list", "[]", bootstrap},
      // Entries of one wire: checked when they agree, unchecked when they differ.
      {"seat.lease", R"({"token":"t"})", std::nullopt},
      {"seat.lease", R"({"id":"l"})", "`Lease` requires `token`, and the value has only `id`"},
      {"browser.comment", "5", std::nullopt},
      {"mixed.shape", "5", std::nullopt},
      {"mixed.field", "5", std::nullopt},
      {"mixed.bare", "5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(fixture(), fixture_fields(), c.command, json(c.value)), c.problem) << c.command << " " << c.value;
  }
}

TEST(Enforce, PassesErrorsAndMatchingValuesAndReplacesAMismatch) {
  const Result<Value> error = std::unexpected(ApiError("not_found", "no window w9"));
  EXPECT_EQ(enforce(fixture(), fixture_fields(), "window.get", error), error);

  const Value window = json(kWindow);
  EXPECT_EQ(enforce(fixture(), fixture_fields(), "window.get", window), Result<Value>(window));

  EXPECT_EQ(enforce(fixture(), fixture_fields(), "window.get", json("{}")),
            Result<Value>(std::unexpected(ApiError(
                "contract",
                "window.get returned a value that does not match its declared type: `WindowInfo` requires `id`, "
                "`kind`, `rect`, `z`, and the value has no fields at all. This is a bug in the workbench, not in the "
                "caller — the declaration in surface is what callers are given."))));
}

// The shared pieces are joined with "\n": an interface whose opening line ends one piece is
// only read when the next piece starts on a line of its own.
constexpr std::string_view kShared[] = {
    "/** Shared. */\ninterface Split {",
    "  a: string;\n}",
    "interface Tail {\n  b: string;\n}",
};
const CatalogueEntry kInstalledCatalogue[] = {
    plain("shared.split", "(): Promise<Split>"),
    plain("shared.tail", "(): Promise<Tail>"),
    plain("computer.point", "(): Promise<Point>"),
    plain("browser.tab", "(): Promise<BrowserTab>"),
};

TEST(Enforce, ProcessWideFormChecksAgainstTheInstalledSurface) {
  const std::string mismatch_message = " returned a value that does not match its declared type: ";
  const auto fails = [&](std::string_view command) {
    const Result<Value> r = enforce(command, json(R"({"other":1})"));
    return !r && r.error().code == "contract" && r.error().message.starts_with(std::string(command) + mismatch_message);
  };
  // Nothing installed yet: every result passes.
  EXPECT_FALSE(fails("shared.split"));

  static const Surface installed_surface{
      .shared_types = kShared,
      .compact = {CompactNamespace{"computer", "interface Point {\n  x: number;\n}", ""},
                  CompactNamespace{"browser", "interface BrowserTab {\n  id: number;\n}", ""}},
      .head = {},
      .catalogue = kInstalledCatalogue,
      .undeclared = {},
  };
  EXPECT_EQ(declared_types(installed_surface),
            "/** Shared. */\ninterface Split {\n  a: string;\n}\ninterface Tail {\n  b: string;\n}\n"
            "interface Point {\n  x: number;\n}\ninterface BrowserTab {\n  id: number;\n}");
  install(installed_surface);
  for (std::string_view command : {"shared.split", "shared.tail", "computer.point", "browser.tab"}) {
    EXPECT_TRUE(fails(command)) << command;
  }
  EXPECT_EQ(enforce("browser.tab", json(R"({"id":3})")), Result<Value>(json(R"({"id":3})")));
  EXPECT_EQ(enforce("not.declared", json("{}")), Result<Value>(json("{}")));

  // A surface installed later replaces it, required fields and all.
  static constexpr std::array<std::string_view, 1> kLater{"interface Split {\n  other: number;\n}\n"};
  static const Surface later{.shared_types = kLater, .compact = {}, .head = {}, .catalogue = kInstalledCatalogue,
                             .undeclared = {}};
  install(later);
  EXPECT_FALSE(fails("shared.split"));
  EXPECT_FALSE(fails("computer.point"));
}

}  // namespace
}  // namespace orvex_surface::contract
