#include "desktop/shell/endpoint/command_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_desktop::command_api {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
// values in place and keeps the remote entry; the file is private and carries the writer's pid.
TEST(CommandApi, PublishesInPlaceAndPrivately) {
  orvex_testing::TempDir dir;
  const fs::path profile = dir.path() / "profile";
  ASSERT_TRUE(in_child(profile / "settings.json", [] {
    return publish(17872, "tok-1") && publish_remote(17900, "rt") && publish(17873, "tok-2");
  }));
  const std::string written = read_all(profile / "command-api.json");
  const std::string pid = pid_of_child_text(written);
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(written, R"({"url":"ws://127.0.0.1:17873/?token=tok-2","port":17873,"token":"tok-2",)" + pid +
                         R"(,"remote":{"url":"ws://127.0.0.1:17900/?token=rt","port":17900,"token":"rt"}})");
  struct stat st {};
  ASSERT_EQ(::stat((profile / "command-api.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(in_child(profile / "settings.json", [] { return publish_remote(1, "r") && publish(2, "t"); }));
  const std::string other = read_all(profile / "command-api.json");
  EXPECT_TRUE(other.starts_with(R"({"remote":{"url":"ws://127.0.0.1:1/?token=r","port":1,"token":"r"},"pid":)")) << other;
  EXPECT_TRUE(other.ends_with(R"(,"url":"ws://127.0.0.1:2/?token=t","port":2,"token":"t"})")) << other;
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
  EXPECT_EQ(read_all(dir.path() / "command-api.json"), R"({"port":1})");
  const fs::path blocked = dir.path() / "file";
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(write_private(blocked / "sub", orvex_json::Value(orvex_json::Object())));
  ::chmod(dir.path().c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_FALSE(write_private(dir.path(), orvex_json::Value(orvex_json::Object{{"port", orvex_json::Value(2)}})));
    EXPECT_EQ(read_all(dir.path() / "command-api.json"), R"({"port":1})");
  }
  ::chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace orvex_desktop::command_api
