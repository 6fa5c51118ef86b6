#include "desktop/shell/endpoint/command_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_desktop::command_api {
namespace {

namespace fs = std::filesystem;

// Runs `publications` in a child process of its own (the published document lives for the life
// of a process) with the settings file at `settings`; true when the child succeeded.
bool in_child(const fs::path& settings, const std::function<bool()>& publications) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("VAVOVEZ_ER_SETTINGS", settings.c_str(), 1);
    ::_exit(publications() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string pid_of_child_text(const std::string& document) {
  const auto at = document.find("\"pid\":");
  return at == std::string::npos ? "" : document.substr(at, document.find_first_of(",}", at) - at);
}

// The keys stand where they were first published; a later publication of the port replaces its
// values in place and keeps the remote entry; the file is private and carries the writer's pid,
// also in the remote entry.
TEST(CommandApi, PublishesInPlaceAndPrivately) {
  orvex_testing::TempDir dir;
  const fs::path profile = dir.path() / "profile";
  ASSERT_TRUE(in_child(profile / "settings.json", [] {
    return publish(17872, "tok-1") && publish_remote(17900, "rt") && publish(17873, "tok-2");
  }));
  const std::string written = orvex_testing::read_file(profile / "command-api.json");
  const std::string pid = pid_of_child_text(written);
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(written, R"({"url":"ws://127.0.0.1:17873/?token=tok-2","port":17873,"token":"tok-2",)" + pid +
                         R"(,"remote":{"url":"ws://127.0.0.1:17900/?token=rt","port":17900,"token":"rt",)" + pid +
                         "}}");
  struct stat st {};
  ASSERT_EQ(::stat((profile / "command-api.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(in_child(profile / "settings.json", [] { return publish_remote(1, "r") && publish(2, "t"); }));
  const std::string other = orvex_testing::read_file(profile / "command-api.json");
  const std::string other_pid = pid_of_child_text(other);
  EXPECT_TRUE(other.starts_with(R"({"remote":{"url":"ws://127.0.0.1:1/?token=r","port":1,"token":"r",)" + other_pid +
                                R"(},"pid":)"))
      << other;
  EXPECT_TRUE(other.ends_with(R"(,"url":"ws://127.0.0.1:2/?token=t","port":2,"token":"t"})")) << other;
}

// A temporary of the file that a killed run left holds that run's token: the next write removes it.
TEST(CommandApi, WritingRemovesWhatAKilledRunLeft) {
  orvex_testing::TempDir dir;
  const fs::path left = dir.path() / "command-api.json.tmp-Q7x9Zk";
  orvex_testing::write_file(left, R"({"port":17872,"token":"old-run-token"})");
  ASSERT_TRUE(orvex_testing::age_file(left, std::chrono::hours(1)));
  ASSERT_TRUE(write_private(dir.path(), orvex_json::Value(orvex_json::Object{{"port", orvex_json::Value(1)}})));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(orvex_testing::read_file(dir.path() / "command-api.json"), R"({"port":1})");
}

TEST(CommandApi, ProfileFolderIsTheSettingsFolderOrTheCurrentOne) {
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_SETTINGS"};
  ::setenv("VAVOVEZ_ER_SETTINGS", "/some/where/settings.json", 1);
  EXPECT_EQ(profile_dir(), fs::path("/some/where"));
  ::setenv("VAVOVEZ_ER_SETTINGS", "settings.json", 1);
  EXPECT_EQ(profile_dir(), fs::path("."));
}

// A failed write leaves the previous file as it was.
TEST(CommandApi, FailedWriteKeepsThePreviousFile) {
  orvex_testing::TempDir dir;
  ASSERT_TRUE(write_private(dir.path(), orvex_json::Value(orvex_json::Object{{"port", orvex_json::Value(1)}})));
  EXPECT_EQ(orvex_testing::read_file(dir.path() / "command-api.json"), R"({"port":1})");
  const fs::path blocked = dir.path() / "file";
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(write_private(blocked / "sub", orvex_json::Value(orvex_json::Object())));
  ::chmod(dir.path().c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_FALSE(write_private(dir.path(), orvex_json::Value(orvex_json::Object{{"port", orvex_json::Value(2)}})));
    EXPECT_EQ(orvex_testing::read_file(dir.path() / "command-api.json"), R"({"port":1})");
  }
  ::chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace orvex_desktop::command_api

namespace orvex_desktop::command_api {
namespace {

TEST(CommandPort, ReadsOnlyAPlainUnsignedNumber) {
  struct Case {
    const char* text;
    std::uint16_t port;
  } cases[] = {
      {"8080", 8080},  {"+8080", 8080}, {"0", 0},          {"65535", 65535}, {"0008080", 8080},
      {"65536", 17872}, {"-1", 17872},  {" 8080", 17872},  {"8080 ", 17872}, {"", 17872},
      {"+", 17872},     {"-", 17872},   {"80a", 17872},    {"99999999999", 17872},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << c.text;

  orvex_testing::SavedEnv env{"VAVOVEZ_ER_PORT"};
  ::unsetenv("VAVOVEZ_ER_PORT");
  EXPECT_EQ(command_port(), kDefaultPort);
  ::setenv("VAVOVEZ_ER_PORT", "+9000", 1);
  EXPECT_EQ(command_port(), 9000);
}

// A given token is used as it stands; an empty one is refused (any client's empty token would
// match); otherwise each launch draws 32 letters and digits of its own.
TEST(CommandToken, GivenOrRandomNeverEmpty) {
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_TOKEN"};
  ::setenv("VAVOVEZ_ER_TOKEN", "given token", 1);
  EXPECT_EQ(command_token(), "given token");
  ::setenv("VAVOVEZ_ER_TOKEN", "", 1);
  const std::string instead = command_token();
  EXPECT_EQ(instead.size(), 32u);
  ::unsetenv("VAVOVEZ_ER_TOKEN");
  const std::string first = command_token();
  const std::string second = command_token();
  EXPECT_NE(first, second);
  for (const std::string& token : {instead, first, second}) {
    ASSERT_EQ(token.size(), 32u);
    for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0) << token;
  }
}

}  // namespace
}  // namespace orvex_desktop::command_api
