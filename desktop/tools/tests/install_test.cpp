// The install pipeline against real downloads: nginx on 127.0.0.1 serves artifacts packed at test
// time by tar, gzip, xz and zip around a real ELF program, and every install is read back from the
// tools folder it made.
#include "desktop/tools/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/download/download_client.h"
#include "desktop/tools/installed.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/state.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/files.h"
#include "desktop/tools/tests/fixtures.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_tools::install {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::shell_quoted;
using orvex_testing::write_file;
using registry::Format;
using registry::SignatureKind;

std::string sha256_of(const fs::path& file) {
  auto digest = orvex_download::download_client::sha256_file(file);
  return digest ? *digest : std::string();
}

void sh(const std::string& command) {
  ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
}

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// A registry with one tool, "demo" ("Demo"), whose versions the test fills.
registry::Index one_tool() {
  registry::Index index;
  registry::Tool tool;
  tool.name = "Demo";
  tool.summary = "Shows things.";
  tool.homepage = "https://example.org/demo";
  tool.tier = 1;
  tool.programs = {"demo"};
  index.tools.emplace("demo", std::move(tool));
  return index;
}

registry::ToolVersion version_with(std::map<std::string, registry::Artifact> artifacts) {
  registry::ToolVersion v;
  v.licence = {.spdx = "MIT", .text = "https://example.org/licence", .summary = std::nullopt};
  v.source = {.url = "https://example.org/source", .build_script = std::nullopt, .configure = std::nullopt};
  v.builder = "the demo maintainers";
  v.artifacts = std::move(artifacts);
  return v;
}

class Install : public ::testing::Test {
 protected:
  Install() {
    const fs::path program = work() / "elf" / "demo";
    fs::create_directories(program.parent_path());
    fs::copy_file("/usr/bin/true", program);
    elf_ = read_file(program);
  }

  fs::path work() const { return dir_.path(); }
  fs::path tools() const { return dir_.path() / "tools"; }
  fs::path staging() const { return tools() / ".staging" / ("demo-1.0.0-" + std::to_string(::getpid())); }

  // A source folder of its own holding `files` (path → content), for a packer to read.
  fs::path source(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path src = work() / ("src" + std::to_string(++sources_));
    fs::create_directories(src);
    for (const auto& [path, content] : files) write_file(src / path, content);
    return src;
  }

  // Packs the source folder's "bin" into a served file of the format; its name in the served root.
  std::string pack(const fs::path& src, Format format) {
    const std::string name = "a" + std::to_string(++served_);
    const fs::path out = nginx_.root() / name;
    const std::string q = shell_quoted(out.string());
    const std::string s = shell_quoted(src.string());
    switch (format) {
      case Format::TarGz: sh("tar -czf " + q + " -C " + s + " bin"); break;
      case Format::TarXz: sh("tar -cJf " + q + " -C " + s + " bin"); break;
      case Format::Zip: sh("cd " + s + " && zip -qry - bin > " + q); break;
      case Format::Gz: sh("gzip -c " + shell_quoted((src / "bin/demo").string()) + " > " + q); break;
      case Format::Raw: fs::copy_file(src / "bin/demo", out); break;
    }
    return name;
  }

  // The artifact that downloads the served file, placing `files`.
  registry::Artifact artifact(const std::string& served, Format format,
                              std::map<std::string, registry::ProgramFile> files) {
    const fs::path file = nginx_.root() / served;
    return registry::Artifact{.url = nginx_.url("/" + served),
                              .sha256 = sha256_of(file),
                              .size = fs::file_size(file),
                              .format = format,
                              .files = std::move(files)};
  }

  // Puts the artifact in the registry as demo 1.0.0 for this machine.
  void publish(registry::Artifact a) {
    std::map<std::string, registry::Artifact> artifacts;
    artifacts.emplace(registry::this_arch(), std::move(a));
    index_.tools.at("demo").versions.insert_or_assign("1.0.0", version_with(std::move(artifacts)));
  }

  Result<installed::Installed> run(std::string installed_for = "console", Checks checks = default_checks()) {
    auto planned = plan(index_, "demo", std::nullopt, registry::this_arch(), false);
    if (!planned) return std::unexpected(planned.error());
    return orvex_engine::block_on(engine_, install(tools(), *planned, std::move(installed_for), std::move(checks)));
  }

  orvex_testing::TempDir dir_{"orvex-install"};
  orvex_testing::Nginx nginx_;
  orvex_engine::Engine engine_{2};
  registry::Index index_ = one_tool();
  std::string elf_;
  int sources_ = 0;
  int served_ = 0;
};

registry::ProgramFile at(std::string path) {
  return {.path = std::move(path), .sha256 = std::nullopt, .signature = std::nullopt};
}

TEST_F(Install, EveryFormatInstallsItsProgramWithReceiptNoticeAndState) {
  struct Case {
    Format format;
    std::string path;
  };
  const std::vector<Case> cases = {
      {Format::Raw, "demo"}, {Format::Gz, "demo"}, {Format::TarGz, "bin/demo"},
      {Format::TarXz, "bin/demo"}, {Format::Zip, "bin/demo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    fs::remove_all(tools());
    const fs::path src = source({{"bin/demo", elf_}, {"bin/README", "read me\n"}});
    ::chmod((src / "bin/demo").c_str(), 0700);
    const std::string served = pack(src, c.format);
    publish(artifact(served, c.format, {{"demo", at(c.path)}}));
    const registry::Artifact& pinned = index_.tools.at("demo").versions.at("1.0.0").artifacts.begin()->second;

    auto done = run("package:notes");
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
    const fs::path final_dir = paths::version_dir(tools(), "demo", "1.0.0", registry::this_arch());
    EXPECT_EQ(done->folder, final_dir);
    auto read = installed::read_install(final_dir, "demo");
    ASSERT_TRUE(read.has_value());
    const installed::Receipt& r = read->receipt;
    EXPECT_EQ(r.id, "demo");
    EXPECT_EQ(r.version, "1.0.0");
    EXPECT_EQ(r.arch, registry::this_arch());
    EXPECT_EQ(r.url, pinned.url);
    EXPECT_EQ(r.sha256, pinned.sha256);
    EXPECT_EQ(r.size, pinned.size);
    EXPECT_EQ(r.programs, (std::map<std::string, std::string>{{"demo", c.path}}));
    EXPECT_EQ(r.licence, "MIT");
    EXPECT_EQ(r.source, "https://example.org/source");
    EXPECT_EQ(r.requested_by, "package:notes");
    EXPECT_EQ(r.installed_at.size(), 20U) << r.installed_at;
    EXPECT_EQ(done->receipt.sha256, r.sha256);
    EXPECT_EQ(read_file(final_dir / "receipt.json").substr(0, 4), "{\n  ");

    EXPECT_EQ(read->notice(), "Demo 1.0.0\nShows things.\n\nLicence: MIT (https://example.org/licence)\n"
                              "Source: https://example.org/source\nBuilt by: the demo maintainers\n"
                              "Downloaded from: " + pinned.url + "\nsha256: " + pinned.sha256 +
                                  "\n\nOrvex did not build this program. It was downloaded from its builder when the "
                                  "person installed it, and checked against the fingerprint in Orvex's signed tool "
                                  "registry.\n");
    const fs::path program = final_dir / "files" / c.path;
    EXPECT_EQ(read_file(program), elf_);
    EXPECT_EQ(mode_of(program), 0755U);
    EXPECT_EQ(state::recorded(tools(), "demo", "1.0.0"), (std::vector<std::string>{"package:notes"}));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(final_dir / "download.part"));
  }
}

TEST(Notice, GivesTheOptionalLinesOnlyWhenTheRegistryHasThem) {
  registry::Index index = one_tool();
  registry::ToolVersion v = version_with({{std::string(registry::this_arch()),
                                           {.url = "https://example.org/demo.gz", .sha256 = "ab", .size = 1,
                                            .format = Format::Gz, .files = {}}}});
  v.licence.summary = "Use it freely.";
  v.source.build_script = "https://example.org/build.sh";
  v.source.configure = "--enable-demo";
  index.tools.at("demo").versions.emplace("2.0.0", std::move(v));
  auto planned = plan(index, "demo", std::nullopt, registry::this_arch(), false);
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->label(), "Demo 2.0.0");
  EXPECT_EQ(notice(*planned),
            "Demo 2.0.0\nShows things.\n\nLicence: MIT (https://example.org/licence)\nUse it freely.\n"
            "Source: https://example.org/source\nBuild script: https://example.org/build.sh\n"
            "Configure: --enable-demo\nBuilt by: the demo maintainers\nDownloaded from: https://example.org/demo.gz\n"
            "sha256: ab\n\nOrvex did not build this program. It was downloaded from its builder when the person "
            "installed it, and checked against the fingerprint in Orvex's signed tool registry.\n");
}

TEST_F(Install, TheSameVersionAndDownloadIsNotFetchedAgainAndGainsTheNewInstalledFor) {
  publish(artifact(pack(source({{"bin/demo", elf_}}), Format::TarGz), Format::TarGz, {{"demo", at("bin/demo")}}));
  ASSERT_TRUE(run("console").has_value());
  const std::size_t requests = nginx_.access_log().size();

  auto again = run("package:notes");
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ(nginx_.access_log().size(), requests);
  EXPECT_EQ(again->receipt.requested_by, "console");
  EXPECT_EQ(state::recorded(tools(), "demo", "1.0.0"), (std::vector<std::string>{"console", "package:notes"}));
}

TEST_F(Install, AnotherInstallOfTheToolHoldingTheClaimIsBusy) {
  publish(artifact(pack(source({{"bin/demo", elf_}}), Format::Raw), Format::Raw, {{"demo", at("demo")}}));
  {
    auto held = Claim::take(tools(), "demo");
    ASSERT_TRUE(held.has_value());
    auto busy = run();
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), ApiError("busy", "demo is already being installed"));
    EXPECT_TRUE(nginx_.access_log().empty());
  }
  EXPECT_TRUE(run().has_value());
}

TEST_F(Install, ADownloadOtherThanItsPinIsAHashMismatchAndLeavesNoStaging) {
  // A server whose body for the artifact never ends.
  orvex_testing::ScriptedServer endless;
  endless.always("GET", "/endless",
                 {.steps = {orvex_testing::Step::repeat(std::string(65536, 'x'))},
                  .framing = orvex_testing::Reply::Framing::until_close});
  enum class Fault : unsigned char { short_by_one, wrong_digest, past_the_pin, endless_body };
  struct Case {
    std::string name;
    Fault fault;
    std::string message;  // a part of it
  };
  const std::vector<Case> cases = {
      {"one byte short", Fault::short_by_one, "the download was incomplete"},
      {"wrong digest", Fault::wrong_digest, "failed its checksum"},
      {"one byte past the pin", Fault::past_the_pin, "Demo 1.0.0 is larger than its pinned size of "},
      {"endless body", Fault::endless_body, "Demo 1.0.0 is larger than its pinned size of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry::Artifact a =
        artifact(pack(source({{"bin/demo", elf_}}), Format::Raw), Format::Raw, {{"demo", at("demo")}});
    switch (c.fault) {
      case Fault::short_by_one: a.size += 1; break;
      case Fault::wrong_digest: a.sha256 = std::string(64, '0'); break;
      case Fault::past_the_pin: a.size -= 1; break;
      case Fault::endless_body: a.url = endless.url("/endless"); break;
    }
    publish(a);
    auto done = run();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, "hash_mismatch");
    EXPECT_NE(done.error().message.find(c.message), std::string::npos) << done.error().message;
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(paths::version_dir(tools(), "demo", "1.0.0", registry::this_arch())));
  }
}

TEST_F(Install, AProgramMissingOrOnlyReachedThroughALinkOutOfFilesIsMissing) {
  const fs::path outside = work() / "outside-program";
  write_file(outside, elf_);
  struct Case {
    std::string name;
    std::function<fs::path()> src;
  };
  const std::vector<Case> cases = {
      {"absent", [&] { return source({{"bin/other", elf_}}); }},
      {"a link out of files",
       [&] {
         fs::path src = source({{"bin/other", elf_}});
         fs::create_symlink(outside, src / "bin/demo");
         return src;
       }},
      {"a folder", [&] { return source({{"bin/demo/inner", elf_}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(artifact(pack(c.src(), Format::TarGz), Format::TarGz, {{"demo", at("bin/demo")}}));
    auto done = run();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(),
              ApiError("install_failed",
                       "the Demo 1.0.0 download has no demo at bin/demo (the registry entry is wrong)"));
    EXPECT_FALSE(fs::exists(staging()));
  }
  EXPECT_EQ(mode_of(outside), 0644U);
}

TEST_F(Install, HostileArchiveMembersAreRefusedAndWriteNothingOutside) {
  const fs::path escaped = work() / "escaped";
  fs::create_directories(escaped);
  // Each builds a served tar.gz from a source folder holding bin/demo.
  struct Case {
    std::string name;
    std::function<void(const fs::path& src, const std::string& out)> pack;
    std::string message;  // the refusal's text after "could not unpack: ", or a part of it
  };
  const std::string tar = "tar --format=gnu -P ";
  const std::vector<Case> cases = {
      {"a member climbing out",
       [&](const fs::path& src, const std::string& out) {
         sh(tar + "-czf " + out + " -C " + shell_quoted(src.string()) + " --transform='s,^bin/x,../x,' bin/demo bin/x");
       },
       "'..'"},
      {"an absolute member",
       [&](const fs::path& src, const std::string& out) {
         sh(tar + "-czf " + out + " -C " + shell_quoted(src.string()) + " --transform='s,^bin/x," +
            (escaped / "x").string() + ",' bin/demo bin/x");
       },
       (escaped / "x").string() + ": the member's path is absolute"},
      {"a member through a link",
       [&](const fs::path& src, const std::string& out) {
         const fs::path other = work() / "through";
         fs::create_directories(other / "l");
         write_file(other / "l" / "x", "planted");
         fs::create_symlink(escaped, src / "l");
         sh("tar -cf " + out + ".tar -C " + shell_quoted(src.string()) + " bin l && tar -rf " + out + ".tar -C " +
            shell_quoted(other.string()) + " l/x && gzip -c " + out + ".tar > " + out + " && rm " + out + ".tar");
       },
       "symlink"},
      {"a hard link",
       [&](const fs::path& src, const std::string& out) {
         fs::create_hard_link(src / "bin/demo", src / "bin/twin");
         sh("tar -czf " + out + " -C " + shell_quoted(src.string()) + " bin/demo bin/twin");
       },
       "bin/twin is a hard link, which a tool download may not hold"},
      {"a FIFO",
       [&](const fs::path& src, const std::string& out) {
         sh("mkfifo " + shell_quoted((src / "bin/pipe").string()));
         sh("tar -czf " + out + " -C " + shell_quoted(src.string()) + " bin/demo bin/pipe");
       },
       "bin/pipe is a FIFO, which a tool download may not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = source({{"bin/demo", elf_}, {"bin/x", "escaped"}});
    const std::string served = "hostile" + std::to_string(++served_);
    c.pack(src, shell_quoted((nginx_.root() / served).string()));
    publish(artifact(served, Format::TarGz, {{"demo", at("bin/demo")}}));
    auto done = run();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, "install_failed");
    EXPECT_TRUE(done.error().message.starts_with("could not unpack: ")) << done.error().message;
    EXPECT_NE(done.error().message.find(c.message), std::string::npos) << done.error().message;
    EXPECT_TRUE(fs::is_empty(escaped));
    EXPECT_FALSE(fs::exists(work() / "x"));
    EXPECT_FALSE(fs::exists(staging()));
  }
}

TEST_F(Install, SetuidAndSetgidBitsAreDroppedFromEveryUnpackedFile) {
  const fs::path src = source({{"bin/demo", elf_}, {"bin/helper", elf_}});
  ::chmod((src / "bin/demo").c_str(), 06755);
  ::chmod((src / "bin/helper").c_str(), 04777);
  publish(artifact(pack(src, Format::TarGz), Format::TarGz, {{"demo", at("bin/demo")}}));
  auto done = run();
  ASSERT_TRUE(done.has_value()) << done.error().debug_string();
  EXPECT_EQ(mode_of(done->folder / "files/bin/demo"), 0755U);
  EXPECT_EQ(mode_of(done->folder / "files/bin/helper") & 07022, 0U);
}

// A download that unpacks to more than the bound fails, and a gz program is never left cut at the
// bound; one of exactly the bound unpacks whole. A bound of the program's size stands in for the
// real 1 GiB.
TEST_F(Install, ADownloadUnpackingPastTheBoundFailsAndLeavesNoCutProgram) {
  const fs::path src = source({{"bin/demo", elf_}});
  const std::uint64_t size = elf_.size();
  struct Case {
    Format format;
    std::string path;
  };
  for (const Case& c : std::vector<Case>{{Format::Gz, "demo"}, {Format::TarGz, "bin/demo"}, {Format::Zip, "bin/demo"}}) {
    const std::string served = pack(src, c.format);
    const registry::Artifact a = artifact(served, c.format, {{"demo", at(c.path)}});
    for (const std::uint64_t bound : {size - 1, size}) {
      SCOPED_TRACE(served + " unpacked within " + std::to_string(bound));
      const fs::path files = work() / ("unpacked-" + served + "-" + std::to_string(bound));
      fs::create_directories(files);
      auto unpacked = unpack(nginx_.root() / served, files, a, bound);
      if (bound == size) {
        ASSERT_TRUE(unpacked.has_value()) << unpacked.error().debug_string();
        EXPECT_TRUE(read_file(files / c.path) == elf_);
        continue;
      }
      ASSERT_FALSE(unpacked.has_value());
      EXPECT_EQ(unpacked.error(), ApiError("install_failed", "could not unpack: the download unpacks to more than " +
                                                                 std::to_string(bound) + " bytes"));
      if (c.format == Format::Gz) EXPECT_FALSE(fs::exists(files / c.path));
    }
  }
}

TEST_F(Install, ThePinnedProgramDigestIsComparedIgnoringCase) {
  registry::ProgramFile pinned = at("demo");
  const fs::path src = source({{"bin/demo", elf_}});
  std::string digest = sha256_of(src / "bin/demo");
  for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  pinned.sha256 = digest;
  publish(artifact(pack(src, Format::Raw), Format::Raw, {{"demo", pinned}}));
  auto done = run();
  EXPECT_TRUE(done.has_value()) << done.error().debug_string();
}

TEST_F(Install, PinnedSignaturesStandOnlyWhereThisSystemCanBelieveThem) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  auto kind = [](SignatureKind k) {
    return [k](const fs::path&) -> std::expected<SignatureKind, std::string> { return k; };
  };
  struct Case {
    std::string name;
    std::string program;
    bool pin_sha;
    std::optional<SignatureKind> signature;
    Checks checks;
    std::optional<ApiError> refused;
  };
  const std::vector<Case> cases = {
      {"a script with nothing pinned", script, false, std::nullopt, default_checks(), std::nullopt},
      {"a script with a signature pinned", script, true, SignatureKind::DeveloperId, default_checks(),
       ApiError("signature_invalid",
                "demo in Demo 1.0.0 should carry a developer-id signature but is not a signed program")},
      {"an ELF with its digest and a signature pinned", elf_, true, SignatureKind::Adhoc, default_checks(),
       std::nullopt},
      {"an ELF with a signature and no digest pinned", elf_, false, SignatureKind::DeveloperId, default_checks(),
       ApiError("signature_invalid", "demo in Demo 1.0.0 pins a code signature, which Linux cannot check, and no "
                                     "sha256 of its own")},
      {"a checked ad-hoc signature where developer-id is pinned", elf_, true, SignatureKind::DeveloperId,
       Checks{.code_signature = kind(SignatureKind::Adhoc), .foreign_arch_runs = [] { return false; }},
       ApiError("signature_invalid", "demo in Demo 1.0.0 is signed adhoc where the registry pins developer-id")},
      {"a checked developer-id signature where adhoc is pinned", elf_, false, SignatureKind::Adhoc,
       Checks{.code_signature = kind(SignatureKind::DeveloperId), .foreign_arch_runs = [] { return false; }},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tools());
    const fs::path src = source({{"bin/demo", c.program}});
    registry::ProgramFile pinned = at("demo");
    if (c.pin_sha) pinned.sha256 = sha256_of(src / "bin/demo");
    pinned.signature = c.signature;
    publish(artifact(pack(src, Format::Raw), Format::Raw, {{"demo", pinned}}));
    auto done = run("console", c.checks);
    if (c.refused) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), *c.refused);
      EXPECT_FALSE(fs::exists(staging()));
    } else {
      EXPECT_TRUE(done.has_value()) << done.error().debug_string();
    }
  }
}

TEST_F(Install, AFailedMoveIntoPlaceKeepsTheOldInstallAndTheStaging) {
  publish(artifact(pack(source({{"bin/demo", elf_}}), Format::Raw), Format::Raw, {{"demo", at("demo")}}));
  auto first = run();
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  const std::string old_sha = first->receipt.sha256;

  publish(artifact(pack(source({{"bin/demo", elf_ + "v2"}}), Format::Raw), Format::Raw, {{"demo", at("demo")}}));
  detail::rename_into_place = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::io_error);
  };
  auto second = run("package:notes");
  detail::rename_into_place = nullptr;
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), ApiError("install_failed", "could not move the install into place: " +
                                                           std::make_error_code(std::errc::io_error).message()));
  auto kept = installed::read_install(first->folder, "demo");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->receipt.sha256, old_sha);
  EXPECT_EQ(read_file(first->folder / "files/demo"), elf_);
  EXPECT_TRUE(fs::exists(staging() / "receipt.json"));
  EXPECT_EQ(mode_of(staging()), 0700U);
  EXPECT_EQ(mode_of(staging() / "files"), 0700U);
  EXPECT_EQ(state::recorded(tools(), "demo", "1.0.0"), (std::vector<std::string>{"console"}));

  // With the move working, the new download replaces the old install whole.
  auto third = run("package:notes");
  ASSERT_TRUE(third.has_value()) << third.error().debug_string();
  EXPECT_EQ(read_file(first->folder / "files/demo"), elf_ + "v2");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(staging().string() + ".old"));
}

TEST_F(Install, ARawOrGzProgramInAFolderCannotBePlaced) {
  for (Format format : {Format::Raw, Format::Gz}) {
    SCOPED_TRACE(static_cast<int>(format));
    publish(artifact(pack(source({{"bin/demo", elf_}}), format), format, {{"demo", at("bin/demo")}}));
    auto done = run();
    ASSERT_FALSE(done.has_value());
    const std::string not_found = std::make_error_code(std::errc::no_such_file_or_directory).message();
    EXPECT_EQ(done.error(), ApiError("install_failed", "could not unpack: " + not_found));
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// What install attempts of gone processes left under .staging is cleared at start: an old install
// moved aside for its replacement goes back to its empty place, the rest is removed. Attempts of
// this process or of one still running, and names no attempt has, stay.
TEST(SweepStaging, ClearsTheAttemptsOfGoneProcessesAndPutsBackAnOldInstall) {
  orvex_testing::TempDir dir("orvex-sweep-staging");
  const fs::path tools = dir.path() / "tools";
  const fs::path staging = tools / ".staging";
  // No process has an id this large (the system's limit is 2^22).
  const std::string gone = "999999999";
  const std::string arch(registry::this_arch());
  write_file(staging / ("demo-1.0.0-" + gone) / "download.part", std::string(1000, 'x'));
  write_file(staging / ("demo-1.0.0-" + gone) / "files" / "demo", std::string(24, 'y'));
  write_file(staging / ("demo-1.0.0-" + std::to_string(::getpid())) / "download.part", "mine");
  write_file(staging / "demo-1.0.0-1" / "download.part", "the first process's");
  write_file(staging / "notes" / "keep", "not an attempt");
  // Moved aside while 0.9.0 was being replaced; its place is empty.
  orvex_tools::testing::write_install(tools, orvex_tools::testing::receipt("demo", "0.9.0", {{"demo", "demo"}}), {},
                         staging / ("demo-0.9.0-" + gone + ".old"));
  // Moved aside while 2.0.0 was replaced, and the new one is in place.
  const fs::path placed = orvex_tools::testing::write_install(tools, orvex_tools::testing::receipt("demo", "2.0.0", {{"demo", "demo"}}));
  write_file(placed / "files" / "demo", "new");
  orvex_tools::testing::write_install(tools, orvex_tools::testing::receipt("demo", "2.0.0", {{"demo", "demo"}}), {},
                         staging / ("demo-2.0.0-" + gone + ".old"));
  const std::uint64_t old_bytes = fs::file_size(staging / ("demo-2.0.0-" + gone + ".old") / "receipt.json") +
                                  fs::file_size(staging / ("demo-2.0.0-" + gone + ".old") / "files" / "demo");

  EXPECT_EQ(sweep_staging(tools), 1000 + 24 + old_bytes);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(staging)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept = {"demo-1.0.0-" + std::to_string(::getpid()), "demo-1.0.0-1", "notes"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  const auto back = installed::read_install(paths::version_dir(tools, "demo", "0.9.0", arch), "demo");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->receipt.version, "0.9.0");
  EXPECT_EQ(read_file(placed / "files" / "demo"), "new");
  EXPECT_EQ(sweep_staging(dir.path() / "no-tools-yet"), 0u);
}

TEST(NativeProgram, IsAnElfOfThisMachinesClassAndArchitecture) {
  orvex_testing::TempDir dir;
  std::string elf = read_file("/usr/bin/true");
  ASSERT_GT(elf.size(), 20U);
  std::string other_machine = elf;
  other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7f);
  std::string other_class = elf;
  other_class[4] = static_cast<char>(other_class[4] == 2 ? 1 : 2);
  struct Case {
    std::string name;
    std::string content;
    bool native;
  };
  const std::vector<Case> cases = {
      {"this machine's program", elf, true},
      {"another machine's", other_machine, false},
      {"another class", other_class, false},
      {"a script", "#!/bin/sh\n", false},
      {"the magic alone", "\x7f" "ELF", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "p", c.content);
    EXPECT_EQ(is_native_program(dir.path() / "p"), c.native);
  }
  EXPECT_FALSE(is_native_program(dir.path() / "absent"));
}

TEST(Plan, ChoosesTheVersionAndDownloadOrSaysWhyNot) {
  registry::Index index = one_tool();
  const registry::Artifact any{.url = "https://example.org/a", .sha256 = std::string(64, 'a'), .size = 1,
                               .format = Format::Raw, .files = {{"demo", at("demo")}}};
  auto& versions = index.tools.at("demo").versions;
  versions.emplace("1.0.0", version_with({{"linux-x64", any}, {"linux-arm64", any}}));
  versions.emplace("1.1.0", version_with({{"linux-x64", any}, {"linux-arm64", any}}));
  versions.emplace("2.0.0", version_with({{"linux-riscv64", any}, {"windows-x64", any}}));
  versions.emplace("3.0.0", version_with({{"linux-arm64", any}}));
  versions.emplace("4.0.0", version_with({{"linux-x64", any}}));
  index.revocations.push_back({.tool = "demo", .version = "4.0.0", .reason = "it deletes files"});
  const std::string builtin(orvex_wm_types::manifest::tools::builtins().front().id);
  const auto bad_range = orvex_wm_types::manifest::tools::VersionRange::parse(">>1");
  ASSERT_FALSE(bad_range.has_value());

  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> range;
    std::string arch;
    bool foreign;
    std::optional<std::pair<std::string, std::string>> planned;  // version, arch
    std::optional<ApiError> refused;
  };
  const std::vector<Case> cases = {
      {"the best of a range", "demo", "^1", "linux-x64", false, std::pair{"1.1.0", "linux-x64"}, std::nullopt},
      {"this arch", "demo", "1.0.0", "linux-arm64", false, std::pair{"1.0.0", "linux-arm64"}, std::nullopt},
      {"a built-in", builtin, std::nullopt, "linux-x64", false, std::nullopt,
       ApiError("tool_builtin", builtin + " is part of the system; there is nothing to install, declare it in tools")},
      {"unknown", "nothere", std::nullopt, "linux-x64", false, std::nullopt,
       ApiError("tool_unknown", "nothere is not in Orvex's tool registry")},
      {"a bad range", "demo", ">>1", "linux-x64", false, std::nullopt, bad_range.error()},
      {"only revoked in range", "demo", ">=4", "linux-x64", false, std::nullopt,
       ApiError("tool_revoked", "demo 4.0.0 is revoked (it deletes files)")},
      {"no build for this arch", "demo", "2.0.0", "linux-x64", false, std::nullopt,
       ApiError("arch_unsupported", "demo 2.0.0 has no build for linux-x64 (it has linux-riscv64, windows-x64)")},
      {"the other arch runs here", "demo", "3.0.0", "linux-x64", true, std::pair{"3.0.0", "linux-arm64"},
       std::nullopt},
      {"the other arch does not run here", "demo", "3.0.0", "linux-x64", false, std::nullopt,
       ApiError("arch_unsupported", "demo 3.0.0 has no build for linux-x64 (it has linux-arm64)")},
      {"the best is revoked: the one below", "demo", std::nullopt, "linux-arm64", false,
       std::pair{"3.0.0", "linux-arm64"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> range;
    if (c.range) range = *c.range;
    auto planned = plan(index, c.id, range, c.arch, c.foreign);
    if (c.planned) {
      ASSERT_TRUE(planned.has_value()) << planned.error().debug_string();
      EXPECT_EQ(planned->version, c.planned->first);
      EXPECT_EQ(planned->arch, c.planned->second);
      EXPECT_EQ(planned->artifact, &versions.at(c.planned->first).artifacts.at(c.planned->second));
      EXPECT_EQ(planned->record, &versions.at(c.planned->first));
      continue;
    }
    ASSERT_FALSE(planned.has_value());
    if (c.refused) EXPECT_EQ(planned.error(), *c.refused);
  }
}

TEST(Plan, NothingInRangeQuotesTheRangeAndListsEveryVersion) {
  registry::Index index = one_tool();
  const registry::Artifact any{.url = "https://example.org/a", .sha256 = std::string(64, 'a'), .size = 1,
                               .format = Format::Raw, .files = {{"demo", at("demo")}}};
  index.tools.at("demo").versions.emplace("1.0.0", version_with({{"linux-x64", any}}));
  index.tools.at("demo").versions.emplace("1.2.0", version_with({{"linux-x64", any}}));
  auto planned = plan(index, "demo", ">=9 <10", "linux-x64", false);
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error(), ApiError("version_unsatisfied",
                                      R"(the registry has no demo version in ">=9 <10" (it lists 1.0.0, 1.2.0))"));
}

TEST(Plan, HereAsksTheProbeForTheOtherArchitecture) {
  registry::Index index = one_tool();
  const std::string other = registry::this_arch() == "linux-x64" ? "linux-arm64" : "linux-x64";
  const registry::Artifact any{.url = "https://example.org/a", .sha256 = std::string(64, 'a'), .size = 1,
                               .format = Format::Raw, .files = {{"demo", at("demo")}}};
  index.tools.at("demo").versions.emplace("1.0.0", version_with({{other, any}}));
  for (bool runs : {true, false}) {
    SCOPED_TRACE(runs);
    int asked = 0;
    Checks checks = default_checks();
    checks.foreign_arch_runs = [&] {
      ++asked;
      return runs;
    };
    auto planned = plan_here(index, "demo", std::nullopt, checks);
    EXPECT_EQ(asked, 1);
    if (runs) {
      ASSERT_TRUE(planned.has_value());
      EXPECT_EQ(planned->arch, other);
    } else {
      ASSERT_FALSE(planned.has_value());
      EXPECT_EQ(planned.error().code, "arch_unsupported");
    }
  }
}

TEST(MakeExecutable, SetsExactly0755) {
  orvex_testing::TempDir dir;
  write_file(dir.path() / "p", "x");
  ::chmod((dir.path() / "p").c_str(), 06777);
  ASSERT_TRUE(make_executable(dir.path() / "p").has_value());
  EXPECT_EQ(mode_of(dir.path() / "p"), 0755U);
  EXPECT_FALSE(make_executable(dir.path() / "absent").has_value());
}

}  // namespace
}  // namespace orvex_tools::install
