#include "desktop/wm-types/package_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/platform/json/read.h"

namespace orvex_wm_types {
namespace {

using error::ApiError;
using orvex_json::Value;

Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

std::optional<Value> declared(const char* text) {
  if (!text) return std::nullopt;
  return json(text);
}

const std::string kUnknownType =
    ", which strictArgs does not know; use string, number, boolean, object, array or any, with [] for a list and ? "
    "when it may be left out";

TEST(PackageArgsDeclared, WellFormedTypes) {
  for (const char* ok : {
           static_cast<const char*>(nullptr),
           "{}",
           R"({"a": "string", "b": "number[]", "c": "boolean?", "d": "object[]?", "e": "array", "f": "any[]"})",
           R"({"tags": " string[]? ", "n": "\u00A0number\t"})",
       }) {
    auto r = manifest::args::check_declared("add", declared(ok));
    EXPECT_TRUE(r) << (ok ? ok : "(none)") << ": " << r.error();
  }
}

TEST(PackageArgsDeclared, Refusals) {
  struct Case {
    const char* args;
    std::string message;
  } cases[] = {
      {"[]", "command \"add\": `args` must map field names to types"},
      {R"("string")", "command \"add\": `args` must map field names to types"},
      {"null", "command \"add\": `args` must map field names to types"},
      {R"({"t": "String"})", R"(command "add": field "t" has type "String")" + kUnknownType},
      {R"({"t": "string ?"})", R"(command "add": field "t" has type "string ?")" + kUnknownType},
      {R"({"t": "string?[]"})", R"(command "add": field "t" has type "string?[]")" + kUnknownType},
      {R"({"t": "[]"})", R"(command "add": field "t" has type "[]")" + kUnknownType},
      {R"({"t": "[]?"})", R"(command "add": field "t" has type "[]?")" + kUnknownType},
      {R"({"t": "?"})", R"(command "add": field "t" has type "?")" + kUnknownType},
      {R"({"t": "string??"})", R"(command "add": field "t" has type "string??")" + kUnknownType},
      {R"({"t": "string[][]"})", R"(command "add": field "t" has type "string[][]")" + kUnknownType},
      {R"({"t": ""})", R"(command "add": field "t" has type "")" + kUnknownType},
      {R"({"t": 5})", R"(command "add": field "t" has type 5)" + kUnknownType},
      {R"({"t": null})", R"(command "add": field "t" has type null)" + kUnknownType},
      {R"({"t": ["string"]})", R"(command "add": field "t" has type ["string"])" + kUnknownType},
      // Members are checked in the order written.
      {R"({"z": "string", "b\"": "text", "a": 1})", R"(command "add": field "b\"" has type "text")" + kUnknownType},
  };
  for (const Case& c : cases) {
    auto r = manifest::args::check_declared("add", declared(c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), ApiError("invalid_args", c.message));
  }
}

TEST(PackageArgs, KindTest) {
  const char* values[] = {"null", "true", "1.5", R"("s")", "[]", "{}"};
  struct Case {
    const char* base;
    const char* admits;  // which of the values above, by position
  } cases[] = {
      {"any", "111111"},   {"boolean", "010000"}, {"number", "001000"}, {"string", "000100"},
      {"array", "000010"}, {"object", "000001"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(manifest::args::is(c.base, json(values[i])), c.admits[i] == '1') << c.base << " " << values[i];
  }
}

TEST(PackageArgs, Signature) {
  struct Case {
    const char* args;
    const char* signature;
  } cases[] = {
      {nullptr, "{}"},
      {"{}", "{}"},
      {"[1]", "{}"},
      {R"({"title": "string", "tags": "string[]?"})", "{ title: string, tags?: string[] }"},
      {R"({"n": " number? ", "x": 5, "y": "String"})", "{ n?: number, x: any, y: String }"},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest::args::signature(declared(c.args)), c.signature);
}

// A package "notes" whose commands declare the argument shapes the cases below call.
manifest::AppManifest notes(bool strict = true) {
  manifest::AppManifest m;
  m.id = "notes";
  m.strict_args = strict;
  auto command = [&](const char* name, const char* args) { m.commands[name].args = declared(args); };
  command("add", R"({"title": "string", "tags": "string[]?"})");
  command("n", R"({"n": "number?"})");
  command("ids", R"({"ids": "string[]"})");
  command("none", nullptr);
  command("odd", R"("string")");
  command("shapes", R"({"o": "object", "a": "array", "v": "any", "l": "any[]?"})");
  command("loose", R"({"bad": "String", "five": 5, "c": "number"})");
  return m;
}

TEST(PackageArgs, CheckCalls) {
  struct Case {
    const char* command;
    const char* given;
    std::optional<std::string> message;  // none when the call is accepted
  } cases[] = {
      {"add", R"({"title": "t"})", std::nullopt},
      {"add", R"({"title": "t", "tags": ["a", "b"], "windowId": "w1", "tabId": 2, "workspaceId": null})", std::nullopt},
      {"add", R"({"title": 3})",
       "notes.add expected { title: string, tags?: string[] }, got { title: number } (`title` must be string)"},
      {"add", R"({"colour": "red", "title": "t", "size": 2})",
       "notes.add expected { title: string, tags?: string[] }, got { colour: string, title: string, size: number } "
       "(`colour`, `size` not declared)"},
      // Declared fields are judged before undeclared ones.
      {"add", R"({"colour": "red"})",
       "notes.add expected { title: string, tags?: string[] }, got { colour: string } (`title` is missing)"},
      {"add", R"({"title": "t", "tags": "a"})",
       "notes.add expected { title: string, tags?: string[] }, got { title: string, tags: string } "
       "(`tags` must be string[])"},
      {"add", "null", "notes.add expected { title: string, tags?: string[] }, got null (`title` is missing)"},
      {"add", R"(["a"])",
       R"(notes.add expected { title: string, tags?: string[] }, got ["a"] (pass one object of named fields))"},
      {"add", R"("t")",
       R"(notes.add expected { title: string, tags?: string[] }, got "t" (pass one object of named fields))"},
      {"n", "{}", std::nullopt},
      {"n", R"({"n": null})", std::nullopt},
      {"n", R"({"n": 2})", std::nullopt},
      {"n", R"({"n": "2"})", "notes.n expected { n?: number }, got { n: string } (`n` must be number)"},
      {"ids", R"({"ids": []})", std::nullopt},
      {"ids", R"({"ids": ["a"]})", std::nullopt},
      {"ids", R"({"ids": "a"})", "notes.ids expected { ids: string[] }, got { ids: string } (`ids` must be string[])"},
      {"ids", R"({"ids": [1]})", "notes.ids expected { ids: string[] }, got { ids: array } (`ids` must be string[])"},
      {"ids", R"({"ids": ["a", null]})",
       "notes.ids expected { ids: string[] }, got { ids: array } (`ids` must be string[])"},
      {"ids", R"({"ids": null})", "notes.ids expected { ids: string[] }, got { ids: null } (`ids` must be string[])"},
      {"ids", "{}", "notes.ids expected { ids: string[] }, got {  } (`ids` is missing)"},
      {"none", R"({"windowId": "w1"})", std::nullopt},
      {"none", "null", std::nullopt},
      {"none", R"({"x": 1})", "notes.none expected {}, got { x: number } (`x` not declared)"},
      {"odd", R"({"x": 1})", "notes.odd expected {}, got { x: number } (`x` not declared)"},
      {"unlisted", "{}", std::nullopt},
      {"unlisted", R"({"tabId": 1, "x": true})",
       "notes.unlisted expected {}, got { tabId: number, x: boolean } (`x` not declared)"},
      {"shapes", R"({"o": {}, "a": [1, "x"], "v": [null], "l": [null, 1]})", std::nullopt},
      {"shapes", R"({"o": [], "a": [], "v": 1})",
       "notes.shapes expected { o: object, a: array, v: any, l?: any[] }, got { o: array, a: array, v: number } "
       "(`o` must be object)"},
      {"shapes", R"({"o": {}, "a": [], "v": null})",
       "notes.shapes expected { o: object, a: array, v: any, l?: any[] }, got { o: object, a: array, v: null } "
       "(`v` must be any)"},
      {"shapes", R"({"o": {}, "a": [], "v": 0, "l": {}})",
       "notes.shapes expected { o: object, a: array, v: any, l?: any[] }, got { o: object, a: array, v: number, l: "
       "object } (`l` must be any[])"},
      // Members with unknown types are not checked, yet count as declared.
      {"loose", R"({"c": 1, "bad": [], "five": "x"})", std::nullopt},
      {"loose", R"({"bad": 1})",
       "notes.loose expected { bad: String, five: any, c: number }, got { bad: number } (`c` is missing)"},
  };
  const manifest::AppManifest m = notes();
  for (const Case& c : cases) {
    auto r = manifest::args::check(m, c.command, json(c.given));
    if (!c.message) {
      EXPECT_TRUE(r) << c.command << " " << c.given << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.command << " " << c.given;
    EXPECT_EQ(r.error(), ApiError("invalid_args", *c.message));
  }
}

TEST(PackageArgs, NotStrictAcceptsEverything) {
  const manifest::AppManifest m = notes(false);
  for (const char* given : {R"({"title": 3})", R"(["a"])", R"({"x": 1})"}) {
    EXPECT_TRUE(manifest::args::check(m, "add", json(given))) << given;
    EXPECT_TRUE(manifest::args::check(m, "none", json(given))) << given;
  }
}

TEST(PackageArgs, ShownIsCutAt160Characters) {
  const std::string prefix = "notes.none expected {}, got ";
  const std::string problem = " (pass one object of named fields)";
  const manifest::AppManifest m = notes();
  struct Case {
    std::string text;  // a JSON string of this text is passed
    std::string shown;
  } cases[] = {
      // 158 letters and the two quotes make 160 characters: shown whole.
      {std::string(158, 'a'), "\"" + std::string(158, 'a') + "\""},
      {std::string(159, 'a'), "\"" + std::string(159, 'a') + "…"},
  };
  for (const Case& c : cases) {
    auto r = manifest::args::check(m, "none", Value(c.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, prefix + c.shown + problem);
  }
  // Counted in characters, not bytes.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é";
  std::string cut = "\"";
  for (int i = 0; i < 159; ++i) cut += "é";
  auto r = manifest::args::check(m, "none", Value(accents));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, prefix + cut + "…" + problem);
}

TEST(PackageError, FromPackageCode) {
  struct Case {
    std::optional<std::string_view> command;
    std::string_view text;
    ApiError error;
  } cases[] = {
      {"sync", "\x01" "denied\x01no access", {"forbidden", "mail.sync was refused: no access"}},
      {"sync", "boom", {"app_error", "mail.sync threw: boom"}},
      {"sync", "\x01quota\x01" "full", {"app_error", "mail.sync threw: full"}},
      {"sync", "\x01not_found\x01no such folder", {"not_found", "mail.sync: no such folder"}},
      {"sync", "\x01" "forbidden\x01" "a\x01" "b", {"forbidden", "mail.sync was refused: a\x01" "b"}},
      {"sync", "\x01state_corrupt\x01", {"state_corrupt", "mail.sync: "}},
      {"sync", "\x01" "denied", {"app_error", "mail.sync threw: \x01" "denied"}},  // one 0x01 carries no code
      {"sync", "x\x01" "denied\x01y", {"app_error", "mail.sync threw: x\x01" "denied\x01y"}},
      {std::nullopt, "boom", {"app_error", "mail threw: boom"}},
      {std::nullopt, "\x01too_large\x01" "big", {"too_large", "mail: big"}},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest::args::package_error("mail", c.command, c.text), c.error) << c.text;
}

TEST(PackageError, CodesPassedOn) {
  for (const char* kept : {"not_found", "forbidden", "too_large", "invalid_args", "state_corrupt", "state_read_failed",
                           "state_unavailable", "state_write_failed", "state_durability_uncertain"})
    EXPECT_EQ(manifest::args::package_code(kept), kept);
  EXPECT_EQ(manifest::args::package_code("denied"), "forbidden");
  for (const char* other : {"", "app_error", "internal", "Forbidden", "not_found ", "timeout"})
    EXPECT_EQ(manifest::args::package_code(other), "app_error") << other;
}

TEST(PackagePath, Check) {
  using package_path::Root;
  using Outcome = std::expected<std::variant<Root, std::string>, std::string>;
  auto path = [](std::string p) -> Outcome { return std::variant<Root, std::string>(std::move(p)); };
  auto refused = [](std::string why) -> Outcome { return std::unexpected(std::move(why)); };
  const std::string chars = "; use only letters, digits, '.', '_', '-' and '/'";
  const std::string long_path = "a/" + std::string(199, 'b');  // 201 bytes
  struct Case {
    std::string given;
    Outcome outcome;
  } cases[] = {
      {"pkgs/notes", path("pkgs/notes")},
      {"./pkgs/notes/", path("pkgs/notes")},
      {" \tNotes_2/v1.0-x//\n", path("Notes_2/v1.0-x")},
      {"..a/b..", path("..a/b..")},
      {"", Root{}},
      {"./", Root{}},
      {".", Root{}},
      {"  ", Root{}},
      {"///", refused(R"(the package path "///" must be relative to the repository root)")},
      {"/", refused(R"(the package path "/" must be relative to the repository root)")},
      {" /pkgs", refused(R"(the package path " /pkgs" must be relative to the repository root)")},
      {"../x", refused(R"(the package path "../x" has a ".." segment; name the folder directly)")},
      {"a/./b", refused(R"(the package path "a/./b" has a "." segment; name the folder directly)")},
      {"././a", refused(R"(the package path "././a" has a "." segment; name the folder directly)")},
      {"a/b/..", refused(R"(the package path "a/b/.." has a ".." segment; name the folder directly)")},
      {"a//b", refused(R"(the package path "a//b" has an empty segment)")},
      {".//a", refused(R"(the package path ".//a" has an empty segment)")},
      {"a//..", refused(R"(the package path "a//.." has an empty segment)")},  // segments in order
      {"a b", refused(R"(the package path "a b" has ' ')" + chars)},
      {"a\\b", refused(R"(the package path "a\\b" has '\\')" + chars)},
      {"pkgs/é", refused(R"(the package path "pkgs/é" has 'é')" + chars)},
      {"../a b", refused(R"(the package path "../a b" has ' ')" + chars)},  // characters before segments
      {long_path, refused("the package path is 201 characters; at most 200 are allowed")},
      {"./" + std::string(200, 'b') + "/", path(std::string(200, 'b'))},  // 200 bytes once cleaned
  };
  for (const Case& c : cases) {
    const Outcome got = package_path::check(c.given);
    EXPECT_EQ(got, c.outcome) << '"' << c.given << '"'
                              << (got ? "" : " refused: " + got.error());
  }
}

}  // namespace
}  // namespace orvex_wm_types
