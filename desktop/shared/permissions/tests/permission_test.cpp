#include "desktop/shared/permissions/permission.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_desktop_permissions {
namespace {

PermissionRequest bare_request() {
  PermissionRequest r;
  r.id = "perm-1";
  r.requester = "notes";
  r.capability = "http";
  r.subject = "api.example.com";
  r.reason = "sync the notes";
  r.title = "Let Notes reach api.example.com?";
  return r;
}

TEST(PermissionRequestJson, MinimalAndFullForms) {
  const PermissionRequest bare = bare_request();
  const std::string minimal =
      R"({"id":"perm-1","requester":"notes","capability":"http","subject":"api.example.com",)"
      R"("reason":"sync the notes","title":"Let Notes reach api.example.com?","suggestedScopes":[]})";
  EXPECT_EQ(orvex_json::to_json(bare), minimal);
  EXPECT_EQ(orvex_json::to_value(bare), *orvex_json::read(minimal));

  PermissionRequest full = bare;
  full.excludes = "";
  full.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace,
                           PermissionScope::Persistent};
  full.window_id = "w-3";
  full.job_id = "job-9";
  full.origin = provenance::Origin::public_chat("twitch", "sam", std::nullopt)
                    .hop(provenance::HopKind::Task, "t-1")
                    .summary();
  const std::string full_json =
      R"({"id":"perm-1","requester":"notes","capability":"http","subject":"api.example.com",)"
      R"("reason":"sync the notes","title":"Let Notes reach api.example.com?","excludes":"",)"
      R"("suggestedScopes":["once","session","workspace","persistent"],"windowId":"w-3","jobId":"job-9",)"
      R"x("origin":{"badge":"Viewer @sam (Twitch)","kind":"viewer","trusted":false,"lineage":"task t-1"}})x";
  EXPECT_EQ(orvex_json::to_json(full), full_json);
  auto back = orvex_json::from_text<PermissionRequest>(full_json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
}

TEST(PermissionResolvedJson, ScopeLeftOutWhenAbsent) {
  struct Case {
    PermissionResolved value;
    std::string json;
  } cases[] = {
      {{"perm-1", false, std::nullopt}, R"({"id":"perm-1","granted":false})"},
      {{"perm-2", true, PermissionScope::Workspace}, R"({"id":"perm-2","granted":true,"scope":"workspace"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_json::to_json(c.value), c.json);
    auto back = orvex_json::from_text<PermissionResolved>(c.json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.value);
  }
}

TEST(GrantedCommandJson, WrittenAndReadBack) {
  const GrantedCommand g{"exec", "git status", "ops/coder"};
  const std::string json = R"({"capability":"exec","subject":"git status","requester":"ops/coder"})";
  EXPECT_EQ(orvex_json::to_json(g), json);
  auto back = orvex_json::from_text<GrantedCommand>(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, g);
}

// The list of grants in the settings document is read as a whole: one bad entry fails it.
TEST(GrantedCommandJson, ListWithOneBadEntryFails) {
  auto list = orvex_json::from_text<std::vector<GrantedCommand>>(
      R"([{"capability":"exec","subject":"ls","requester":"a"},{"capability":"exec","subject":"rm"}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().to_string(), "missing field `requester` at line 1 column 90");
}

// The display form of the failure to read the text as a T; none when it reads.
template <class T>
std::optional<std::string> read_error(std::string_view text) {
  auto r = orvex_json::from_text<T>(text);
  if (r) return std::nullopt;
  return r.error().to_string();
}

TEST(PermissionRecordsJson, Refusals) {
  const std::string scopes = "`once`, `session`, `workspace`, `persistent`";
  struct Case {
    std::string what;
    std::optional<std::string> (*read)(std::string_view);
    std::string text;
    std::string error;
  } cases[] = {
      {"scope word in another case",
       &read_error<PermissionScope>,
       R"("Once")", "unknown variant `Once`, expected one of " + scopes + " at line 1 column 6"},
      {"scope as a one-key object",
       &read_error<PermissionResolved>,
       R"({"id":"p","granted":true,"scope":{"once":null}})",
       "invalid type: map, expected a string at line 1 column 33"},
      {"unknown resolution scope",
       &read_error<PermissionResolved>,
       R"({"id":"p","granted":true,"scope":"forever"})",
       "unknown variant `forever`, expected one of " + scopes + " at line 1 column 42"},
      {"granted not a boolean",
       &read_error<PermissionResolved>,
       R"({"id":"p","granted":"yes"})", R"(invalid type: string "yes", expected a boolean at line 1 column 25)"},
      {"grant without requester",
       &read_error<GrantedCommand>,
       R"({"capability":"exec","subject":"ls"})", "missing field `requester` at line 1 column 36"},
      {"grant subject given twice",
       &read_error<GrantedCommand>,
       R"({"capability":"exec","subject":"ls","subject":"rm","requester":"a"})",
       "duplicate field `subject` at line 1 column 45"},
      {"request without title",
       &read_error<PermissionRequest>,
       R"({"id":"p","requester":"r","capability":"c","subject":"s","reason":"","suggestedScopes":[]})",
       "missing field `title` at line 1 column 90"},
      {"request scope list with an unknown word",
       &read_error<PermissionRequest>,
       R"({"id":"p","requester":"r","capability":"c","subject":"s","reason":"","title":"t",)"
       R"("suggestedScopes":["once","always"]})",
       "unknown variant `always`, expected one of " + scopes + " at line 1 column 115"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.text), c.error) << c.what;
  }
}

}  // namespace
}  // namespace orvex_desktop_permissions
