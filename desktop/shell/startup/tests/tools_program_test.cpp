// The tools commands on the real program: `orvex-desktop` (headless, its own HOME) with a tools
// folder of the test's (`ORVEX_TOOLS_DIR`) holding one install, and a registry source of the
// test's (`ORVEX_TOOLS_REGISTRY`): a file: URL to a document signed at test time with a key the
// override pins. The queries answer any caller; installing is the person's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/minisign.h"
#include "libs/testing/port_client.h"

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
    const std::string body = R"({"cmd": ")" + std::string(name) + R"(", "args": )" + std::string(args) + "}";
    const std::string answer = orvex_testing::http_exchange(
        port_, orvex_testing::http_request("POST", "/command", body,
                                           std::string("Bearer ") + orvex_testing::kLaunchToken));
    const std::size_t head_end = answer.find("\r\n\r\n");
    auto parsed = orvex_json::read(head_end == std::string::npos ? "null" : answer.substr(head_end + 4));
    EXPECT_TRUE(parsed.has_value()) << answer;
    return parsed ? std::move(*parsed) : Value();
  }
  Value result(std::string_view name, std::string_view args) const {
    Value answer = call(name, args);
    const Value* got = answer.find("result");
    EXPECT_TRUE(got != nullptr) << name << ": " << orvex_json::to_string(answer);
    return got != nullptr ? *got : Value();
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

}  // namespace
