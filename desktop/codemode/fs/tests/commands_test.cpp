// The plain file commands over a real tree: the exact replies, the exact error messages and what
// each command leaves on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/tests/tree.h"
#include "libs/platform/json/read.h"

namespace orvex_codemode_host::fs::testing {
namespace {

bool is_link(const Tree& t, const char* relative) { return S_ISLNK(t.lstat_of(relative).st_mode); }
bool absent(const Tree& t, const char* relative) {
  struct stat st {};
  return ::lstat(t.at(relative).c_str(), &st) != 0;
}
unsigned mode_of(const Tree& t, const char* relative) { return t.lstat_of(relative).st_mode & 07777; }
// The process's file-creation mask (read by setting it and putting it back).
unsigned creation_mask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}
// The names in the tree's root, to see that no temporary file was left beside a written one.
std::string names(const Tree& t, const char* folder = "") {
  std::vector<std::string> all;
  for (const auto& e : stdfs::directory_iterator(t.at(folder))) all.push_back(e.path().filename().string());
  std::sort(all.begin(), all.end());
  std::string joined;
  for (const std::string& n : all) joined += n + " ";
  return joined;
}

TEST(Commands, OnlyTheTwelveFileCommandsAreServedAndTheirArgumentsAreDecodedFirst) {
  const Tree tree;
  for (const char* other : {"fs.find", "fs.search", "fs.nope", "read", "wm.fs.read"}) {
    EXPECT_FALSE(command(other, orvex_testing::json(R"({"path":"/"})"))) << other;
  }
  struct Decoding {
    const char* name;
    const char* args;
    const char* answer;
  };
  for (const Decoding& d : {
           Decoding{"fs.write", R"({"path":"{root}/x"})", "invalid_args: missing field `content`"},
           // Null is absent for an optional key only.
           Decoding{"fs.write", R"({"path":"{root}/x","content":null})",
                    "invalid_args: invalid type: null, expected a string"},
           Decoding{"fs.read", R"({"path":"{root}/a.txt","offset":-1})",
                    "invalid_args: invalid value: integer `-1`, expected u64"},
           Decoding{"fs.stat", R"({"path":"{root}/a.txt","path":"{root}/b"})", "invalid_args: duplicate field `path`"},
           Decoding{"fs.exists", "null", "invalid_args: invalid type: null, expected struct ListArgs"},
           // Keys that are not listed are ignored; null counts as absent.
           Decoding{"fs.exists", R"({"path":"{root}/a.txt","reason":"look"})", R"({"exists":true})"},
           Decoding{"fs.mkdir", R"({"path":"{root}/made","recursive":null})", R"({"path":"{root}/made"})"},
           // An array lists the values in the record's order.
           Decoding{"fs.write", R"(["{root}/arr.txt","by position"])", R"({"path":"{root}/arr.txt","bytes":11})"},
           Decoding{"fs.read", R"(["{root}/a.txt",1,1])", R"({"content":"alpha","lines":1,"truncated":false})"},
           Decoding{"fs.rename", R"(["{root}/a.txt"])", "invalid_args: invalid length 1, expected struct MoveArgs with 2 elements"},
       }) {
    SCOPED_TRACE(d.args);
    // Read with every member kept as written, so that the decoder sees a repeated key.
    auto args = orvex_json::read(tree.fill(d.args), {.duplicates = orvex_json::DuplicateKeys::Keep});
    ASSERT_TRUE(args);
    auto answer = command(d.name, std::move(*args));
    ASSERT_TRUE(answer);
    EXPECT_EQ(outcome(*answer), expected_outcome(tree.fill(d.answer)));
  }
}

TEST(Commands, Write) {
  const Case cases[] = {
      {"creates the missing folders", R"({"path":"{root}/new/deep/f.txt","content":"hi"})",
       R"({"path":"{root}/new/deep/f.txt","bytes":2})",
       [](const Tree& t) {
         EXPECT_EQ(t.text_of("new/deep/f.txt"), "hi");
         EXPECT_EQ(mode_of(t, "new/deep/f.txt"), 0666u & ~creation_mask());
         EXPECT_EQ(mode_of(t, "new"), 0777u & ~creation_mask());
       }},
      {"empties a file and keeps its mode", R"({"path":"{root}/a.txt","content":""})",
       R"({"path":"{root}/a.txt","bytes":0})",
       [](const Tree& t) {
         EXPECT_EQ(t.text_of("a.txt"), "");
         EXPECT_EQ(mode_of(t, "a.txt"), 0644u);
         EXPECT_EQ(names(t), "a.txt dangling dir empty-dir empty.txt link-dir link-file loop old.txt ro.txt \xff.bin ");
       }},
      {"writes UTF-8 bytes whole", R"({"path":"{root}/dir/inner.txt","content":"h\u00e9 \ud83d\ude00\n"})",
       R"({"path":"{root}/dir/inner.txt","bytes":9})",
       [](const Tree& t) { EXPECT_EQ(t.text_of("dir/inner.txt"), "h\xC3\xA9 \xF0\x9F\x98\x80\n"); }},
      {"a link stands for its target", R"({"path":"{root}/link-file","content":"via link"})",
       R"({"path":"{root}/a.txt","bytes":8})",
       [](const Tree& t) {
         EXPECT_EQ(t.text_of("a.txt"), "via link");
         EXPECT_TRUE(is_link(t, "link-file"));
       }},
      {"a dangling link stands for itself", R"({"path":"{root}/dangling","content":"here"})",
       R"({"path":"{root}/dangling","bytes":4})",
       [](const Tree& t) {
         EXPECT_FALSE(is_link(t, "dangling"));
         EXPECT_EQ(t.text_of("dangling"), "here");
         EXPECT_TRUE(absent(t, "missing-target"));
       }},
      {"a folder", R"({"path":"{root}/dir","content":"x"})", "fs: cannot write {root}/dir: Is a directory (os error 21)",
       [](const Tree& t) { EXPECT_EQ(names(t, "dir"), "inner.txt sub "); }},
      {"a file where a folder should be", R"({"path":"{root}/a.txt/x","content":"x"})",
       "fs: cannot create {root}/a.txt: Not a directory (os error 20)"},
      {"a climb in the missing part", R"({"path":"{root}/nope/../x","content":"x"})",
       "fs: cannot resolve {root}/nope/../x"},
      {"a link that loops", R"({"path":"{root}/loop/x","content":"x"})",
       "fs: cannot resolve {root}/loop/x: Too many levels of symbolic links"},
  };
  check("fs.write", cases);
}

TEST(Commands, Append) {
  const Case cases[] = {
      {"at the end of a file", R"({"path":"{root}/a.txt","content":"beta"})", R"({"path":"{root}/a.txt","bytes":4})",
       [](const Tree& t) { EXPECT_EQ(t.text_of("a.txt"), "alpha\nbeta"); }},
      {"creates a missing file", R"({"path":"{root}/dir/new.log","content":"one\n"})",
       R"({"path":"{root}/dir/new.log","bytes":4})",
       [](const Tree& t) { EXPECT_EQ(t.text_of("dir/new.log"), "one\n"); }},
      {"never creates folders", R"({"path":"{root}/nope/f.txt","content":"x"})",
       "fs: cannot open {root}/nope/f.txt: No such file or directory (os error 2)",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "nope")); }},
      {"never creates what a dangling link points to", R"({"path":"{root}/dangling","content":"x"})",
       "fs: cannot open {root}/dangling: Too many levels of symbolic links (os error 40)",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "missing-target")); }},
      {"a folder", R"({"path":"{root}/dir","content":"x"})", "fs: cannot open {root}/dir: Is a directory (os error 21)"},
  };
  check("fs.append", cases);
}

TEST(Commands, Touch) {
  const Case cases[] = {
      {"an existing file is left as it is", R"({"path":"{root}/a.txt"})", R"({"path":"{root}/a.txt","created":false})",
       [](const Tree& t) {
         EXPECT_EQ(t.lstat_of("a.txt").st_mtim.tv_sec, kStamp);
         EXPECT_EQ(t.text_of("a.txt"), "alpha\n");
       }},
      {"an existing folder, recursive ignored", R"({"path":"{root}/dir","recursive":false})",
       R"({"path":"{root}/dir","created":false})",
       [](const Tree& t) { EXPECT_EQ(t.lstat_of("dir").st_mtim.tv_sec, kStamp); }},
      {"creates an empty file and its folders", R"({"path":"{root}/n/m/t.txt"})",
       R"({"path":"{root}/n/m/t.txt","created":true})",
       [](const Tree& t) { EXPECT_EQ(t.text_of("n/m/t.txt"), ""); }},
      {"a file where a folder should be", R"({"path":"{root}/a.txt/t"})",
       "fs: cannot create {root}/a.txt: Not a directory (os error 20)"},
      {"never creates what a dangling link points to", R"({"path":"{root}/dangling"})",
       "fs: cannot create {root}/dangling: Too many levels of symbolic links (os error 40)",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "missing-target")); }},
  };
  check("fs.touch", cases);
}

TEST(Commands, Mkdir) {
  const Case cases[] = {
      {"with every missing ancestor", R"({"path":"{root}/x/y/z"})", R"({"path":"{root}/x/y/z"})",
       [](const Tree& t) { EXPECT_TRUE(stdfs::is_directory(t.at("x/y/z"))); }},
      {"an existing folder", R"({"path":"{root}/dir"})", R"({"path":"{root}/dir"})"},
      {"an existing folder, not recursive", R"({"path":"{root}/dir","recursive":false})",
       "fs: cannot create {root}/dir: File exists (os error 17)"},
      {"one folder, not recursive", R"({"path":"{root}/dir/one","recursive":false})", R"({"path":"{root}/dir/one"})"},
      {"a missing parent, not recursive", R"({"path":"{root}/x/y","recursive":false})",
       "fs: cannot create {root}/x/y: No such file or directory (os error 2)",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "x")); }},
      {"a file in the way", R"({"path":"{root}/a.txt"})", "fs: cannot create {root}/a.txt: File exists (os error 17)"},
      {"a file on the way", R"({"path":"{root}/a.txt/y"})", "fs: cannot create {root}/a.txt/y: Not a directory (os error 20)"},
      {"through a link to a folder", R"({"path":"{root}/link-dir/new"})", R"({"path":"{root}/dir/new"})",
       [](const Tree& t) { EXPECT_TRUE(stdfs::is_directory(t.at("dir/new"))); }},
  };
  check("fs.mkdir", cases);
}

TEST(Commands, Remove) {
  const Case cases[] = {
      {"a file", R"({"path":"{root}/a.txt"})", R"({"path":"{root}/a.txt"})",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "a.txt")); }},
      {"an empty folder", R"({"path":"{root}/empty-dir"})", R"({"path":"{root}/empty-dir"})",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "empty-dir")); }},
      {"a folder that is not empty", R"({"path":"{root}/dir"})",
       "fs: cannot remove {root}/dir: Directory not empty (os error 39)",
       [](const Tree& t) { EXPECT_EQ(t.text_of("dir/inner.txt"), "inner"); }},
      {"a whole tree", R"({"path":"{root}/dir","recursive":true})", R"({"path":"{root}/dir"})",
       [](const Tree& t) {
         EXPECT_TRUE(absent(t, "dir"));
         EXPECT_TRUE(is_link(t, "link-dir"));
       }},
      {"a link itself, never what it leads to", R"({"path":"{root}/link-file"})", R"({"path":"{root}/link-file"})",
       [](const Tree& t) {
         EXPECT_TRUE(absent(t, "link-file"));
         EXPECT_EQ(t.text_of("a.txt"), "alpha\n");
       }},
      {"a link to a folder, without descending", R"({"path":"{root}/link-dir/","recursive":true})",
       R"({"path":"{root}/link-dir"})",
       [](const Tree& t) {
         EXPECT_TRUE(absent(t, "link-dir"));
         EXPECT_EQ(t.text_of("dir/inner.txt"), "inner");
       }},
      {"a file through a link to its folder", R"({"path":"{root}/link-dir/inner.txt"})",
       R"({"path":"{root}/dir/inner.txt"})",
       [](const Tree& t) {
         EXPECT_TRUE(absent(t, "dir/inner.txt"));
         EXPECT_TRUE(is_link(t, "link-dir"));
       }},
      {"a dangling link itself", R"({"path":"{root}/dangling"})", R"({"path":"{root}/dangling"})",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "dangling")); }},
      {"a link to itself", R"({"path":"{root}/loop"})", R"({"path":"{root}/loop"})",
       [](const Tree& t) { EXPECT_TRUE(absent(t, "loop")); }},
      {"a missing path", R"({"path":"{root}/missing"})",
       "fs: cannot stat {root}/missing: No such file or directory (os error 2)"},
  };
  check("fs.remove", cases);
}

// A tree that cannot be removed whole says, with the system's refusal, how much of it went: the
// file the system keeps (immutable for the superuser, in a folder closed to writes otherwise) stays
// with the folders that hold it.
TEST(Commands, ATreeRemovedInPartSaysHowMuchWent) {
  const Tree tree;
  tree.put("tree/a.txt", "a");
  tree.put("tree/b.txt", "b");
  tree.put("tree/sub/kept.txt", "kept");
  const bool superuser = ::geteuid() == 0;
  const std::string kept = tree.at("tree/sub/kept.txt").native();
  const std::string sub = tree.at("tree/sub").native();
  const auto hold = [&](bool on) {
    if (!superuser) {
      ::chmod(sub.c_str(), on ? 0500 : 0700);
      return true;
    }
    const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool held = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (held) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      held = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return held;
  };
  if (!hold(true)) GTEST_SKIP() << "this file system keeps no file from its superuser";
  const std::string refusal = superuser ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)";
  const std::string answer = outcome(remove(PathArgs{tree.at("tree").native(), true}));
  hold(false);
  EXPECT_EQ(answer, "fs: cannot remove " + tree.at("tree").native() + ": " + refusal +
                        "; 2 entries in it were removed before that");
  EXPECT_TRUE(absent(tree, "tree/a.txt"));
  EXPECT_TRUE(absent(tree, "tree/b.txt"));
  EXPECT_EQ(tree.text_of("tree/sub/kept.txt"), "kept");
}

TEST(Commands, Rename) {
  const Case cases[] = {
      {"onto an existing file", R"({"path":"{root}/a.txt","to":"{root}/dir/inner.txt"})",
       R"({"from":"{root}/a.txt","to":"{root}/dir/inner.txt"})",
       [](const Tree& t) {
         EXPECT_TRUE(absent(t, "a.txt"));
         EXPECT_EQ(t.text_of("dir/inner.txt"), "alpha\n");
       }},
      {"both paths resolved", R"({"path":"{root}/link-dir/inner.txt","to":"{root}/link-dir/moved.txt"})",
       R"({"from":"{root}/dir/inner.txt","to":"{root}/dir/moved.txt"})"},
      {"a dangling link itself", R"({"path":"{root}/dangling","to":"{root}/dir/moved"})",
       R"({"from":"{root}/dangling","to":"{root}/dir/moved"})",
       [](const Tree& t) { EXPECT_TRUE(is_link(t, "dir/moved")); }},
      {"a link itself, never what it leads to", R"({"path":"{root}/link-dir","to":"{root}/empty-dir/moved"})",
       R"({"from":"{root}/link-dir","to":"{root}/empty-dir/moved"})",
       [](const Tree& t) {
         EXPECT_TRUE(is_link(t, "empty-dir/moved"));
         EXPECT_TRUE(absent(t, "link-dir"));
         EXPECT_EQ(t.text_of("dir/inner.txt"), "inner");
       }},
      {"onto a link, which is replaced", R"({"path":"{root}/empty.txt","to":"{root}/link-file"})",
       R"({"from":"{root}/empty.txt","to":"{root}/link-file"})",
       [](const Tree& t) {
         EXPECT_FALSE(is_link(t, "link-file"));
         EXPECT_EQ(t.text_of("a.txt"), "alpha\n");
       }},
      {"never creates folders", R"({"path":"{root}/a.txt","to":"{root}/nope/b.txt"})",
       "fs: cannot move {root}/a.txt to {root}/nope/b.txt: No such file or directory (os error 2)",
       [](const Tree& t) { EXPECT_EQ(t.text_of("a.txt"), "alpha\n"); }},
      {"a missing source", R"({"path":"{root}/missing","to":"{root}/b"})",
       "fs: cannot move {root}/missing to {root}/b: No such file or directory (os error 2)"},
      {"a folder onto one that is not empty", R"({"path":"{root}/empty-dir","to":"{root}/dir"})",
       "fs: cannot move {root}/empty-dir to {root}/dir: Directory not empty (os error 39)"},
      {"the second path unresolvable", R"({"path":"{root}/a.txt","to":"{root}/x/../b"})", "fs: cannot resolve {root}/x/../b"},
  };
  check("fs.rename", cases);
}

TEST(Commands, Copy) {
  const Case cases[] = {
      {"with its mode, into new folders", R"({"path":"{root}/ro.txt","to":"{root}/n/m/c.txt"})",
       R"({"from":"{root}/ro.txt","to":"{root}/n/m/c.txt","bytes":1})",
       [](const Tree& t) {
         EXPECT_EQ(t.text_of("n/m/c.txt"), "r");
         EXPECT_EQ(mode_of(t, "n/m/c.txt"), 0444u);
       }},
      {"onto an existing, longer file", R"({"path":"{root}/dir/inner.txt","to":"{root}/a.txt"})",
       R"({"from":"{root}/dir/inner.txt","to":"{root}/a.txt","bytes":5})",
       [](const Tree& t) { EXPECT_EQ(t.text_of("a.txt"), "inner"); }},
      {"onto itself, through a link", R"({"path":"{root}/a.txt","to":"{root}/link-file"})",
       R"({"from":"{root}/a.txt","to":"{root}/a.txt","bytes":6})",
       [](const Tree& t) { EXPECT_EQ(t.text_of("a.txt"), "alpha\n"); }},
      {"a folder, once the destination's folders are made", R"({"path":"{root}/dir","to":"{root}/out/x"})",
       "fs: cannot copy {root}/dir to {root}/out/x: Is a directory (os error 21)",
       [](const Tree& t) {
         EXPECT_TRUE(stdfs::is_directory(t.at("out")));
         EXPECT_TRUE(absent(t, "out/x"));
       }},
      {"a missing source", R"({"path":"{root}/missing","to":"{root}/b"})",
       "fs: cannot copy {root}/missing to {root}/b: No such file or directory (os error 2)"},
      {"a dangling link", R"({"path":"{root}/dangling","to":"{root}/b"})",
       "fs: cannot copy {root}/dangling to {root}/b: No such file or directory (os error 2)"},
      {"onto a folder", R"({"path":"{root}/a.txt","to":"{root}/dir"})",
       "fs: cannot copy {root}/a.txt to {root}/dir: Is a directory (os error 21)"},
  };
  check("fs.copy", cases);
}

TEST(Commands, ListDir) {
  const Case cases[] = {
      {"sorted by the bytes of the names, links as files, names made text",
       R"({"path":"{root}"})",
       R"({"path":"{root}","entries":[
           {"name":"a.txt","kind":"file","size":6},
           {"name":"dangling","kind":"file","size":14},
           {"name":"dir","kind":"dir","size":{size:dir}},
           {"name":"empty-dir","kind":"dir","size":{size:empty-dir}},
           {"name":"empty.txt","kind":"file","size":0},
           {"name":"link-dir","kind":"file","size":3},
           {"name":"link-file","kind":"file","size":5},
           {"name":"loop","kind":"file","size":4},
           {"name":"old.txt","kind":"file","size":0},
           {"name":"ro.txt","kind":"file","size":1},
           {"name":"\ufffd.bin","kind":"file","size":1}]})"},
      {"an empty folder", R"({"path":"{root}/empty-dir"})", R"({"path":"{root}/empty-dir","entries":[]})"},
      {"a link to a folder lists the folder", R"({"path":"{root}/link-dir"})",
       R"({"path":"{root}/dir","entries":[{"name":"inner.txt","kind":"file","size":5},
                                          {"name":"sub","kind":"dir","size":{size:dir/sub}}]})"},
      {"a file", R"({"path":"{root}/a.txt"})", "fs: cannot list {root}/a.txt: Not a directory (os error 20)"},
      {"a missing folder", R"({"path":"{root}/missing"})",
       "fs: cannot list {root}/missing: No such file or directory (os error 2)"},
      {"a dangling link", R"({"path":"{root}/dangling"})",
       "fs: cannot list {root}/dangling: No such file or directory (os error 2)"},
  };
  check("fs.listDir", cases);
}

TEST(Commands, Stat) {
  const Case cases[] = {
      {"a file", R"({"path":"{root}/a.txt"})",
       R"({"path":"{root}/a.txt","kind":"file","size":6,"modifiedUnix":1700000000,"readonly":false})"},
      {"a file without write bits", R"({"path":"{root}/ro.txt"})",
       R"({"path":"{root}/ro.txt","kind":"file","size":1,"modifiedUnix":1700000000,"readonly":true})"},
      {"a link to a folder is the folder", R"({"path":"{root}/link-dir"})",
       R"({"path":"{root}/dir","kind":"dir","size":{size:dir},"modifiedUnix":1700000000,"readonly":false})"},
      {"changed before 1970", R"({"path":"{root}/old.txt"})",
       R"({"path":"{root}/old.txt","kind":"file","size":0,"modifiedUnix":null,"readonly":false})"},
      {"a dangling link", R"({"path":"{root}/dangling"})",
       "fs: cannot stat {root}/dangling: No such file or directory (os error 2)"},
      {"a missing path", R"({"path":"{root}/dir/missing"})",
       "fs: cannot stat {root}/dir/missing: No such file or directory (os error 2)"},
      {"below a file", R"({"path":"{root}/a.txt/x"})", "fs: cannot stat {root}/a.txt/x: Not a directory (os error 20)"},
  };
  check("fs.stat", cases);
}

TEST(Commands, Exists) {
  const Case cases[] = {
      {"a file", R"({"path":"{root}/a.txt"})", R"({"exists":true})"},
      {"a folder through a link", R"({"path":"{root}/link-dir/sub"})", R"({"exists":true})"},
      {"a missing path", R"({"path":"{root}/missing/x"})", R"({"exists":false})"},
      {"a dangling link", R"({"path":"{root}/dangling"})", R"({"exists":false})"},
      {"a link to itself", R"({"path":"{root}/loop"})", R"({"exists":false})"},
      {"a climb in the missing part, unresolvable", R"({"path":"{root}/missing/../a.txt"})", R"({"exists":false})"},
      {"below a file", R"({"path":"{root}/a.txt/x"})", R"({"exists":false})"},
  };
  check("fs.exists", cases);
}

TEST(Commands, APipeNeverHoldsTheThread) {
  const Tree tree;
  ASSERT_EQ(::mkfifo(tree.at("pipe").c_str(), 0644), 0);
  struct Call {
    const char* name;
    const char* args;
    const char* answer;
  };
  for (const Call& c : {
           Call{"fs.read", R"({"path":"{root}/pipe"})", "fs: {root}/pipe is not a regular file (a named pipe)"},
           Call{"fs.append", R"({"path":"{root}/pipe","content":"x"})",
                "fs: {root}/pipe is not a regular file (a named pipe)"},
           Call{"fs.copy", R"({"path":"{root}/pipe","to":"{root}/b"})",
                "fs: {root}/pipe is not a regular file (a named pipe)"},
           Call{"fs.copy", R"({"path":"{root}/a.txt","to":"{root}/pipe"})",
                "fs: {root}/pipe is not a regular file (a named pipe)"},
           Call{"fs.stat", R"({"path":"{root}/pipe"})",
                R"({"path":"{root}/pipe","kind":"file","size":0,"modifiedUnix":{mtime},"readonly":false})"},
       }) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    std::string answer = tree.fill(c.answer);
    if (const std::size_t at = answer.find("{mtime}"); at != std::string::npos) {
      answer.replace(at, 7, std::to_string(tree.lstat_of("pipe").st_mtim.tv_sec));
    }
    EXPECT_EQ(outcome(run(c.name, tree.fill(c.args))), expected_outcome(answer));
  }
  EXPECT_TRUE(absent(tree, "b"));
}

// Removing or moving a link that leads out of the tree acts on the link: the folder it leads to
// keeps every file, and stays where it was.
TEST(Commands, ALinkToAnOutsideFolderIsRemovedOrMovedAsTheLink) {
  struct Call {
    const char* name;
    const char* args;
    const char* answer;
    const char* link_after;  // where the link is afterwards; empty when it is gone
  };
  const Call calls[] = {
      {"fs.remove", R"({"path":"{root}/build","recursive":true})", R"({"path":"{root}/build"})", ""},
      {"fs.remove", R"({"path":"{root}/build/","recursive":true})", R"({"path":"{root}/build"})", ""},
      {"fs.remove", R"({"path":"{root}/build"})", R"({"path":"{root}/build"})", ""},
      {"fs.rename", R"({"path":"{root}/build","to":"{root}/dir/build"})",
       R"({"from":"{root}/build","to":"{root}/dir/build"})", "dir/build"},
      {"fs.rename", R"({"path":"{root}/build/","to":"{root}/old-build"})",
       R"({"from":"{root}/build","to":"{root}/old-build"})", "old-build"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const Tree tree;
    orvex_testing::TempDir outside{"orvex-fs-outside"};
    orvex_testing::write_file(outside.path() / "kept.txt", "kept");
    orvex_testing::write_file(outside.path() / "sub" / "deep.txt", "deep");
    stdfs::create_directory_symlink(outside.path(), tree.at("build"));
    EXPECT_EQ(outcome(run(c.name, tree.fill(c.args))), expected_outcome(tree.fill(c.answer)));
    EXPECT_TRUE(absent(tree, "build"));
    if (*c.link_after != '\0') EXPECT_TRUE(is_link(tree, c.link_after));
    EXPECT_EQ(orvex_testing::read_file(outside.path() / "kept.txt"), "kept");
    EXPECT_EQ(orvex_testing::read_file(outside.path() / "sub" / "deep.txt"), "deep");
  }
}

// A device and a pipe are never read by line or size, nor replaced by a regular file: a paged read
// of /dev/zero would read forever, and a write would put a file in the pipe's or device's place.
TEST(Commands, DevicesAndPipesAreRefusedAsNotRegularFiles) {
  const Tree tree;
  ASSERT_EQ(::mkfifo(tree.at("pipe").c_str(), 0644), 0);
  // A null device of the tree's own (only the superuser may make one).
  const bool device = ::mknod(tree.at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  struct Call {
    const char* name;
    const char* args;
    const char* answer;
    bool needs_device = false;
  };
  const Call calls[] = {
      {"fs.read", R"({"path":"/dev/zero","offset":1,"limit":1})",
       "fs: /dev/zero is not a regular file (a character device)"},
      {"fs.read", R"({"path":"/dev/urandom","offset":2})",
       "fs: /dev/urandom is not a regular file (a character device)"},
      {"fs.read", R"({"path":"/dev/zero"})", "fs: /dev/zero is not a regular file (a character device)"},
      {"fs.patch", R"({"path":"/dev/zero","find":"a","replace":"b"})",
       "fs: /dev/zero is not a regular file (a character device)"},
      {"fs.read", R"({"path":"{root}/pipe","limit":3})", "fs: {root}/pipe is not a regular file (a named pipe)"},
      {"fs.write", R"({"path":"{root}/pipe","content":"x"})", "fs: {root}/pipe is not a regular file (a named pipe)"},
      {"fs.write", R"({"path":"{root}/null","content":"x"})",
       "fs: {root}/null is not a regular file (a character device)", true},
      {"fs.append", R"({"path":"{root}/null","content":"x"})",
       "fs: {root}/null is not a regular file (a character device)", true},
      {"fs.copy", R"({"path":"{root}/a.txt","to":"{root}/null"})",
       "fs: {root}/null is not a regular file (a character device)", true},
  };
  for (const Call& c : calls) {
    if (c.needs_device && !device) continue;
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(outcome(run(c.name, tree.fill(c.args))), expected_outcome(tree.fill(c.answer)));
  }
  EXPECT_TRUE(S_ISFIFO(tree.lstat_of("pipe").st_mode));
  if (device) EXPECT_TRUE(S_ISCHR(tree.lstat_of("null").st_mode));
  EXPECT_EQ(names(tree), std::string("a.txt dangling dir empty-dir empty.txt link-dir link-file loop ") +
                             (device ? "null " : "") + "old.txt pipe ro.txt \xff.bin ");
}

TEST(Commands, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  const Tree tree;
  const std::string raw = tree.at("\xff.bin").native();
  auto answer = stat(ListArgs{raw});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->as_object().find("path")->as_string(), tree.root().native() + "/\xEF\xBF\xBD.bin");
  auto failed = read(ReadArgs{tree.at("dir/\xfe").native(), std::nullopt, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "cannot read " + tree.root().native() + "/dir/\xEF\xBF\xBD: No such file or directory (os error 2)");
}

TEST(Commands, AReadOnlyFileIsReplacedOnlyByWhoMayWriteIt) {
  const Tree tree;
  auto answer = write(WriteArgs{tree.at("ro.txt").native(), "changed"});
  if (::geteuid() == 0) {
    // The superuser may write any file; the file keeps its bits.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(tree.text_of("ro.txt"), "changed");
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "cannot write " + tree.at("ro.txt").native() + ": Permission denied (os error 13)");
    EXPECT_EQ(tree.text_of("ro.txt"), "r");
  }
  EXPECT_EQ(mode_of(tree, "ro.txt"), 0444u);
}

TEST(Commands, UnreadableEntriesAnswerTheSystemsRefusal) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  const Tree tree;
  tree.put("secret", "s", 0000);
  ::chmod(tree.at("dir").c_str(), 0000);
  const std::string root = tree.root().native();
  EXPECT_EQ(outcome(read(ReadArgs{root + "/secret", std::nullopt, std::nullopt})),
            "fs: cannot read " + root + "/secret: Permission denied (os error 13)");
  EXPECT_EQ(outcome(list_dir(ListArgs{root + "/dir"})),
            "fs: cannot list " + root + "/dir: Permission denied (os error 13)");
  EXPECT_EQ(outcome(copy(MoveArgs{root + "/secret", root + "/copy"})),
            "fs: cannot copy " + root + "/secret to " + root + "/copy: Permission denied (os error 13)");
  ::chmod(tree.at("dir").c_str(), 0755);
}

}  // namespace
}  // namespace orvex_codemode_host::fs::testing
