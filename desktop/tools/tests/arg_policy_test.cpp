#include "desktop/tools/arg_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/testing/files.h"

namespace orvex_tools::arg_policy {
namespace {

namespace fs = std::filesystem;
using registry::WildcardPolicy;

constexpr std::string_view kPrefix =
    "vidcut takes only paths inside the workspace or the package's folder for the arguments its exec entry leaves "
    "open, and ";

// A workspace and a package folder side by side with places that are not theirs: a folder
// outside both, a sibling whose name begins like the workspace's, a link from the workspace to
// the outside folder and a link from it to nowhere.
class Trees : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"ws/sub", "pkg", "outside", "ws2"}) fs::create_directories(at(folder));
    orvex_testing::write_file(at("ws/sub/clip.wav"), "wav");
    orvex_testing::write_file(at("ws2/file.wav"), "wav");
    orvex_testing::write_file(at("outside/secret.wav"), "wav");
    fs::create_directory_symlink(at("outside"), at("ws/link"));
    fs::create_symlink(at("nowhere"), at("ws/dangling"));
  }

  fs::path at(std::string_view relative) const { return temp_.path() / relative; }
  std::vector<fs::path> permitted() const { return {at("ws"), at("pkg")}; }

  // The refusal of one open argument, taken from `working` among the permitted folders.
  std::optional<ApiError> judge_one(const std::string& argument, const fs::path& working) const {
    return check("vidcut", WildcardPolicy::WorkspacePaths, {argument}, {{0}}, working, permitted());
  }

 private:
  orvex_testing::TempDir temp_{"orvex-arg-policy"};
};

struct ArgumentCase {
  std::string name;
  std::string argument;  // "@" at the start stands for the test's folder
  std::string working;   // relative to the test's folder
  std::string reason;    // empty: the argument passes
};

TEST_F(Trees, EachOpenArgumentIsAPathInsideAPermittedFolder) {
  const std::vector<ArgumentCase> cases = {
      {"a file not written yet in an existing sub-folder", "sub/new.wav", "ws", ""},
      {"the same given absolute", "@/ws/sub/new.wav", "pkg", ""},
      {"an existing file", "sub/clip.wav", "ws", ""},
      {"a file under folders not made yet", "later/deeper/out.wav", "ws", ""},
      {"the workspace itself", "@/ws", "outside", ""},
      {"up from the package folder into the workspace", "../ws/sub/new.wav", "pkg", ""},
      {"a web URL", "https://example.org/a.mp3", "ws", "is a URL"},
      {"a stream URL in the middle of a name", "sub/x://y", "ws", "is a URL"},
      {"mailto:", "mailto:someone@example.org", "ws", "is a URL"},
      {"data:", "data:text/plain,hello", "ws", "is a URL"},
      {"a name with a line number has the shape of a scheme", "notes.md:12", "ws", "is a URL"},
      {"a one-letter drive-like name", "C:x", "ws", ""},
      {"a one-letter scheme", "a:b", "ws", ""},
      {"a colon after a slash", "sub/take:2.wav", "ws", ""},
      {"a colon after a character no scheme has", "take_1:2.wav", "ws", ""},
      {"a scheme-like name starting with a digit", "1take:2.wav", "ws", ""},
      {"up and out of the package folder", "../outside", "pkg", "is outside them"},
      {"a file not written yet up and out", "../outside/new.wav", "pkg", "is outside them"},
      {"a relative name from a folder that is not permitted", "new.wav", "outside", "is outside them"},
      {"a link in the workspace to the outside", "link/secret.wav", "ws", "is outside them"},
      {"the link itself", "link", "ws", "is outside them"},
      {"a file not written yet through the link", "link/new.wav", "ws", "is outside them"},
      {"a sibling whose name begins like the workspace's", "@/ws2/file.wav", "ws", "is outside them"},
      {"a missing sibling of the same kind", "@/ws2-later/file.wav", "ws", "is outside them"},
      {"a missing folder then ..", "later/..", "ws", "does not resolve to a folder that exists"},
      // Taken by its letters, this would stay under the workspace; taken on disk it lands outside.
      {"climbing out through a folder not made yet", "later/../../outside/new.wav", "ws",
       "does not resolve to a folder that exists"},
      // Whatever is written there lands where the link points.
      {"a link to nowhere", "dangling", "ws", "does not resolve to a folder that exists"},
      {"below a link to nowhere", "dangling/new.wav", "ws", "does not resolve to a folder that exists"},
      {"a NUL byte in the name", std::string("sub/a\0b.wav", 11), "ws", "does not resolve to a folder that exists"},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string argument = c.argument.starts_with('@') ? at("").string() + c.argument.substr(2) : c.argument;
    const auto refused = judge_one(argument, at(c.working));
    if (c.reason.empty()) {
      EXPECT_EQ(refused, std::nullopt);
      continue;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, "exec_arg_policy");
    EXPECT_TRUE(refused->message.starts_with(kPrefix)) << refused->message;
    EXPECT_TRUE(refused->message.ends_with(" " + c.reason)) << refused->message;
  }
}

TEST_F(Trees, TheRefusalQuotesTheArgumentWithEscapes) {
  const auto refused = judge_one("say \"hi\"\\n://x", at("ws"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message, std::string(kPrefix) + R"("say \"hi\"\\n://x" is a URL)");
}

TEST_F(Trees, PermittedFoldersAreTakenCanonicalAndDroppedWhenMissing) {
  fs::create_directory_symlink(at("ws"), at("ws-link"));
  // Given through a link, the workspace admits what lies in it by its real path.
  EXPECT_EQ(check("vidcut", WildcardPolicy::WorkspacePaths, {"sub/new.wav"}, {{0}}, at("ws"), {at("ws-link")}),
            std::nullopt);
  // A permitted folder that does not exist admits nothing, not even a place in it.
  const auto refused =
      check("vidcut", WildcardPolicy::WorkspacePaths, {at("gone/new.wav").string()}, {{0}}, at("ws"), {at("gone")});
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->message.ends_with(" is outside them")) << refused->message;
  // With no permitted folder left every path is outside.
  EXPECT_TRUE(check("vidcut", WildcardPolicy::WorkspacePaths, {"sub/new.wav"}, {{0}}, at("ws"), {}).has_value());
}

struct GroupCase {
  std::string name;
  WildcardPolicy policy;
  std::vector<std::vector<std::size_t>> open;
  std::optional<std::string> refused;  // the noted argument and reason; none: the command passes
};

TEST_F(Trees, OneMatchingEntryWhoseOpenArgumentsAllPassIsEnough) {
  // 0 passes, 1 is a URL, 2 is outside, 3 passes.
  const std::vector<std::string> arguments = {"sub/in.wav", "https://example.org/x", "../outside/y", "sub/out.wav"};
  const std::vector<GroupCase> cases = {
      {"no entry leaves anything open", WildcardPolicy::WorkspacePaths, {}, std::nullopt},
      {"every open argument passes", WildcardPolicy::WorkspacePaths, {{0, 3}}, std::nullopt},
      {"the first entry fails, the second leaves nothing open", WildcardPolicy::WorkspacePaths, {{1}, {}},
       std::nullopt},
      {"the first entry fails, the second passes", WildcardPolicy::WorkspacePaths, {{0, 1}, {0, 3}}, std::nullopt},
      {"indices beyond the arguments are not judged", WildcardPolicy::WorkspacePaths, {{0, 4, 9}}, std::nullopt},
      {"an entry with only indices beyond the arguments", WildcardPolicy::WorkspacePaths, {{2}, {7}}, std::nullopt},
      {"a policy of any judges nothing", WildcardPolicy::Any, {{1, 2}}, std::nullopt},
      {"one entry, one failing argument", WildcardPolicy::WorkspacePaths, {{0, 2}},
       R"("../outside/y" is outside them)"},
      {"the first failure ends the entry", WildcardPolicy::WorkspacePaths, {{2, 1}},
       R"("../outside/y" is outside them)"},
      {"the entry's own order, not the arguments'", WildcardPolicy::WorkspacePaths, {{3, 2, 1}},
       R"("../outside/y" is outside them)"},
      {"the first failing entry is named", WildcardPolicy::WorkspacePaths, {{1}, {2}},
       R"("https://example.org/x" is a URL)"},
      {"a later entry's earlier argument is not named", WildcardPolicy::WorkspacePaths, {{0, 2}, {1}},
       R"("../outside/y" is outside them)"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = check("vidcut", c.policy, arguments, c.open, at("ws"), permitted());
    if (!c.refused) {
      EXPECT_EQ(refused, std::nullopt);
      continue;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, "exec_arg_policy");
    EXPECT_EQ(refused->message, std::string(kPrefix) + *c.refused);
  }
}

// One valid tool of the registry document, with one version for this machine placing each program.
struct ToolSpec {
  std::string id;
  std::vector<std::string> programs;
  std::string wildcards;  // empty: no "argPolicy"
};

std::string tool_member(const ToolSpec& tool) {
  std::string programs;
  std::string files;
  for (const std::string& program : tool.programs) {
    if (!programs.empty()) {
      programs += ", ";
      files += ", ";
    }
    programs += "\"" + program + "\"";
    files += "\"" + program + "\": {\"path\": \"bin/" + program + "\"}";
  }
  const std::string policy =
      tool.wildcards.empty() ? "" : ", \"argPolicy\": {\"wildcards\": \"" + tool.wildcards + "\"}";
  return "\"" + tool.id + "\": {\"name\": \"" + tool.id + "\", \"summary\": \"A tool.\", \"homepage\": " +
         "\"https://example.org/" + tool.id + "\", \"tier\": 1, \"programs\": [" + programs + "]" + policy +
         ", \"versions\": {\"1.0.0\": {\"licence\": {\"spdx\": \"MIT\", \"text\": \"https://example.org/licence\"}, "
         "\"source\": {\"url\": \"https://example.org/source\"}, \"builder\": \"the maintainers\", \"artifacts\": "
         "{\"" + std::string(registry::this_arch()) + "\": {\"url\": \"https://example.org/" + tool.id +
         "/1.0.0.tar.gz\", \"sha256\": \"" + std::string(64, 'a') + "\", \"size\": 10, \"format\": \"tar.gz\", "
         "\"files\": {" + files + "}}}}}}";
}

registry::Index index_of(const std::vector<ToolSpec>& tools) {
  std::string members;
  for (const ToolSpec& tool : tools) members += (members.empty() ? "" : ", ") + tool_member(tool);
  auto parsed = registry::Index::parse(
      R"({"schema": 1, "serial": 1, "generated": "2026-10-16T00:00:00Z", "expires": "2027-04-16T00:00:00Z", )"
      R"("tools": {)" + members + "}}");
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  return parsed ? std::move(*parsed) : registry::Index{};
}

struct PolicyCase {
  std::string name;
  std::map<std::string, std::string> declared;
  std::string program;
  std::optional<std::pair<std::string, WildcardPolicy>> policy;
};

TEST(ArgPolicyFor, TheFirstDeclaredToolProvidingTheProgramWithAPolicyGivesIt) {
  const registry::Index index = index_of({
      {"a-mixer", {"mix"}, "any"},
      {"audio-kit", {"mix", "probe"}, ""},
      {"pdfcut", {"conv"}, "workspace-paths"},
      {"media-kit", {"mix", "cut"}, "workspace-paths"},
      {"shell-kit", {"run"}, "any"},
      {"transcode", {"tc"}, "workspace-paths"},
  });
  ASSERT_EQ(index.tools.size(), 6U);
  using enum WildcardPolicy;
  const std::vector<PolicyCase> cases = {
      {"the program is the tool's id", {{"pdfcut", "^1"}}, "pdfcut", std::pair{"pdfcut", WorkspacePaths}},
      {"the program is one of the tool's programs", {{"media-kit", "*"}}, "cut",
       std::pair{"media-kit", WorkspacePaths}},
      {"a policy of any", {{"shell-kit", "*"}}, "run", std::pair{"shell-kit", Any}},
      {"a program of a tool that is not declared", {{"pdfcut", "*"}}, "tc", std::nullopt},
      {"a program no tool provides", {{"pdfcut", "*"}, {"media-kit", "*"}}, "ffmpeg", std::nullopt},
      {"a providing tool without a policy is passed over", {{"audio-kit", "*"}, {"media-kit", "*"}}, "mix",
       std::pair{"media-kit", WorkspacePaths}},
      {"a providing tool without a policy alone", {{"audio-kit", "*"}}, "mix", std::nullopt},
      {"the first providing tool in id order", {{"media-kit", "*"}, {"a-mixer", "*"}}, "mix",
       std::pair{"a-mixer", Any}},
      {"declared ids the registry does not list are skipped", {{"aaa-gone", "*"}, {"media-kit", "*"}}, "aaa-gone",
       std::nullopt},
      {"a listed tool after an unlisted one", {{"aaa-gone", "*"}, {"media-kit", "*"}}, "cut",
       std::pair{"media-kit", WorkspacePaths}},
      {"nothing declared", {}, "cut", std::nullopt},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy_for(&index, c.declared, c.program), c.policy);
  }
  EXPECT_EQ(policy_for(nullptr, {{"media-kit", "*"}}, "cut"), std::nullopt);
}

}  // namespace
}  // namespace orvex_tools::arg_policy
