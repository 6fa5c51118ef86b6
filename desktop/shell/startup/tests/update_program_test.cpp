// Updates, shutdown and the factory reset on the real program, headless:
// - a plain command-port client may read the reset plan but not check for or install updates, nor
//   reset;
// - `system.shutdown` answers before the program ends its clean-up and exits 0;
// - a factory reset on the isolated test route removes what the plan listed, restarts, and the old
//   process writes nothing back;
// - a factory reset of a used profile leaves, after the new start, what a fresh start leaves;
// - an installed 1.0.0 (an install folder holding a copy of the program) installs a signed 1.1.0
//   served by nginx, the new program answers from the same folder, and the old tree and the
//   hand-over record are gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/shell/startup/tests/fake_provider.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/alive.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/minisign.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::read_file;
using orvex_testing::write_file;

std::string text_at(const Value& v, std::string_view key) {
  const Value* found = v.is_object() ? v.as_object().find(key) : nullptr;
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

// The pid and port the endpoint file names now.
std::optional<std::pair<std::uint64_t, std::uint16_t>> endpoint_of(const fs::path& profile) {
  auto document = orvex_json::read(read_file(profile / "command-api.json"));
  if (!document || !document->is_object()) return std::nullopt;
  const Value* pid = document->as_object().find("pid");
  const Value* port = document->as_object().find("port");
  if (pid == nullptr || port == nullptr || !pid->to_u64() || !port->to_u64()) return std::nullopt;
  return std::pair{*pid->to_u64(), static_cast<std::uint16_t>(*port->to_u64())};
}

// A process that is not this test's child: ended by pid once the test is done.
struct KillAtEnd {
  std::optional<pid_t> pid;
  ~KillAtEnd() {
    if (pid) ::kill(*pid, SIGKILL);
  }
};

// The program of the current endpoint file, once it is not `old`: its pid and port.
std::pair<std::uint64_t, std::uint16_t> successor_of(const orvex_testing::Launch& launch, KillAtEnd& kill) {
  std::optional<std::pair<std::uint64_t, std::uint16_t>> now;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    now = endpoint_of(launch.profile());
    return now && now->first != static_cast<std::uint64_t>(launch.pid());
  }, std::chrono::seconds(60)));
  if (!now) return {0, 0};
  kill.pid = static_cast<pid_t>(now->first);
  return *now;
}

orvex_testing::LaunchOptions on_test_route(const fs::path& home) {
  write_file(home / ".orvex-desktop" / "isolated-test-profile", "");
  return orvex_testing::LaunchOptions{.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"}}};
}

TEST(UpdateProgramTest, APlainClientMayReadTheResetPlanOnly) {
  orvex_testing::TempDir dir("orvex-update-callers");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home");
  const auto port = launch.port();
  ASSERT_TRUE(port);
  for (const char* name : {"system.checkForUpdates", "system.installUpdate", "system.factoryReset"}) {
    const Value answer = orvex_testing::command(*port, name, R"({"confirm":"reset"})");
    EXPECT_EQ(text_at(*answer.find("error"), "code"), "consent_is_the_persons") << name;
  }
  const Value plan = orvex_testing::command_result(*port, "system.resetPlan", "{}");
  EXPECT_EQ(text_at(plan.as_object().find("items")->as_array().front(), "label"), "Settings");
  EXPECT_EQ(text_at(plan, "token").size(), 16u);
  EXPECT_TRUE(fs::exists(launch.profile() / "settings.json"));

  const Value shutting = orvex_testing::command_result(*port, "system.shutdown", "{}");
  EXPECT_EQ(*shutting.find("shuttingDown"), Value(true));
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(launch.log().find("cleanup: done"), std::string::npos);
}

TEST(UpdateProgramTest, AFactoryResetRemovesThePlansItemsAndRestartsWithoutWritingThemBack) {
  orvex_testing::TempDir dir("orvex-update-reset");
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, on_test_route(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  write_file(launch.profile() / "chat.json", "[]");
  write_file(launch.profile() / "session.json", "{}");

  EXPECT_EQ(text_at(*orvex_testing::command(*port, "system.factoryReset", R"({"confirm":"Reset"})").find("error"), "code"),
            "invalid_args");
  EXPECT_EQ(text_at(*orvex_testing::command(*port, "system.factoryReset",
                                            R"({"confirm":"reset","plan":"0000000000000000"})").find("error"),
                    "code"),
            "plan_changed");
  EXPECT_TRUE(fs::exists(launch.profile() / "chat.json"));

  // The program still makes its folders as it settles after the start, which changes the plan: a
  // token that went stale meanwhile is refused, and the person looks again.
  Value done;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const std::string token = text_at(orvex_testing::command_result(*port, "system.resetPlan", "{}"), "token");
    const Value answer = orvex_testing::command(
        *port, "system.factoryReset", std::string(R"({"confirm":" reset ","plan":")") + token + R"("})");
    const Value* result = answer.is_object() ? answer.find("result") : nullptr;
    if (result != nullptr) done = *result;
    return result != nullptr;
  }));
  EXPECT_EQ(*done.find("restarting"), Value(true));
  std::vector<std::string> removed;
  for (const Value& label : done.find("removed")->as_array()) removed.push_back(label.as_string());
  EXPECT_NE(std::find(removed.begin(), removed.end(), "Conversation history"), removed.end());
  EXPECT_NE(std::find(removed.begin(), removed.end(), "Window arrangement"), removed.end());

  // The old process ends and a new one answers; nothing the old one held came back.
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  KillAtEnd successor;
  const auto now = successor_of(launch, successor);
  ASSERT_TRUE(successor.pid.has_value());
  EXPECT_EQ(*orvex_testing::command_result(now.second, "system.ping", "{}").find("pong"), Value(true));
  EXPECT_FALSE(fs::exists(launch.profile() / "chat.json"));
  EXPECT_FALSE(fs::exists(launch.profile() / "session.json"));
}

// What a profile holds, by relative path; the memory's own folder, named by a new id at every
// first start, stands as "<memory>".
std::set<std::string> shape(const fs::path& profile) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(profile, ec), end; !ec && at != end; at.increment(ec)) {
    std::string relative;
    bool memory = false;
    for (const fs::path& part : fs::relative(at->path(), profile)) {
      relative += relative.empty() ? "" : "/";
      relative += memory ? std::string("<memory>") : part.string();
      memory = part == "memories";
    }
    out.insert(relative);
  }
  return out;
}

// The files of the profile holding `text`.
std::vector<std::string> holding(const fs::path& profile, std::string_view text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(profile, ec), end; !ec && at != end; at.increment(ec)) {
    if (at->is_regular_file() && read_file(at->path()).find(text) != std::string::npos)
      out.push_back(fs::relative(at->path(), profile).string());
  }
  return out;
}

// A start that has opened the memory and the SourceBooks library.
void settled(std::uint16_t port, const fs::path& profile) {
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const Value books = orvex_testing::command(port, "sourcebook.books", "{}");
    return books.find("result") != nullptr &&
           fs::exists(profile / "memory_engine" / "coordination" / "session_writer" / "orvex-memory" /
                      "desktop.running.lock");
  }));
}

// A profile that was used (a conversation the memory keeps, a SourceBook of its own) and then
// reset holds, once the new start has settled and ended, nothing a fresh start does not hold.
TEST(UpdateProgramTest, AFactoryResetOfAUsedProfileLeavesWhatAFreshStartLeaves) {
  orvex_testing::TempDir dir("orvex-update-used-reset");
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  endpoint.chat("<say>Noted.</say><stop/>");
  const auto options = [](const fs::path& home) {
    orvex_testing::LaunchOptions o = on_test_route(home);
    // No embedding model is fetched from anywhere.
    o.env.emplace_back("ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9");
    return o;
  };

  std::set<std::string> fresh;
  {
    const fs::path home = dir.path() / "fresh";
    orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, options(home));
    const auto port = launch.port();
    ASSERT_TRUE(port);
    settled(static_cast<std::uint16_t>(*port), launch.profile());
    EXPECT_TRUE(launch.stop()) << launch.err();
    fresh = shape(launch.profile());
  }
  ASSERT_TRUE(fresh.contains("memory_engine/store/memories/<memory>/dag.jsonl"));

  const fs::path home = dir.path() / "used";
  ASSERT_EQ(orvex_desktop::testing::use_fake_provider(home / ".orvex-desktop", server), "");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home, options(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  const auto at = static_cast<std::uint16_t>(*port);
  settled(at, launch.profile());
  const Value said = orvex_testing::command(at, "chat.send", R"({"message":"my otter is called Pebblequist"})");
  ASSERT_TRUE(said.find("result") != nullptr) << orvex_json::to_string(said);
  orvex_testing::command_result(at, "sourcebook.create", R"({"name":"Otter notes"})");
  ASSERT_TRUE(orvex_testing::eventually([&] { return !holding(launch.profile(), "Pebblequist").empty(); }));
  const std::set<std::string> used = shape(launch.profile());
  ASSERT_FALSE(std::includes(fresh.begin(), fresh.end(), used.begin(), used.end()));  // the book's folder

  Value done;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const std::string token = text_at(orvex_testing::command_result(at, "system.resetPlan", "{}"), "token");
    const Value answer = orvex_testing::command(
        at, "system.factoryReset", std::string(R"({"confirm":"reset","plan":")") + token + R"("})");
    const Value* result = answer.is_object() ? answer.find("result") : nullptr;
    if (result != nullptr) done = *result;
    return result != nullptr;
  }));
  EXPECT_EQ(done.find("failed")->as_array().size(), 0u) << orvex_json::to_string(done);
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  KillAtEnd successor;
  const auto now = successor_of(launch, successor);
  ASSERT_TRUE(successor.pid.has_value());
  settled(now.second, launch.profile());
  EXPECT_EQ(*orvex_testing::command_result(now.second, "system.shutdown", "{}").find("shuttingDown"), Value(true));
  ASSERT_TRUE(orvex_testing::eventually([&] { return !orvex_process::alive(*successor.pid); }));
  successor.pid.reset();

  std::vector<std::string> extra;
  for (const std::string& path : shape(launch.profile())) {
    if (!fresh.contains(path)) extra.push_back(path);
  }
  EXPECT_EQ(extra, std::vector<std::string>{});
  EXPECT_EQ(holding(launch.profile(), "Pebblequist"), std::vector<std::string>{});
  EXPECT_EQ(holding(launch.profile(), "Otter notes"), std::vector<std::string>{});
}

// An install folder D of version `version`: a copy of the program, and a configuration naming the
// key and the manifest's address.
void make_install(const fs::path& folder, std::string_view version, const std::string& pubkey,
                  const std::string& endpoint_url) {
  fs::create_directories(folder / "bin");
  // Without its debug information, as a release ships it: a debug build with the sanitizers is
  // over the 1 GiB an update may unpack to.
  const std::string strip = "objcopy --strip-debug '" + std::string(ORVEX_DESKTOP_BINARY) + "' '" +
                            (folder / "bin" / "orvex-desktop").string() + "'";
  ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
  const Value config(Object{{"productName", Value("Orvex")},
                            {"version", Value(std::string(version))},
                            {"identifier", Value("com.orvex.desktop")},
                            {"plugins", Value(Object{{"updater", Value(Object{{"pubkey", Value(pubkey)},
                                                                              {"endpoints", Value(orvex_json::Array{
                                                                                                Value(endpoint_url)})}})}})}});
  std::string text;
  orvex_json::write_value(text, config);
  write_file(folder / "share" / "orvex-desktop" / "orvex.conf.json", text);
  write_file(folder / "share" / "orvex-desktop" / "build.json", R"({"revision":"0123456789abcdef","channel":"stable"})");
}

// An installed 1.0.0 in `dir`/apps/orvex and an update to 1.1.0 served by nginx, signed with the
// key the install trusts; `program` is what the archive's bin/orvex-desktop becomes (a copy of the
// program by default).
struct Release {
  Release(const fs::path& dir, std::optional<fs::path> program = std::nullopt)
      : installed(dir / "apps" / "orvex"), signer(dir), key(signer.key("release")) {
    const std::string manifest_url = nginx.url("/stable/latest.json");
    make_install(installed, "1.0.0", key.public_key, manifest_url);
    const fs::path packing = dir / "packing" / "orvex-1.1.0";
    make_install(packing, "1.1.0", key.public_key, manifest_url);
    if (program) fs::copy_file(*program, packing / "bin" / "orvex-desktop", fs::copy_options::overwrite_existing);
    const fs::path archive = dir / "orvex-1.1.0.tar.gz";
    const std::string tar = "tar -C " + packing.parent_path().string() + " -czf " + archive.string() + " orvex-1.1.0";
    EXPECT_EQ(std::system(tar.c_str()), 0);
    const std::string bytes = read_file(archive);
    write_file(nginx.root() / "orvex-1.1.0.tar.gz", bytes);
    const Value entry(Object{{"url", Value(nginx.url("/orvex-1.1.0.tar.gz"))},
                             {"size", Value(static_cast<std::uint64_t>(bytes.size()))},
                             {"sha256", Value(orvex_hash::sha256_hex(bytes))},
                             {"signature", Value(signer.sign(key, bytes))}});
    const Value manifest(Object{{"version", Value("1.1.0")},
                                {"notes", Value()},
                                {"platforms", Value(Object{{"linux-x86_64", entry}})}});
    std::string text;
    orvex_json::write_value(text, manifest);
    write_file(nginx.root() / "stable" / "latest.json", text);
  }

  fs::path installed;
  orvex_testing::Nginx nginx;
  orvex_testing::Minisign signer;
  orvex_testing::MinisignKey key;
};

TEST(UpdateProgramTest, AnInstalledBuildInstallsASignedUpdateAndTheNewProgramAnswersFromTheSameFolder) {
  orvex_testing::TempDir dir("orvex-update-install");
  Release release(dir.path());
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(release.installed / "bin" / "orvex-desktop", home, on_test_route(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  const Value offered = orvex_testing::command_result(*port, "system.checkForUpdates", "{}");
  ASSERT_EQ(text_at(offered, "state"), "available") << orvex_json::to_string(offered);
  EXPECT_EQ(text_at(offered, "version"), "1.1.0");

  (void)orvex_testing::command(*port, "system.installUpdate", R"({"version":"1.1.0"})");
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << launch.log();
  KillAtEnd successor;
  const auto [pid, new_port] = successor_of(launch, successor);
  ASSERT_NE(new_port, 0);
  const Value current = orvex_testing::command_result(new_port, "system.checkForUpdates", "{}");
  EXPECT_EQ(text_at(current, "state"), "current") << orvex_json::to_string(current);
  EXPECT_EQ(text_at(current, "currentVersion"), "1.1.0");
  EXPECT_FALSE(fs::exists(release.installed.parent_path() / ".orvex.previous"));
  EXPECT_FALSE(fs::exists(launch.profile() / "update-handover.json"));
  for (const auto& entry : fs::directory_iterator(release.installed.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".orvex.update-")) << entry.path();
  }
}

// An update whose program exits at once: the old version is put back in the same folder, answers
// again, and says at its start which update was rolled back.
TEST(UpdateProgramTest, AnUpdateThatDoesNotAnswerIsRolledBack) {
  orvex_testing::TempDir dir("orvex-update-rollback");
  Release release(dir.path(), fs::path("/bin/false"));
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(release.installed / "bin" / "orvex-desktop", home, on_test_route(home));
  const auto port = launch.port();
  ASSERT_TRUE(port);
  (void)orvex_testing::command(*port, "system.installUpdate", "null");
  const int status = launch.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  KillAtEnd successor;
  const auto [pid, new_port] = successor_of(launch, successor);
  ASSERT_NE(new_port, 0);
  const Value current = orvex_testing::command_result(new_port, "system.checkForUpdates", "{}");
  EXPECT_EQ(text_at(current, "currentVersion"), "1.0.0");
  EXPECT_EQ(read_file(release.installed / "share" / "orvex-desktop" / "orvex.conf.json").find("1.1.0"), std::string::npos);
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return launch.log().find("update: Orvex 1.1.0 did not start, so 1.0.0 was put back") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(launch.profile() / "update-handover.json"));
}

}  // namespace
