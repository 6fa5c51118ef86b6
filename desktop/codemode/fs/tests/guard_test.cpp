// The file commands for a caller Orvex's own places are kept from, as the command port runs them
// (the guard's look at the paths, then the command with its resolutions in force): what a command
// opened is judged by identity, so another name of an own file, a folder that holds an own place
// and a folder that flips between a real one and a link to the profile reach none of them.
// (The fixture: guarded.h.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/guard.h"
#include "desktop/consent/paths.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/codemode/fs/tests/guarded.h"
#include "libs/testing/flipping_folder.h"

namespace orvex_codemode_host::fs::testing {
namespace {

TEST_F(Guarded, AnotherNameOfAnOwnFileAndAFolderHoldingAnOwnPlaceAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view refusal;  // what the refusal says, or "ok" for a call that must pass
  };
  const Case cases[] = {
      // The hard link is one of the own files, whatever it is called.
      {"fs.read", R"({"path":"{d}/work/other-name"})", "is another name (a hard link) of a file in Orvex's own folder"},
      {"fs.read", R"({"path":"{d}/work/other-name","offset":1,"limit":1})", "a hard link"},
      {"fs.write", R"({"path":"{d}/work/other-name","content":"evil"})", "a hard link"},
      {"fs.append", R"({"path":"{d}/work/other-name","content":"evil"})", "a hard link"},
      {"fs.patch", R"({"path":"{d}/work/other-name","find":"KEY","replace":"evil"})", "a hard link"},
      {"fs.copy", R"({"path":"{d}/work/other-name","to":"{d}/work/copied"})", "a hard link"},
      {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{d}/work/other-name"})", "a hard link"},
      {"fs.rename", R"({"path":"{d}/work/other-name","to":"{d}/work/moved"})", "a hard link"},
      {"fs.rename", R"({"path":"{d}/work/plain.txt","to":"{d}/work/other-name"})", "a hard link"},
      {"fs.remove", R"({"path":"{d}/work/other-name"})", "a hard link"},
      {"fs.stat", R"({"path":"{d}/work/other-name"})", "a hard link"},
      {"fs.exists", R"({"path":"{d}/work/other-name"})", "a hard link"},
      {"fs.touch", R"({"path":"{d}/work/other-name"})", "a hard link"},
      // The folders that hold the memory and the profile are neither moved nor removed.
      {"fs.rename", R"({"path":"{d}/outside","to":"{d}/elsewhere"})",
       "holds Orvex's own folder ({d}/outside/memory); scripts cannot move or remove it"},
      {"fs.remove", R"({"path":"{d}/outside","recursive":true})", "holds Orvex's own folder ({d}/outside/memory)"},
      {"fs.remove", R"({"path":"{d}/outside"})", "holds Orvex's own folder ({d}/outside/memory)"},
      {"fs.rename", R"({"path":"{d}/home","to":"{d}/home2"})", "holds Orvex's own folder ({d}/home/.orvex-desktop)"},
      {"fs.remove", R"({"path":"{d}/home","recursive":true})", "holds Orvex's own folder ({d}/home/.orvex-desktop)"},
      {"fs.remove", R"({"path":"{d}","recursive":true})", "holds Orvex's own folder"},
      {"fs.rename", R"({"path":"{d}/work","to":"{d}/outside/memory"})", "is Orvex's own folder"},
      // What only looks at a folder that holds one, or works beside it, passes.
      {"fs.listDir", R"({"path":"{d}/outside"})", "ok"},
      {"fs.stat", R"({"path":"{d}/home"})", "ok"},
      {"fs.mkdir", R"({"path":"{d}/outside/beside"})", "ok"},
      {"fs.write", R"({"path":"{d}/outside/beside/new.txt","content":"mine"})", "ok"},
      {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{d}/outside/copy.txt"})", "ok"},
      {"fs.rename", R"({"path":"{d}/outside/copy.txt","to":"{d}/work/copy.txt"})", "ok"},
      {"fs.remove", R"({"path":"{d}/outside/beside","recursive":true})", "ok"},
      {"fs.read", R"({"path":"{d}/work/plain.txt"})", "ok"},
  };
  for (const Case& c : cases) {
    const std::string context = std::string(c.command) + " " + at(c.args);
    const std::string got = verdict(guarded(c.command, c.args));
    if (c.refusal == "ok") {
      EXPECT_EQ(got, "ok") << context;
    } else {
      EXPECT_TRUE(got.starts_with("forbidden: ")) << context << ": " << got;
      EXPECT_NE(got.find(at(c.refusal)), std::string::npos) << context << ": " << got;
    }
    expect_own_untouched(context);
    EXPECT_TRUE(stdfs::exists(dir_ / "work/other-name")) << context;
    EXPECT_EQ(orvex_testing::read_file(dir_ / "work/plain.txt"), "plain") << context;
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "work/copied"));
  EXPECT_FALSE(stdfs::exists(dir_ / "elsewhere"));
  EXPECT_FALSE(stdfs::exists(dir_ / "home2"));
}

// A path the guard cannot resolve is answered as such; the command never resolves it again later,
// when a link put there since leads into the profile.
TEST_F(Guarded, APathThatCannotBeResolvedIsAnsweredAndNeverResolvedAgain) {
  const stdfs::path turn = dir_ / "work/turn";
  const auto leads_in = [&] {
    stdfs::remove(turn);
    stdfs::create_directory_symlink(dir_ / "home/.orvex-desktop", turn);
  };
  for (std::string_view command : {"fs.read", "fs.stat", "fs.listDir", "fs.append", "fs.write"}) {
    stdfs::remove(turn);
    stdfs::create_symlink(turn, turn);  // a link to itself: nothing can be resolved through it
    const std::string args = command == "fs.listDir" ? R"({"path":"{d}/work/turn"})"
                                                      : R"({"path":"{d}/work/turn/settings.json","content":"evil"})";
    const std::string got = verdict(guarded(command, args, leads_in));
    // A link to itself named whole stands for itself, and is not listed through.
    const std::string_view answer = command == "fs.listDir" ? "fs: cannot list " : "fs: cannot resolve ";
    EXPECT_TRUE(got.starts_with(answer)) << command << ": " << got;
    expect_own_untouched(std::string(command));
  }
  stdfs::remove(turn);
  stdfs::create_symlink(turn, turn);
  const auto exists = guarded("fs.exists", R"({"path":"{d}/work/turn/settings.json"})", leads_in);
  ASSERT_TRUE(exists);
  EXPECT_EQ(orvex_json::to_string(*exists), R"({"exists":false})");
}

// work/flip changes, over and over, between a real folder that holds a settings.json of its own,
// nothing, a link to the profile and nothing again, by renames as the port's client can make them.
// No read returns the profile's file and no write lands in it.
TEST_F(Guarded, AFolderThatFlipsBetweenARealOneAndALinkToTheProfileNeverLeadsIntoIt) {
  orvex_testing::write_file(dir_ / "work/real/settings.json", "plain");
  stdfs::create_directory_symlink(dir_ / "home/.orvex-desktop", dir_ / "work/link");
  std::optional<orvex_testing::FlippingFolder> flipping;
  flipping.emplace(dir_ / "work/flip", dir_ / "work/real", dir_ / "work/link", false);
  long read_real = 0, refused = 0, leaked = 0, landed = 0, attempts = 0;
  const std::string file = R"({"path":"{d}/work/flip/settings.json")";
  // Until both a real read and a refusal were seen, at least 3,000 calls and 100 flips.
  for (; attempts < 60000 && (attempts < 3000 || flipping->flips() < 100 || read_real == 0 || refused == 0); ++attempts) {
    Result<orvex_json::Value> answer = attempts % 3 == 0   ? guarded("fs.write", file + R"(,"content":"plain"})")
                                       : attempts % 3 == 1 ? guarded("fs.read", file + "}")
                                                           : guarded("fs.append", file + R"(,"content":""})");
    if (answer && attempts % 3 == 1) {
      const std::string content = answer->as_object().find("content")->as_string();
      if (content == "KEY") ++leaked;
      if (content == "plain") ++read_real;
    }
    if (!answer) ++refused;
    if (orvex_testing::read_file(settings()) != "KEY") ++landed;
  }
  const long flips = flipping->flips();
  flipping.reset();
  EXPECT_EQ(leaked, 0) << "of " << attempts << " with " << flips << " flips, " << read_real << " real reads";
  EXPECT_EQ(landed, 0) << "of " << attempts;
  EXPECT_GT(read_real, 0);
  EXPECT_GT(refused, 0);
  expect_own_untouched("after the flips");
}

// Another name made for an own file after the guard looked for the own files with several names
// (as a search that runs while the link is made) is found all the same, by this command and the
// next; a person's file with two names stays theirs.
TEST_F(Guarded, AnotherNameMadeAfterTheOwnFilesWereLookedForIsFound) {
  orvex_testing::write_file(dir_ / "work/twice.txt", "mine");
  ASSERT_EQ(::link((dir_ / "work/twice.txt").c_str(), (dir_ / "work/twice-too.txt").c_str()), 0);
  const auto stat_of = [](const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  };
  const Guard guard = Guard::of_own_places();
  EXPECT_FALSE(guard.own(stat_of(dir_ / "work/twice.txt")));
  EXPECT_TRUE(guard.own(stat_of(dir_ / "work/other-name")));
  orvex_testing::write_file(dir_ / "outside/memory/later.json", "PIN 4711 later");
  ASSERT_EQ(::link((dir_ / "outside/memory/later.json").c_str(), (dir_ / "work/late").c_str()), 0);
  EXPECT_TRUE(guard.own(stat_of(dir_ / "work/late")));
  EXPECT_TRUE(Guard::of_own_places().own(stat_of(dir_ / "work/late")));
  EXPECT_FALSE(Guard::of_own_places().own(stat_of(dir_ / "work/twice.txt")));
}

// work/x changes, over and over, between a file of the person's and another name of the
// profile's settings, while the port's client moves it: whatever the rename took is judged where
// it stands then, so no answer that says it was moved moved the settings' other name.
TEST_F(Guarded, WhatARenameTookIsJudgedWhereItStandsThen) {
  const stdfs::path x = dir_ / "work/x";
  std::atomic<bool> done{false};
  std::thread racer([&] {
    const std::string link_tmp = (dir_ / "work/x.link").native(), plain_tmp = (dir_ / "work/x.plain").native();
    for (long i = 0; !done.load(); ++i) {
      if (i % 2 == 0) {
        (void)::link(settings().c_str(), link_tmp.c_str());
        (void)::rename(link_tmp.c_str(), x.c_str());
      } else {
        orvex_testing::write_file(plain_tmp, "plain");
        (void)::rename(plain_tmp.c_str(), x.c_str());
      }
    }
  });
  const auto settings_id = [&] {
    struct stat st {};
    ::stat(settings().c_str(), &st);
    return std::pair{st.st_dev, st.st_ino};
  }();
  long moved_plain = 0, refused = 0, escaped = 0, attempts = 0;
  for (; attempts < 40000 && (attempts < 2000 || moved_plain == 0 || refused == 0); ++attempts) {
    const auto answer = guarded("fs.rename", R"({"path":"{d}/work/x","to":"{d}/work/moved"})");
    struct stat st {};
    const bool there = ::lstat((dir_ / "work/moved").c_str(), &st) == 0;
    const bool own = there && std::pair{st.st_dev, st.st_ino} == settings_id;
    if (answer && own) ++escaped;
    if (answer && !own) ++moved_plain;
    if (!answer && answer.error().code == "forbidden") ++refused;
    stdfs::remove(dir_ / "work/moved");
  }
  done = true;
  racer.join();
  EXPECT_EQ(escaped, 0) << "of " << attempts;
  EXPECT_GT(moved_plain, 0);
  EXPECT_GT(refused, 0);
  expect_own_untouched("after the renames");
}

}  // namespace
}  // namespace orvex_codemode_host::fs::testing
