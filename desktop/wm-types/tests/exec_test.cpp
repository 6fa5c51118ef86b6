#include "desktop/wm-types/exec.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orvex_wm_types::manifest {
namespace {

using exec::Any;
using exec::ExecPattern;
using exec::Literal;
using Argv = std::vector<std::string>;

TEST(ExecPattern, ParsesTokensAndKind) {
  auto p = ExecPattern::parse("git -C * log");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->tokens, (std::vector<exec::Token>{Literal{"git"}, Literal{"-C"}, Any{}, Literal{"log"}}));
  EXPECT_FALSE(p->exact);

  p = ExecPattern::parse(" tee\t*\u00A0$ ");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->tokens, (std::vector<exec::Token>{Literal{"tee"}, Any{}}));
  EXPECT_TRUE(p->exact);
}

TEST(ExecPattern, Describe) {
  struct Case {
    const char* entry;
    const char* shown;
  } cases[] = {
      {"git", "git …"},
      {"git -C * log", "git -C <arg> log …"},
      {"git -C * $", "git -C <arg>"},
      {"tee * $", "tee <arg>"},
      {"git -C $", "git -C"},  // an exact entry may end in an option
      {"  git   status  ", "git status …"},
      {"echo $HOME", "echo $HOME …"},
  };
  for (const Case& c : cases) {
    auto p = ExecPattern::parse(c.entry);
    ASSERT_TRUE(p) << c.entry << ": " << p.error();
    EXPECT_EQ(p->describe(), c.shown) << c.entry;
  }
}

TEST(ExecPattern, Refusals) {
  const std::string no_program = "names no program";
  const std::string dollar = "may use \"$\" only as its last word";
  const std::string ends_any =
      "ends in \"*\", so it would permit any arguments after that one: name the word that follows "
      "(\"git -C * log\"), or end the entry with \"$\"";
  auto ends_option = [](const std::string& word) {
    return "ends in the option \"" + word +
           "\", which may take a value, so it would permit any arguments after it: add \"*\" for its value and the "
           "word that follows (\"git -C * log\"), or end the entry with \"$\"";
  };
  auto contains = [](const std::string& word) {
    return "contains \"" + word + "\": \"*\" stands for a whole argument on its own, never part of one";
  };
  struct Case {
    const char* entry;
    std::string reason;
  } cases[] = {
      {"", no_program},
      {"$", no_program},
      {"   ", no_program},
      {"git $ $", dollar},  // only the last "$" is dropped
      {"git $ log", dollar},
      {"*", "must start with a program name, not \"*\""},
      {"-v", "must start with a program name, not \"-v\""},
      {"- x", "must start with a program name, not \"-\""},
      {"$ git", "must start with a program name, not \"$\""},
      {"--help git $", "must start with a program name, not \"--help\""},
      {"git --format=*", contains("--format=*")},
      {"git ** $", contains("**")},
      {"git -C* -v", contains("-C*")},  // words are examined before the last one is
      {"git -C", ends_option("-C")},
      {"git -", ends_option("-")},
      {"git -C *", ends_any},
  };
  for (const Case& c : cases) {
    auto p = ExecPattern::parse(c.entry);
    ASSERT_FALSE(p) << c.entry;
    EXPECT_EQ(p.error(), error::ApiError("invalid_args",
                                         "permissions.exec entry \"" + std::string(c.entry) + "\" " + c.reason));
  }
  // The entry is shown as written, untrimmed and with its quotes escaped.
  auto p = ExecPattern::parse(" say \"hi\" -n\t");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "permissions.exec entry \" say \\\"hi\\\" -n\\t\" " + ends_option("-n"));
}

TEST(ExecPattern, Allowed) {
  const std::vector<std::string> git_log = {"git -C * log"};
  struct Case {
    std::vector<std::string> patterns;
    Argv argv;
    bool allowed;
  } cases[] = {
      {{"git"}, {"git"}, true},
      {{"git"}, {"git", "push", "--force"}, true},
      {{"git"}, {"Git"}, false},
      {{"git"}, {}, false},
      {git_log, {"git", "-C", "/repo", "log", "--oneline"}, true},
      {git_log, {"git", "-C", "", "log"}, true},  // "*" matches the empty word
      {git_log, {"git", "-C", "/repo", "push"}, false},
      {git_log, {"git", "-C", "--help", "log"}, false},  // nor a word starting with "-"
      {git_log, {"git", "-C", "-", "log"}, false},
      {git_log, {"git", "-C", "/repo"}, false},
      {{"tee * $"}, {"tee", "a.txt"}, true},
      {{"tee * $"}, {"tee", "a.txt", "b.txt"}, false},
      {{"tee * $"}, {"tee"}, false},
      {{}, {"git"}, false},
      // A bad entry is skipped, not fatal, and the first good match wins.
      {{"git -C", "git status"}, {"git", "status", "-s"}, true},
      {{"git -C"}, {"git", "-C", "x"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exec::allowed(c.patterns, c.argv), c.allowed) << testing::PrintToString(c.patterns) << " "
                                                            << testing::PrintToString(c.argv);
}

TEST(ExecPattern, OpenPositions) {
  using Positions = std::vector<std::vector<std::size_t>>;
  struct Case {
    std::vector<std::string> patterns;
    Argv argv;
    Positions positions;
  } cases[] = {
      {{"git -C * log"}, {"git", "-C", "r", "log", "-n", "3"}, {{2, 4, 5}}},
      {{"tee * $"}, {"tee", "f"}, {{1}}},
      {{"git status"}, {"git", "status"}, {{}}},  // matches with nothing open
      {{"git -C * log"}, {"git", "-C", "r", "push"}, {}},
      // One list per matching entry, in list order; entries that do not parse give none.
      {{"tee * $", "git -C", "cat", "tee f", "tee * * $"}, {"tee", "f"}, {{1}, {}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exec::open_positions(c.patterns, c.argv), c.positions) << testing::PrintToString(c.patterns);
}

TEST(ConsentExec, Line) {
  struct Case {
    std::vector<std::string> patterns;
    const char* line;
  } cases[] = {
      {{"git -C * log", "tee * $"},
       "Run git -C <arg> log …, tee <arg>, and nothing else (<arg> is any one argument; … is any further arguments)"},
      {{"git -C"}, "Run git -C, and nothing else"},
      {{" git  -C \n"}, "Run git  -C, and nothing else"},  // shown trimmed, inner blanks kept
      {{"ls $"}, "Run ls, and nothing else"},
      {{"tee * $"}, "Run tee <arg>, and nothing else (<arg> is any one argument)"},
      {{"git", "git -C *"}, "Run git …, git -C *, and nothing else (… is any further arguments)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exec::consent_line(c.patterns), c.line);
    EXPECT_EQ(consent::exec_line(c.patterns), c.line);
  }
}

TEST(ConsentLines, Texts) {
  EXPECT_EQ(consent::http_line({"api.example.test", "Cdn.example.test"}), "Reach api.example.test, Cdn.example.test");
  EXPECT_EQ(consent::http_line({}), "Reach ");
  EXPECT_EQ(consent::apps_line({"notes", "mail"}), "Use notes, mail");
  EXPECT_EQ(consent::ai_line({" chat", "image\n", "embeddings"}),
            "Use AI for chat, image, embeddings with the providers set up in Settings ▸ AI, on your keys");
  EXPECT_EQ(consent::oauth_line("spotify"), "Sign in to spotify on your behalf");
  EXPECT_EQ(consent::secret_line("github"), "Store a github credential");
}

TEST(ConsentMediaSurface, LineAndKeyUseNormalisedLists) {
  media_surface::MediaSurfaceSpec spec;
  spec.start_url = "https://play.example-stream.test/";
  spec.script = "player.js";
  spec.hosts = {"Example-Stream.TEST", " cdn.example.test ", "example-stream.test"};
  EXPECT_EQ(consent::media_surface_line(spec),
            "Run a hidden media player that plays protected audio and video and reaches only cdn.example.test, "
            "example-stream.test");
  EXPECT_EQ(consent::media_surface_key(spec), "mediaSurface:cdn.example.test,example-stream.test;oauth:");

  spec.oauth = {"stream", " Acme ", "stream"};
  EXPECT_EQ(consent::media_surface_line(spec),
            "Run a hidden media player that plays protected audio and video and reaches only cdn.example.test, "
            "example-stream.test, using your Acme, stream sign-in");
  const std::string key = consent::media_surface_key(spec);
  EXPECT_EQ(key, "mediaSurface:cdn.example.test,example-stream.test;oauth:Acme,stream");

  // Reordering, repeating or recasing hosts keeps the key; another host changes it.
  media_surface::MediaSurfaceSpec same = spec;
  same.hosts = {"example-stream.test", "CDN.example.test"};
  same.oauth = {"Acme", "stream"};
  EXPECT_EQ(consent::media_surface_key(same), key);
  same.hosts.push_back("other.test");
  EXPECT_NE(consent::media_surface_key(same), key);
}

}  // namespace
}  // namespace orvex_wm_types::manifest
