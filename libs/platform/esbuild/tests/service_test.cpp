// The pinned esbuild binary in service mode: transforms, errors, many callers at once, a service
// that goes away under its callers, and the environment the child is given.
#include "libs/platform/esbuild/service.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/esbuild/transform.h"
#include "libs/platform/process/executable.h"
#include "libs/testing/env.h"

namespace orvex_esbuild {
namespace {

const std::vector<std::string> kTypeScript = {"--loader=ts", "--target=es2022", "--log-level=silent"};

std::unique_ptr<Transformer> fresh_transformer() {
  return std::make_unique<Transformer>(program_path(), std::string(pinned_version()));
}

std::string declaration(int t, int i, const char* type) {
  return "export const v" + std::to_string(t) + type + " = " + std::to_string(i) + ";";
}

// The process ids of this process's children that run the esbuild binary.
std::vector<pid_t> esbuild_children() {
  std::vector<pid_t> found;
  const auto program = std::filesystem::canonical(program_path());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      const auto exe = orvex_process::executable_of(pid);
      if (exe && std::filesystem::path(*exe) == program) found.push_back(pid);
    }
  }
  return found;
}

TEST(EsbuildService, ProgramPathIsTheBuildsCopyUnlessTheEnvironmentNamesOne) {
  const orvex_testing::SavedEnv saved({"ORVEX_ESBUILD"});
  ::unsetenv("ORVEX_ESBUILD");
  const std::filesystem::path built = program_path();
  EXPECT_EQ(built.filename(), "esbuild");
  EXPECT_TRUE(std::filesystem::is_regular_file(built)) << built;
  ::setenv("ORVEX_ESBUILD", "", 1);
  EXPECT_EQ(program_path(), built);
  ::setenv("ORVEX_ESBUILD", "/opt/orvex/esbuild", 1);
  EXPECT_EQ(program_path(), "/opt/orvex/esbuild");
}

TEST(EsbuildService, TransformsAndReportsWhereASyntaxErrorIs) {
  auto transformer = fresh_transformer();
  EXPECT_EQ(transformer->transform("const a: number = 1 as number;\nenum E { A }\n", kTypeScript),
            "const a = 1;\nvar E = /* @__PURE__ */ ((E2) => {\n  E2[E2[\"A\"] = 0] = \"A\";\n  return E2;\n})(E || {});\n");
  EXPECT_EQ(transformer->transform("const \xc3\xbc = '\xe2\x9c\x93';", {"--loader=js", "--log-level=silent"}),
            "const \\u00FC = \"\\u2713\";\n");
  EXPECT_EQ(transformer->transform("const \xc3\xbc = '\xe2\x9c\x93';", {"--loader=js", "--charset=utf8"}),
            "const \xc3\xbc = \"\xe2\x9c\x93\";\n");

  const auto broken = transformer->transform("let a = 1;\nlet b = ;", kTypeScript);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::syntax);
  EXPECT_EQ(broken.error().message, "Unexpected \";\"");
  EXPECT_EQ(broken.error().line, 2U);
  EXPECT_EQ(broken.error().column, 8U);

  // A flag esbuild does not know fails the one call, with no place.
  const auto refused = transformer->transform("1", {"--no-such-flag"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::failed);
  EXPECT_NE(refused.error().message.find("no-such-flag"), std::string::npos) << refused.error().message;
  EXPECT_EQ(transformer->transform("1", kTypeScript), "1;\n");
}

TEST(EsbuildService, ManyCallersAtOnceEachGetTheirOwnAnswer) {
  auto transformer = fresh_transformer();
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto js = transformer->transform(declaration(t, i, ": number"), kTypeScript);
        answers[t].push_back(js.value_or(js.error().message));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(answers[t][i], declaration(t, i, "") + "\n");
  }
}

TEST(EsbuildService, AServiceThatIsNotThePinnedOneIsRefused) {
  struct Case {
    std::filesystem::path program;
    std::string version;
    std::string error_part;
  };
  const Case cases[] = {
      // esbuild itself refuses to serve another version, and says so on its standard error.
      {program_path(), "0.0.1", "the service did not say its version (is it esbuild 0.0.1?)"},
      {"/bin/true", std::string(pinned_version()), "the service did not say its version"},
      {"/nonexistent-orvex/esbuild", std::string(pinned_version()), "cannot start /nonexistent-orvex/esbuild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string());
    const auto started = Service::start(c.program, c.version);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find(c.error_part), std::string::npos) << started.error();
    Transformer transformer(c.program, c.version);
    const auto out = transformer.transform("1", kTypeScript);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ErrorKind::unavailable);
  }
  EXPECT_TRUE(esbuild_children().empty());
}

// A service killed between calls is started again by the next one; a request waiting while it
// dies fails with the service's end.
TEST(EsbuildService, AStoppedServiceIsReplacedByTheNextCall) {
  auto transformer = fresh_transformer();
  ASSERT_EQ(transformer->transform("1", kTypeScript), "1;\n");
  const auto first = esbuild_children();
  ASSERT_EQ(first.size(), 1U);
  ASSERT_EQ(::kill(first[0], SIGKILL), 0);
  EXPECT_EQ(transformer->transform("2", kTypeScript), "2;\n");
  const auto second = esbuild_children();
  ASSERT_EQ(second.size(), 1U);
  EXPECT_NE(second[0], first[0]);
  transformer.reset();
  EXPECT_TRUE(esbuild_children().empty());

  auto service = Service::start(program_path(), std::string(pinned_version()));
  ASSERT_TRUE(service) << service.error();
  ASSERT_EQ(::kill((*service)->pid(), SIGSTOP), 0);  // it takes the request and never answers
  std::thread killer([pid = (*service)->pid()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, SIGKILL);
  });
  const auto answer = (*service)->request(packet::Object{{"command", "transform"}});
  killer.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the esbuild service stopped");
  EXPECT_FALSE((*service)->running());
  EXPECT_EQ((*service)->request(packet::Object{}).error(), "the esbuild service stopped");
}

// The child gets the few variables a program needs to run (the search path, the home and
// temporary folders, the locale) and nothing else of this process's environment: not the command
// port's token, not a provider's key, not another program's settings.
TEST(EsbuildService, TheChildGetsACleanEnvironment) {
  struct Case {
    const char* name;
    const char* value;
    bool passed;
  };
  const Case cases[] = {
      {"PATH", "/usr/bin:/bin", true},
      {"HOME", "/home/orvex-esbuild-test", true},
      {"TMPDIR", "/tmp/orvex-esbuild-test", true},
      {"LANG", "en_GB.UTF-8", true},
      {"LC_ALL", "C.UTF-8", true},
      {"LC_MESSAGES", "C", true},
      {"VAVOVEZ_ER_TOKEN", "port-token-1234", false},
      {"OPENAI_API_KEY", "sk-openai-5678", false},
      {"ANTHROPIC_API_KEY", "sk-ant-9012", false},
      {"ESBUILD_BINARY_PATH", "/nowhere/esbuild", false},
      // Names that only begin like a passed one are not passed.
      {"PATHEXT", ".EXE", false},
      {"HOMEBREW_TOKEN", "brew-3456", false},
      {"XLC_ALL", "C", false},
  };
  orvex_testing::SetEnv::Values values;
  for (const Case& c : cases) values.emplace_back(c.name, c.value);
  const orvex_testing::SetEnv set(std::move(values));

  auto service = Service::start(program_path(), std::string(pinned_version()));
  ASSERT_TRUE(service) << service.error();
  std::ifstream file("/proc/" + std::to_string((*service)->pid()) + "/environ", std::ios::binary);
  std::map<std::string, std::string> seen;
  for (std::string entry; std::getline(file, entry, '\0');) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) seen.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  ASSERT_FALSE(seen.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.passed) {
      EXPECT_EQ(seen[c.name], c.value);
    } else {
      EXPECT_FALSE(seen.contains(c.name));
    }
  }
  for (const auto& [name, value] : seen) {
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "TMPDIR" || name == "LANG" || name.starts_with("LC_"))
        << name;
  }
}

}  // namespace
}  // namespace orvex_esbuild
