#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "desktop/codemode/fs_find/fs_find.h"
#include "desktop/codemode/fs_find/tests/tree.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs_find {
namespace {

using Strings = std::vector<std::string>;

// A literal text matches itself, ignoring case unless told not to; a pattern is a regular
// expression tested against one line at a time, so its anchors meet the line's ends.
TEST_F(FsFindTest, TextIsLiteralUnlessGivenAsARegexAndCaseIsIgnoredByDefault) {
  file("f.txt", "a.b\naxb\nNOTE here\nthe note\n(x)\n");
  struct Case {
    const char* text;
    const char* extra;
    Strings lines;
  } cases[] = {
      {R"("a.b")", "", {"1"}},
      {R"({"regex":"a.b"})", "", {"1", "2"}},
      {R"("note")", "", {"3", "4"}},
      {R"("note")", R"(,"caseSensitive":true)", {"4"}},
      {R"({"regex":"^note"})", "", {"3"}},
      {R"({"regex":"e$"})", "", {"3", "4"}},
      {R"({"regex":"E$"})", R"(,"caseSensitive":true)", {}},
      {R"j("(x)")j", "", {"5"}},
      {R"("b\nax")", "", {}},  // a line break in the text: no single line holds it
      {R"({"regex":""})", "", {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    const auto page = reply("fs.search", std::string(R"({"roots":["$ROOT"],"text":)") + c.text + c.extra + "}");
    Strings lines;
    for (const auto& m : page.find("matches")->as_array()) lines.push_back(m.find("line")->number_text());
    EXPECT_EQ(lines, c.lines) << c.text << c.extra;
  }
}

// A literal matched with case finds exactly its bytes: metacharacters are plain, capitals and
// accented capitals differ, a match may start a file, end it without a line break or repeat on a
// line (counted once). The same lines come page by page when the cursor points into each file,
// and files of the same name in several folders are each read as themselves.
TEST_F(FsFindTest, ACaseSensitiveLiteralMatchesItsOwnBytesOnly) {
  file("f.txt", "a.b(start\naxb(\nA.B(\nxa.b(a.b(\ncaf\u00e9 a.b(\nCAF\u00c9\n\nend a.b(");
  file("d/f.txt", "no\na.b(\n");
  file("d/e/f.txt", "caf\u00e9\n");
  struct Case {
    const char* literal;
    Strings lines;
  } cases[] = {
      {"a.b(", {"d/f.txt:2", "f.txt:1", "f.txt:4", "f.txt:5", "f.txt:8"}},
      {"A.B(", {"f.txt:3"}},
      {"caf\u00e9", {"d/e/f.txt:1", "f.txt:5"}},
      {"CAF\u00c9", {"f.txt:6"}},
      {"(", {"d/f.txt:2", "f.txt:1", "f.txt:2", "f.txt:3", "f.txt:4", "f.txt:5", "f.txt:8"}},
      {"b(a", {"f.txt:4"}},
      {"a.b(x", {}},
  };
  for (const Case& c : cases) {
    const std::string args =
        std::string(R"({"roots":["$ROOT"],"caseSensitive":true,"text":")") + c.literal + "\"";
    Strings whole;
    for (const std::string& m : found(reply("fs.search", args + "}"))) whole.push_back(m.substr(0, m.rfind(':')));
    EXPECT_EQ(whole, c.lines) << c.literal;
    // One match a page, each page going on inside the file its cursor names.
    Strings paged;
    std::string cursor;
    for (int page = 0; page < 20; ++page) {
      const auto one = reply("fs.search", args + R"(,"limit":1)" + cursor + "}");
      for (const std::string& m : found(one)) paged.push_back(m.substr(0, m.rfind(':')));
      const auto* next = one.find("cursor");
      if (next == nullptr) break;
      cursor = R"(,"cursor":")" + next->as_string() + "\"";
    }
    EXPECT_EQ(paged, c.lines) << c.literal;
  }
}

// A literal matched with case is found at every place in a line and in a file: in each of the
// sixteen places a step of the search tests at once, past places that share only its first and
// last bytes, and in the last bytes of a file, which the search reaches by other means.
TEST_F(FsFindTest, ACaseSensitiveLiteralIsFoundWhereverItLies) {
  const std::string needles[] = {"q", "qz", "qaz", "include", "seventeen-bytes!!", std::string(33, 'n') + "q"};
  int case_number = 0;
  for (const std::string& needle : needles) {
    // The same length, the same first and last bytes, another middle (or none to change).
    std::string near = needle;
    if (near.size() >= 3) near[near.size() / 2] = '#';
    for (std::size_t offset = 0; offset <= 40; ++offset) {
      std::string before(offset, '-');
      if (near != needle && offset >= near.size()) before.replace(0, near.size(), near);
      const std::string first_line = before + needle + "--";
      const std::string name = "case" + std::to_string(++case_number);
      file(name, first_line + "\nother\n" + before + needle);
      SCOPED_TRACE(name + ": " + needle + " after " + std::to_string(offset) + " bytes");
      const auto page = reply("fs.search", R"({"roots":["$ROOT"],"caseSensitive":true,"glob":")" + name +
                                               R"(","text":")" + needle + R"("})");
      EXPECT_EQ(found(page), (Strings{name + ":1:" + first_line, name + ":3:" + before + needle}));
    }
  }
}

TEST_F(FsFindTest, ALineMatchesOnceAndCarriesItsPlaceAndRoot) {
  file("f.txt", "x x x\n");
  const auto page = reply("fs.search", R"({"roots":["$ROOT"],"text":"x"})");
  EXPECT_EQ(orvex_json::to_string(page), R"({"matches":[{"path":")" + root_text() + R"(/f.txt","root":")" +
                                             root_text() +
                                             R"(","line":1,"snippet":"x x x"}],"files":1,"skipped":{"tooLarge":0,"notText":0},"errors":[],"truncated":false})");
}

TEST_F(FsFindTest, WindowsLineEndsArePartOfNeitherTheLineNorTheSnippet) {
  file("crlf.txt", "one\r\ntwo\r\nlast\r");
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":{"regex":"(e|o)$"},"contextLines":1})")),
            (Strings{"crlf.txt:1:one\ntwo", "crlf.txt:2:one\ntwo\nlast\r"}));
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"two"})")), Strings{"crlf.txt:2:two"});
}

TEST_F(FsFindTest, ContextLinesStopAtTheEdgesOfTheFile) {
  file("f.txt", "m1\nl2\nm3\nl4\nm5\n");
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"m","contextLines":1})")),
            (Strings{"f.txt:1:m1\nl2", "f.txt:3:l2\nm3\nl4", "f.txt:5:l4\nm5"}));
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"m3","contextLines":3})")),
            (Strings{"f.txt:3:m1\nl2\nm3\nl4\nm5"}));
}

TEST(SnippetCutTest, KeepsThreeHundredCharactersAndMarksTheCut) {
  auto times = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  EXPECT_EQ(cut(""), "");
  EXPECT_EQ(cut(times("\xC3\xA9", 300)), times("\xC3\xA9", 300));
  EXPECT_EQ(cut(times("\xC3\xA9", 301)), times("\xC3\xA9", 300) + "\u2026");
  EXPECT_EQ(cut(times("x", 299) + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), times("x", 299) + "\xF0\x9F\x98\x80\u2026");
}

TEST_F(FsFindTest, SnippetsShowLongLinesCut) {
  file("f.txt", "short\n" + std::string(301, 'y') + "x\n");
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"x","contextLines":1})")),
            Strings{"f.txt:2:short\n" + std::string(300, 'y') + "\u2026"});
}

// A page stopped by the limit ends inside the file, and the next goes on after that line.
TEST_F(FsFindTest, ACursorCanPointIntoTheMiddleOfAFile) {
  file("a.txt", "hit 1\nmiss\nhit 2\n");
  file("b.txt", "hit 3\n");
  const auto first = reply("fs.search", R"({"roots":["$ROOT"],"text":"hit","limit":1})");
  EXPECT_EQ(found(first), Strings{"a.txt:1:hit 1"});
  EXPECT_EQ(member(first, "truncated"), "true");
  EXPECT_EQ(member(first, "cursor"), R"("0:1:a.txt")");
  const auto second = reply("fs.search", R"({"roots":["$ROOT"],"text":"hit","limit":1,"cursor":"0:1:a.txt"})");
  EXPECT_EQ(found(second), Strings{"a.txt:3:hit 2"});
  EXPECT_EQ(member(second, "cursor"), R"("0:3:a.txt")");
  const auto third = reply("fs.search", R"({"roots":["$ROOT"],"text":"hit","limit":1,"cursor":"0:3:a.txt"})");
  EXPECT_EQ(found(third), Strings{"b.txt:1:hit 3"});
  EXPECT_EQ(member(third, "truncated"), "false");
  // The file a cursor resumes in counts once per page.
  EXPECT_EQ(member(second, "files"), "2");
}

TEST_F(FsFindTest, MaxMatchesPerFileCapsEachFileAndZeroMeansOne) {
  file("a.txt", "x\nx\nx\n");
  file("b.txt", "x\nx\n");
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"x","maxMatchesPerFile":0})")),
            (Strings{"a.txt:1:x", "b.txt:1:x"}));
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"x","maxMatchesPerFile":2})")),
            (Strings{"a.txt:1:x", "a.txt:2:x", "b.txt:1:x", "b.txt:2:x"}));
}

// Only files that are valid UTF-8 (NUL bytes allowed) and within the byte cap are searched.
TEST_F(FsFindTest, SkipsFilesThatAreTooLargeOrNotText) {
  file("binary", "x\xFF\xFEx\n");
  file("binary-late", std::string(20, 'x') + "\xC3(" + std::string(10, 'x'));  // a cut-off character
  file("nul", std::string("x\0x \xC3\xA9t\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 and then some\n", 33));
  file("big", std::string(1048576, 'x') + "\n");
  file("fits", std::string(1048576, 'x'));
  folder("x.d");
  const auto page = reply("fs.search", R"({"roots":["$ROOT"],"text":"x","maxMatchesPerFile":1})");
  EXPECT_EQ(member(page, "files"), "2");
  EXPECT_EQ(member(page, "skipped"), R"({"tooLarge":1,"notText":2})");
  EXPECT_EQ(page.find("matches")->as_array().size(), 2u);

  const auto tight = reply("fs.search", R"({"roots":["$ROOT"],"text":"x","maxFileBytes":4})");
  EXPECT_EQ(member(tight, "skipped"), R"({"tooLarge":5,"notText":0})");
}

// A file is text when it is UTF-8 as the JSON layer's check says, wherever in the file a character
// of several bytes, a byte that starts none, or a cut-off or overlong sequence lies: at the start,
// around the eight- and sixty-four-byte steps the check takes over ASCII, and at the very end.
TEST_F(FsFindTest, WhatCountsAsTextIsWhatTheUtf8CheckAccepts) {
  const std::string sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80",
                                   "\xE2\x82",  "\xC0\xAF",    "\xED\xA0\x80",      "\xF4\x90\x80\x80"};
  const std::size_t offsets[] = {0, 1, 7, 8, 9, 56, 62, 63, 64, 65, 120, 127, 128, 129, 200};
  const std::size_t tails[] = {0, 1, 70};
  int texts = 0;
  int not_texts = 0;
  int case_number = 0;
  for (const std::string& sequence : sequences) {
    for (const std::size_t offset : offsets) {
      for (const std::size_t tail : tails) {
        const std::string bytes = std::string(offset, 'x') + sequence + std::string(tail, 'y');
        const bool text = orvex_json::valid_utf8(bytes);
        (text ? texts : not_texts) += 1;
        const std::string name = "case" + std::to_string(++case_number);
        file(name, bytes);
        const auto page = reply("fs.search", R"({"roots":["$ROOT"],"text":"x","glob":")" + name + R"("})");
        SCOPED_TRACE(name + ": " + std::to_string(offset) + " bytes, a sequence of " +
                     std::to_string(sequence.size()) + ", " + std::to_string(tail) + " after");
        EXPECT_EQ(member(page, "files"), text ? "1" : "0");
        EXPECT_EQ(member(page, "skipped"), text ? R"({"tooLarge":0,"notText":0})" : R"({"tooLarge":0,"notText":1})");
      }
    }
  }
  EXPECT_GT(texts, 0);
  EXPECT_GT(not_texts, 0);
}

TEST_F(FsFindTest, MaxFileBytesIsLoweredToFourMebibytes) {
  file("over", std::string(4194305, 'x'));
  file("whole", std::string(4194304, 'x'));
  const auto page = reply("fs.search", R"({"roots":["$ROOT"],"text":"x","maxFileBytes":10485760})");
  EXPECT_EQ(member(page, "files"), "1");
  EXPECT_EQ(member(page, "skipped"), R"({"tooLarge":1,"notText":0})");
}

// 16 files of 4 MiB are 64 MiB exactly; the 17th would pass the bound, so the walk stops before
// reading it and the next page starts with it.
TEST_F(FsFindTest, StopsBeforeTheFileThatWouldPassSixtyFourMebibytes) {
  const std::string body = std::string(4194304 - 7, 'x') + "\nneedle";
  for (int i = 1; i <= 17; ++i) file("f" + std::to_string(100 + i), body);
  const std::string args = R"({"roots":["$ROOT"],"text":"needle","maxFileBytes":4194304)";
  const auto first = reply("fs.search", args + "}");
  EXPECT_EQ(member(first, "files"), "16");
  EXPECT_EQ(first.find("matches")->as_array().size(), 16u);
  EXPECT_EQ(member(first, "truncated"), "true");
  EXPECT_EQ(member(first, "cursor"), R"("0:*:f116")");
  EXPECT_EQ(member(first, "budget"), R"("bytes")");
  const auto second = reply("fs.search", args + R"(,"cursor":"0:*:f116"})");
  EXPECT_EQ(found(second), Strings{"f117:2:needle"});
  EXPECT_EQ(member(second, "truncated"), "false");
  EXPECT_EQ(member(second, "budget"), "<absent>");
}

// Only regular files are searched: folders, links (wherever they lead), pipes and devices are passed
// by without a record, and problems met on the way become at most 50 error records while the walk
// goes on (here repositories whose exclude file is a folder).
TEST_F(FsFindTest, OnlyRegularFilesAreSearchedAndProblemsBecomeAtMostFiftyErrorRecords) {
  file("real.txt", "x\n");
  folder("dir.txt");
  fs::create_symlink(root() / "real.txt", root() / "file-link.txt");
  fs::create_directory_symlink(root() / "dir.txt", root() / "dir-link.txt");
  ASSERT_EQ(::mkfifo((root() / "pipe.txt").c_str(), 0644), 0);
  for (int i = 0; i < 55; ++i) fs::create_symlink(root() / "nowhere", root() / ("gone" + std::to_string(100 + i)));
  for (int i = 0; i < 55; ++i) folder("repo" + std::to_string(100 + i) + "/.git/info/exclude");
  const auto page = reply("fs.search", R"({"roots":["$ROOT"],"text":"x"})");
  EXPECT_EQ(found(page), Strings{"real.txt:1:x"});
  const auto& errors = page.find("errors")->as_array();
  ASSERT_EQ(errors.size(), 50u);
  EXPECT_EQ(orvex_json::to_string(errors.at(0)),
            R"({"path":")" + root_text() +
                R"j(/repo100/.git/info/exclude","code":"io","message":"Is a directory (os error 21)"})j");
  EXPECT_EQ(member(page, "errorsOmitted"), "5");
  EXPECT_EQ(member(page, "files"), "1");
}

// A search opens nothing but the regular files it reads: not a pipe (opening one would let a writer
// waiting at its open go on), not a device, not what a link leads to, inside the roots or out of
// them. The kernel's own record of opens (inotify) is the witness.
TEST_F(FsFindTest, ASearchNeverOpensPipesDevicesOrWhatLinksLeadTo) {
  orvex_testing::TempDir outside_tmp;
  const fs::path outside = fs::canonical(outside_tmp.path());
  orvex_testing::write_file(outside / "secret.txt", "x\n");
  file("real.txt", "x\n");
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0644), 0);
  const bool device = ::mknod((root() / "zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0;
  fs::create_symlink(root() / "real.txt", root() / "file-link.txt");
  fs::create_symlink(outside / "secret.txt", root() / "out-link.txt");
  fs::create_symlink(root() / "pipe", root() / "pipe-link");

  const orvex_fs::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch.get(), root().c_str(), IN_OPEN), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), outside.c_str(), IN_OPEN), 0);

  const auto page = reply("fs.search", R"({"roots":["$ROOT"],"text":"x"})");
  EXPECT_EQ(found(page), Strings{"real.txt:1:x"});
  EXPECT_EQ(member(page, "files"), "1");
  EXPECT_EQ(member(page, "skipped"), R"({"tooLarge":0,"notText":0})");

  // The files opened in either folder, in the order they were opened (folders aside).
  Strings opened;
  alignas(inotify_event) char events[16384];
  for (ssize_t n; (n = ::read(watch.get(), events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_ISDIR) == 0 && event->len > 0) opened.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  EXPECT_EQ(opened, Strings{"real.txt"}) << (device ? "with a device" : "without a device");
}

TEST_F(FsFindTest, SearchesDotFilesButNothingInsideGit) {
  file(".env", "key\n");
  file(".git/config", "key\n");
  file("sub/.git/HEAD", "key\n");
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"key"})")), Strings{".env:1:key"});
}

}  // namespace
}  // namespace orvex_codemode_host::fs_find
