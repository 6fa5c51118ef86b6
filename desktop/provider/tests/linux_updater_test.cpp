#include "desktop/provider/linux_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/minisign.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"

namespace orvex_provider::updates::linux_updater {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::write_file;

// One archive member, as the packing script writes it.
struct Member {
  std::string name;
  std::string kind = "file";  // "file", "program" (a copy of /bin/true), "link"
  std::string content;        // a file's bytes, or a link's target
};

// Packs members into a tar.gz with Python's tarfile, so that members a tidy tar would refuse to
// write ("../x", links out) can be made too.
std::string pack(const fs::path& dir, const std::vector<Member>& members) {
  const fs::path archive = dir / "update.tar.gz";
  fs::remove(archive);
  std::string script =
      "import io, sys, tarfile\n"
      "t = tarfile.open(sys.argv[1], 'w:gz')\n"
      "def add(name, kind, content):\n"
      "  info = tarfile.TarInfo(name)\n"
      "  if kind == 'link':\n"
      "    info.type = tarfile.SYMTYPE; info.linkname = content; t.addfile(info); return\n"
      "  data = open('/bin/true', 'rb').read() if kind == 'program' else content.encode()\n"
      "  info.size = len(data); info.mode = 0o755; t.addfile(info, io.BytesIO(data))\n";
  for (const Member& m : members) {
    script += "add(" + std::string("'") + m.name + "', '" + m.kind + "', '" + m.content + "')\n";
  }
  script += "t.close()\n";
  write_file(dir / "pack.py", script);
  const int status = std::system(("python3 " + (dir / "pack.py").string() + " " + archive.string()).c_str());
  EXPECT_EQ(status, 0);
  return read_file(archive);
}

std::vector<Member> good_tree(std::string_view version = "1.1.0") {
  return {{"orvex-1.1.0/bin/orvex-desktop", "program", ""},
          {"orvex-1.1.0/share/orvex-desktop/orvex.conf.json", "file",
           std::string(R"({"version": ")") + std::string(version) + R"("})"},
          {"orvex-1.1.0/share/orvex-desktop/dist/index.html", "file", "<p>new</p>"}};
}

// Every file below `root` with its bytes, as one text: what "unchanged" means for a folder.
std::string tree_digest(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(entry.path(), root).string();
    if (entry.is_regular_file()) line += " " + orvex_hash::sha256_hex(read_file(entry.path()));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class LinuxUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_ / "bin");
    fs::copy_file("/bin/true", install_ / "bin" / "orvex-desktop");
    write_file(install_ / "share" / "orvex-desktop" / "orvex.conf.json", R"({"version": "1.0.0"})");
    write_file(install_ / "share" / "orvex-desktop" / "dist" / "index.html", "<p>old</p>");
    key_ = signer_.key("release");
  }

  // Serves `archive` and a manifest offering it as `version`, with `tweak` applied to the entry.
  void serve(const std::string& archive, std::string_view version = "1.1.0",
             const std::function<void(std::string&, std::string&, std::string&)>& tweak = {}) {
    write_file(nginx_.root() / "orvex-1.1.0.tar.gz", archive);
    std::string sha = orvex_hash::sha256_hex(archive);
    std::string size = std::to_string(archive.size());
    std::string signature = signer_.sign(key_, archive);
    if (tweak) tweak(sha, size, signature);
    using orvex_json::Object;
    using orvex_json::Value;
    const Value manifest(Object{
        {"version", Value(std::string(version))},
        {"notes", Value("Faster.")},
        {"platforms", Value(Object{{"linux-x86_64", Value(Object{{"url", Value(nginx_.url("/orvex-1.1.0.tar.gz"))},
                                                                 {"size", Value(std::stoull(size))},
                                                                 {"sha256", Value(sha)},
                                                                 {"signature", Value(signature)}})}})}});
    std::string text;
    orvex_json::write_value(text, manifest);
    write_file(nginx_.root() / "stable" / "latest.json", text);
  }

  Config config() const {
    return Config{.pubkey = key_.public_key,
                  .endpoint = nginx_.url("/stable/latest.json"),
                  .current_version = "1.0.0",
                  .platform = "linux-x86_64",
                  .program = install_ / "bin" / "orvex-desktop",
                  .settings_file = dir_.path() / "profile" / "settings.json",
                  .command_api_file = dir_.path() / "profile" / "command-api.json"};
  }

  // The check and the install; the install's error, or empty when it installed.
  std::string install() {
    auto updater = build(config());
    if (!updater) return "build: " + updater.error();
    auto found = orvex_engine::block_on(engine_, (*updater)->check());
    if (!found) return "check: " + found.error();
    if (!*found) return "nothing offered";
    auto installed = orvex_engine::block_on(engine_, (*updater)->download_and_install(**found, [] {}));
    if (!installed) return installed.error();
    hand_over_ = *installed;
    return "";
  }

  bool staging_left() const {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with(".orvex.update-")) return true;
    }
    return false;
  }

  orvex_testing::TempDir dir_{"orvex-linux-updater"};
  fs::path install_ = dir_.path() / "orvex";
  orvex_testing::Minisign signer_{dir_.path()};
  orvex_testing::MinisignKey key_;
  orvex_testing::Nginx nginx_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<HandOver> hand_over_;
};

TEST_F(LinuxUpdaterTest, AGoodArchiveIsSwappedInWholeAndTheOldTreeKept) {
  serve(pack(dir_.path(), good_tree()));
  ASSERT_EQ(install(), "");
  EXPECT_EQ(read_file(install_ / "share" / "orvex-desktop" / "orvex.conf.json"), R"({"version": "1.1.0"})");
  EXPECT_EQ(read_file(install_ / "share" / "orvex-desktop" / "dist" / "index.html"), "<p>new</p>");
  const fs::path previous = dir_.path() / ".orvex.previous";
  EXPECT_EQ(read_file(previous / "share" / "orvex-desktop" / "dist" / "index.html"), "<p>old</p>");
  const std::string record = read_file(dir_.path() / "profile" / "update-handover.json");
  EXPECT_NE(record.find(R"("from":"1.0.0","to":"1.1.0")"), std::string::npos) << record;
  ASSERT_TRUE(hand_over_);
  EXPECT_EQ(hand_over_->program(), install_ / "bin" / "orvex-desktop");
  EXPECT_FALSE(staging_left());
  EXPECT_EQ(settle_previous(dir_.path() / "profile" / "settings.json"), "update: Orvex 1.1.0 replaced 1.0.0");
  EXPECT_FALSE(fs::exists(previous));
}

// The hand-over record is read as a regular file within its bound, never waited on: what cannot
// be read so is said and left where it is, and the start goes on; a record at the bound is read.
TEST(LinuxUpdaterHandOver, ARecordThatCannotBeReadIsSaidAndLeftAsItIs) {
  orvex_testing::TempDir dir{"orvex-handover"};
  const fs::path settings = dir.path() / "settings.json";
  const fs::path record = dir.path() / "update-handover.json";
  const std::string head = R"({"from":"1.0.0","to":"1.1.0","pad":")";
  enum class Put { fifo, zero_device, oversized, at_bound };
  const struct {
    const char* name;
    Put put;
    std::string said;
  } cases[] = {
      {"a FIFO", Put::fifo, "cannot be read: not a regular file"},
      {"a link to the zero device", Put::zero_device, "cannot be read: not a regular file"},
      {"a record over the bound", Put::oversized, "cannot be read: File too large"},
      {"a record at the bound", Put::at_bound, "update: Orvex 1.1.0 replaced 1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); break;
      case Put::zero_device: fs::create_symlink("/dev/zero", record); break;
      case Put::oversized:
      case Put::at_bound:
        write_file(record, head + std::string(64 * 1024 - head.size() - 2 + (c.put == Put::oversized), 'p') + "\"}");
        break;
    }
    const auto said = settle_previous(settings);
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find(c.said), std::string::npos) << *said;
    EXPECT_EQ(fs::exists(fs::symlink_status(record)), c.put != Put::at_bound);
    std::error_code ignored;
    fs::remove(record, ignored);
  }
}

TEST_F(LinuxUpdaterTest, EveryRefusalLeavesTheInstallFolderAsItWas) {
  const std::string before = tree_digest(install_);
  orvex_testing::Minisign other_signer(dir_.path() / "other");
  fs::create_directories(dir_.path() / "other");
  const orvex_testing::MinisignKey other = other_signer.key("other");
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string version;
    std::function<void(std::string&, std::string&, std::string&)> tweak;
    std::string error;  // a part of the error
  };
  std::vector<Member> two_top = good_tree();
  two_top.push_back({"elsewhere/x", "file", "x"});
  std::vector<Member> not_elf = good_tree();
  not_elf[0] = {"orvex-1.1.0/bin/orvex-desktop", "file", "#!/bin/sh"};
  const Case cases[] = {
      {"another version named inside", good_tree("1.2.0"), "1.1.0", {}, "names version 1.2.0"},
      {"a size that does not match", good_tree(), "1.1.0", [](auto&, auto& size, auto&) { size = "12"; }, "larger"},
      {"a digest that does not match", good_tree(), "1.1.0",
       [](auto& sha, auto&, auto&) { sha = std::string(64, '0'); }, "checksum"},
      {"a signature by another key", good_tree(), "1.1.0",
       [&](auto&, auto&, auto& signature) { signature = other_signer.sign(other, "whatever"); }, "signature"},
      {"a member outside the folder", {{"../x", "file", "x"}}, "1.1.0", {}, "unpack"},
      {"a link out", {{"orvex-1.1.0/bin", "link", "/usr/bin"}}, "1.1.0", {}, ""},
      {"two top folders", two_top, "1.1.0", {}, "exactly one top-level folder"},
      {"no program", {{"orvex-1.1.0/share/orvex-desktop/orvex.conf.json", "file", R"({"version": "1.1.0"})"}}, "1.1.0",
       {}, "no bin/orvex-desktop"},
      {"not a program of this machine", not_elf, "1.1.0", {}, "not a program for this machine"},
      {"the same version", good_tree(), "1.0.0", {}, "nothing offered"},
      {"an older version", good_tree(), "0.9.0", {}, "nothing offered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(pack(dir_.path(), c.members), c.version, c.tweak);
    const std::string error = install();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(tree_digest(install_), before);
    EXPECT_FALSE(staging_left());
  }
}

TEST_F(LinuxUpdaterTest, TheManifestIsBoundedAndOnlyHttpsOrThisMachineIsFetched) {
  write_file(nginx_.root() / "stable" / "latest.json", std::string((1 << 20) + 10, ' '));
  EXPECT_NE(install().find("over 1 MiB"), std::string::npos);
  for (const char* url : {"https://updates.example.org/stable/latest.json", "http://127.0.0.1:9/x",
                          "http://localhost/x", "http://[::1]:80/x"}) {
    EXPECT_TRUE(allowed_address(url)) << url;
  }
  for (const char* url : {"http://updates.example.org/x", "http://127.0.0.1.example.org/x",
                          "http://user@localhost.evil/x", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    EXPECT_FALSE(allowed_address(url)) << url;
  }
  Config plain = config();
  plain.endpoint = "http://updates.example.org/stable/latest.json";
  EXPECT_FALSE(build(plain).has_value());
}

}  // namespace
}  // namespace orvex_provider::updates::linux_updater
