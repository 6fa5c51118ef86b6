// The tools commands on the real program: `orvex-desktop` (headless, its own HOME) with a tools
// folder of the test's (`ORVEX_TOOLS_DIR`) holding one install, and a registry source of the
// test's (`ORVEX_TOOLS_REGISTRY`): a file: URL to a document signed at test time with a key the
// override pins. The queries answer any caller; installing is the person's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/minisign.h"
#include "libs/testing/nginx.h"
#include "libs/testing/port_client.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

#if defined(__aarch64__)
constexpr std::string_view kArch = "linux-arm64";
#else
constexpr std::string_view kArch = "linux-x64";
#endif

// A registry with uv 0.13.1 for this machine, serial 5.
std::string registry_document() {
  return R"({"schema": 1, "serial": 5, "generated": "2026-12-01T00:00:00Z", "expires": "2099-01-01T00:00:00Z",
 "tools": {"uv": {"name": "uv", "summary": "Python packages and projects.", "homepage": "https://example.org/uv",
  "tier": 1, "programs": ["uv", "uvx"],
  "versions": {"0.13.1": {"licence": {"spdx": "MIT", "text": "https://example.org/uv/LICENSE"},
   "source": {"url": "https://example.org/uv/tree/0.13.1"}, "builder": "the uv maintainers",
   "artifacts": {")" + std::string(kArch) + R"(": {"url": "https://example.org/uv/uv.tar.gz", "sha256": ")" +
         std::string(64, 'b') + R"(", "size": 2048, "format": "tar.gz",
    "files": {"uv": {"path": "uv"}, "uvx": {"path": "uvx"}}}}}}}}})";
}

void install_uv(const fs::path& tools) {
  const fs::path folder = tools / "uv" / "0.13.1" / std::string(kArch);
  orvex_testing::write_file(folder / "files" / "uv", "#!/bin/sh\n");
  orvex_testing::write_file(folder / "files" / "uvx", "#!/bin/sh\n");
  orvex_testing::write_file(
      folder / "receipt.json",
      R"({"id":"uv","version":"0.13.1","arch":")" + std::string(kArch) +
          R"(","url":"https://example.org/uv/uv.tar.gz","sha256":")" + std::string(64, 'b') +
          R"(","size":2048,"programs":{"uv":"uv","uvx":"uvx"},"licence":"MIT",)"
          R"("source":"https://example.org/uv/tree/0.13.1","installedAt":"2026-12-01T10:00:00Z",)"
          R"("requestedBy":"console"})");
}

class ToolsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tools = dir_.path() / "tools";
    install_uv(tools);
    const fs::path published = dir_.path() / "published";
    orvex_testing::Minisign minisign(dir_.path());
    const orvex_testing::MinisignKey key = minisign.key("registry");
    const std::string document = registry_document();
    orvex_testing::write_file(published / "tools.json", document);
    orvex_testing::write_file(published / "tools.json.minisig", minisign.sign(key, document));
    const fs::path source = dir_.path() / "registry-source.json";
    orvex_testing::write_file(source, orvex_json::to_string(Value(orvex_json::Object{
                                          {"url", Value("file://" + (published / "tools.json").string())},
                                          {"publicKey", Value(key.public_key)}})));
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    launch_.emplace(ORVEX_DESKTOP_BINARY, dir_.path() / "home",
                    orvex_testing::LaunchOptions{.env = {{"ORVEX_TOOLS_DIR", tools.string()},
                                                         {"ORVEX_TOOLS_REGISTRY", source.string()}}});
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }

  // {"ok": …, "result" or "error": …} of one command.
  Value call(std::string_view name, std::string_view args) const {
    Value answer = orvex_testing::command(port_, name, args);
    EXPECT_TRUE(answer.is_object()) << name;
    return answer;
  }
  Value result(std::string_view name, std::string_view args) const {
    return orvex_testing::command_result(port_, name, args);
  }

  orvex_testing::TempDir dir_{"orvex-tools-program"};
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

TEST_F(ToolsProgramTest, TheQueriesAnswerFromTheSignedRegistryAndTheToolsFolder) {
  const Value listed = result("tools.list", "{}");
  const Value* registry = listed.find("registry");
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(orvex_json::to_string(*registry->find("origin")), R"("remote")") << orvex_json::to_string(*registry);
  EXPECT_EQ(registry->find("serial")->to_u64(), 5u);
  const Value* uv = nullptr;
  for (const Value& tool : listed.find("tools")->as_array()) {
    if (tool.find("id")->as_string() == "uv") uv = &tool;
  }
  ASSERT_NE(uv, nullptr) << orvex_json::to_string(listed);
  EXPECT_EQ(orvex_json::to_string(*uv->find("installed")), R"(["0.13.1"])");
  EXPECT_EQ(uv->find("size")->to_u64(), 2048u);
  // The verified copy is kept for the next start, and its serial remembered.
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "tools" / "registry" / "tools.json"));
  EXPECT_NE(orvex_testing::read_file(dir_.path() / "tools" / "state.json").find("\"lastSerial\": 5"),
            std::string::npos);

  const Value status = result("tools.status", R"({"id": "uv"})");
  EXPECT_EQ(status.find("versions")->as_array().size(), 1u);
  ASSERT_EQ(status.find("installed")->as_array().size(), 1u);
  // No package declares uv, so the install is needed by nobody.
  EXPECT_TRUE(status.find("installed")->as_array()[0].find("orphaned")->as_bool());

  const Value which = result("tools.which", R"({"id": "uv", "program": "uvx"})");
  EXPECT_EQ(orvex_json::to_string(which),
            R"({"id":"uv","kind":"registry","version":"0.13.1","program":"uvx","path":")" +
                (dir_.path() / "tools" / "uv" / "0.13.1" / std::string(kArch) / "files" / "uvx").string() + R"("})");

  const Value builtin = result("tools.which", R"({"id": "ffmpeg"})");
  EXPECT_EQ(orvex_json::to_string(*builtin.find("path")), R"("/usr/bin/ffmpeg")");
}

// Installing is the person's: a script's call and a port client's call are refused by the
// consent gate before the tools port sees them.
TEST_F(ToolsProgramTest, InstallingIsRefusedToScriptsAndPortClients) {
  const Value ran = result("code.run", R"({"source": "try { await wm.tools.install({ id: 'uv' }); return 'installed'; } )"
                                       R"(catch (e) { return String(e.code ?? e.message); }"})");
  EXPECT_EQ(orvex_json::to_string(*ran.find("result")), R"("consent_is_the_persons")") << orvex_json::to_string(ran);
  const Value refused = call("tools.remove", R"({"id": "uv"})");
  EXPECT_EQ(orvex_json::to_string(*refused.find("error")->find("code")), R"("consent_is_the_persons")");
}

// A registry of one tool, hello 1.2.0, whose download for this machine is the tar.gz at `url`,
// published signed under `dir` with a key of the test's; answers the source file that pins the key
// (what `ORVEX_TOOLS_REGISTRY` names).
fs::path publish_hello(const fs::path& dir, std::string_view url, std::string_view sha256, std::uint64_t size) {
  const std::string document =
      R"({"schema": 1, "serial": 3, "generated": "2026-12-01T00:00:00Z", "expires": "2099-01-01T00:00:00Z",
 "tools": {"hello": {"name": "hello", "summary": "Says nothing, successfully.", "homepage": "https://example.org/hello",
  "tier": 1, "programs": ["hello"],
  "versions": {"1.2.0": {"licence": {"spdx": "MIT", "text": "https://example.org/hello/LICENSE"},
   "source": {"url": "https://example.org/hello/tree/1.2.0"}, "builder": "the hello maintainers",
   "artifacts": {")" + std::string(kArch) + R"(": {"url": ")" + std::string(url) + R"(", "sha256": ")" +
      std::string(sha256) + R"(", "size": )" + std::to_string(size) +
      R"(, "format": "tar.gz", "files": {"hello": {"path": "hello-1.2.0/bin/hello"}}}}}}}}})";
  orvex_testing::Minisign minisign(dir);
  const orvex_testing::MinisignKey key = minisign.key("registry");
  orvex_testing::write_file(dir / "published" / "tools.json", document);
  orvex_testing::write_file(dir / "published" / "tools.json.minisig", minisign.sign(key, document));
  const fs::path source = dir / "registry-source.json";
  orvex_testing::write_file(source, orvex_json::to_string(Value(orvex_json::Object{
                                        {"url", Value("file://" + (dir / "published" / "tools.json").string())},
                                        {"publicKey", Value(key.public_key)}})));
  EXPECT_EQ(::chmod(source.c_str(), 0600), 0);
  return source;
}

// The program on the isolated test route (where a port client stands for the person), with the
// test's tools folder and registry source.
orvex_testing::Launch launch_with_tools(const fs::path& dir, const fs::path& tools, const fs::path& source) {
  const fs::path home = dir / "home";
  fs::create_directories(home / ".orvex-desktop");
  orvex_testing::write_file(home / ".orvex-desktop" / "isolated-test-profile", "");
  return orvex_testing::Launch(ORVEX_DESKTOP_BINARY, home,
                               {.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"},
                                        {"ORVEX_TOOLS_DIR", tools.string()},
                                        {"ORVEX_TOOLS_REGISTRY", source.string()}}});
}

// `tools.install` of hello, sent from a thread of its own since it waits on the person's card,
// which is answered "install" once it is raised; what the install answered. The card's text goes
// to `card`, empty when none was raised.
Value install_hello_approved(std::uint16_t port, std::string& card) {
  const auto call = [port](std::string_view name, std::string_view args) {
    return orvex_testing::command(port, name, args);
  };
  std::optional<Value> installed;
  std::thread installing([&] { installed = call("tools.install", R"({"id": "hello", "reason": "for the test"})"); });
  card.clear();
  const bool raised = orvex_testing::eventually([&] {
    const Value pending = call("ask.pending", "{}");
    const Value* list = pending.find("result") ? pending.find("result")->find("pending") : nullptr;
    if (list == nullptr || !list->is_array() || list->as_array().empty()) return false;
    card = orvex_json::to_string(list->as_array()[0]);
    return true;
  });
  if (raised) {
    const Value first = orvex_json::read(card).value_or(Value());
    const Value answered = call("ask.answer", R"({"id": ")" + first.find("id")->as_string() +
                                                  R"(", "answer": {"decision": "install"}})");
    EXPECT_EQ(orvex_json::to_string(answered), R"({"ok":true,"result":{"answered":true}})");
  }
  installing.join();
  return installed.value_or(Value());
}

// The person installs a tool over the port: on the isolated test route, `tools.install` of a
// tar.gz that nginx serves raises the approval card, which the person answers; then the program
// runs from where `tools.which` says, and `tools.remove` takes it away again.
TEST(ToolsInstallProgramTest, ThePersonInstallsRunsAndRemovesATool) {
  orvex_testing::TempDir dir("orvex-tools-install-program");
  orvex_testing::Nginx nginx;
  // The artifact: a real program of this machine under the tool's name, packed by tar.
  const fs::path pack = dir.path() / "pack";
  fs::create_directories(pack / "hello-1.2.0" / "bin");
  fs::copy_file("/usr/bin/true", pack / "hello-1.2.0" / "bin" / "hello");
  const fs::path archive = nginx.root() / "hello-1.2.0.tar.gz";
  {
    orvex_process::Spawn tar{.program = "/usr/bin/tar",
                             .args = {"-czf", archive.string(), "-C", pack.string(), "hello-1.2.0"}};
    auto packed = orvex_process::run_collecting(std::move(tar), std::chrono::seconds(60));
    ASSERT_TRUE(packed && packed->status && WIFEXITED(*packed->status) && WEXITSTATUS(*packed->status) == 0);
  }
  const std::string bytes = orvex_testing::read_file(archive);
  const fs::path source =
      publish_hello(dir.path(), nginx.url("/hello-1.2.0.tar.gz"), orvex_hash::sha256_hex(bytes), bytes.size());
  const fs::path tools = dir.path() / "tools";
  orvex_testing::Launch launch = launch_with_tools(dir.path(), tools, source);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto call = [&](std::string_view name, std::string_view args) {
    return orvex_testing::command(static_cast<std::uint16_t>(*port), name, args);
  };

  std::string card;
  const Value installed = install_hello_approved(static_cast<std::uint16_t>(*port), card);
  ASSERT_FALSE(card.empty()) << "no approval card was raised";
  EXPECT_NE(card.find("Install hello 1.2.0"), std::string::npos) << card;
  EXPECT_NE(card.find("Why: for the test"), std::string::npos) << card;
  const Value* result = installed.find("result");
  ASSERT_NE(result, nullptr) << orvex_json::to_string(installed);
  EXPECT_EQ(orvex_json::to_string(*result->find("alreadyInstalled")), "false");
  EXPECT_EQ(nginx.access_log(), (std::vector<std::string>{"GET /hello-1.2.0.tar.gz 200 -"}));

  const Value which = call("tools.which", R"({"id": "hello"})");
  const Value* path = which.find("result") ? which.find("result")->find("path") : nullptr;
  ASSERT_NE(path, nullptr) << orvex_json::to_string(which);
  orvex_process::Spawn hello{.program = path->as_string()};
  auto ran = orvex_process::run_collecting(std::move(hello), std::chrono::seconds(30));
  ASSERT_TRUE(ran && ran->status);
  EXPECT_TRUE(WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 0);

  // Installing it again answers at once, with no card and no download.
  const Value again = call("tools.install", R"({"id": "hello"})");
  EXPECT_EQ(orvex_json::to_string(*again.find("result")->find("alreadyInstalled")), "true");
  EXPECT_EQ(nginx.access_log().size(), 1u);

  const Value removed = call("tools.remove", R"({"id": "hello"})");
  EXPECT_EQ(orvex_json::to_string(*removed.find("result")->find("removed")), R"(["1.2.0"])")
      << orvex_json::to_string(removed);
  EXPECT_FALSE(fs::exists(path->as_string()));
  EXPECT_EQ(call("tools.which", R"({"id": "hello"})").find("error")->find("code")->as_string(), "tool_missing");
}

// A download past its pin on the real program: an artifact pinned at 145 bytes whose server never
// ends its body is cut at the pin and answered "hash_mismatch", leaving nothing in the staging
// folder; and what an earlier run left there half done is gone once the program has started.
TEST(ToolsInstallProgramTest, ABodyPastItsPinIsRefusedAndNoStagingIsLeft) {
  orvex_testing::TempDir dir("orvex-tools-pin-program");
  orvex_testing::ScriptedServer server;
  server.always("GET", "/hello-1.2.0.tar.gz",
                {.steps = {orvex_testing::Step::repeat(std::string(65536, 'x'))},
                 .framing = orvex_testing::Reply::Framing::until_close});
  const fs::path tools = dir.path() / "tools";
  // A run killed mid-download (no process has an id this large).
  const fs::path leftover = tools / ".staging" / "hello-1.2.0-999999999";
  orvex_testing::write_file(leftover / "download.part", std::string(65536, 'x'));
  const fs::path source = publish_hello(dir.path(), server.url("/hello-1.2.0.tar.gz"),
                                        orvex_hash::sha256_hex(std::string(145, 'x')), 145);
  orvex_testing::Launch launch = launch_with_tools(dir.path(), tools, source);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  EXPECT_TRUE(orvex_testing::eventually([&] { return !fs::exists(leftover); })) << "the leftover was not swept";

  std::string card;
  const Value installed = install_hello_approved(static_cast<std::uint16_t>(*port), card);
  ASSERT_FALSE(card.empty()) << "no approval card was raised";
  const Value* error = installed.find("error");
  ASSERT_NE(error, nullptr) << orvex_json::to_string(installed);
  EXPECT_EQ(error->find("code")->as_string(), "hash_mismatch");
  EXPECT_EQ(error->find("message")->as_string(),
            "hello 1.2.0 is larger than its pinned size of 145 bytes: the file offered is not the one pinned");
  ASSERT_TRUE(server.wait_for_disconnects(1)) << "the endless body was read on";
  EXPECT_TRUE(fs::is_empty(tools / ".staging"));
  EXPECT_FALSE(fs::exists(tools / "hello"));
}

}  // namespace
