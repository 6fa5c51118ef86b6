// Reading text files whole and in pages, and patching them: lines, "\r\n", the size caps at their
// exact edges, cuts on character boundaries, and what a patch leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/tests/tree.h"

namespace orvex_codemode_host::fs::testing {
namespace {

constexpr std::size_t kCap = 4'194'304;

// The text with every "{p}" replaced by the path.
std::string with_path(std::string text, const std::string& path) {
  for (std::size_t at; (at = text.find("{p}")) != std::string::npos;) text.replace(at, 3, path);
  return text;
}

// A file's bytes, the read's extra arguments and what the read answers ("{p}" is the file's path).
struct ReadCase {
  const char* what;
  std::string bytes;
  const char* options;
  const char* answer;
};

void check_reads(std::initializer_list<ReadCase> cases) {
  const Tree tree;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    tree.put("f.txt", c.bytes);
    const std::string path = tree.at("f.txt").native();
    std::string args = R"({"path":")" + path + "\"";
    if (*c.options != '\0') args += std::string(",") + c.options;
    args += "}";
    const std::string answer = with_path(c.answer, path);
    EXPECT_EQ(outcome(run("fs.read", args)), expected_outcome(answer));
  }
}

const std::string kTenLines = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n";

TEST(Read, WholeFiles) {
  check_reads({
      {"empty", "", "", R"({"content":"","lines":0,"truncated":false})"},
      {"one line", "a\n", "", R"({"content":"a\n","lines":1,"truncated":false})"},
      {"a last line without a line break", "a\nb", "", R"({"content":"a\nb","lines":2,"truncated":false})"},
      {"\\r\\n kept", "a\r\nb\r\n", "", R"({"content":"a\r\nb\r\n","lines":2,"truncated":false})"},
      {"null offset and limit", "x", R"("offset":null,"limit":null)", R"({"content":"x","lines":1,"truncated":false})"},
      {"not UTF-8", "ok\n\xff\n", "", "fs: {p} is not UTF-8 text; use window.capture and chat.lookAt for images"},
      {"a character cut short at the end", "ok\xC3", "",
       "fs: {p} is not UTF-8 text; use window.capture and chat.lookAt for images"},
  });
}

TEST(Read, PagesOfLines) {
  check_reads({
      {"from the middle", kTenLines, R"("offset":4,"limit":3)",
       R"({"content":"l4\nl5\nl6","lines":10,"truncated":true,"nextOffset":7})"},
      {"past the end of the limit", kTenLines, R"("offset":8,"limit":5)",
       R"({"content":"l8\nl9\nl10","lines":10,"truncated":false})"},
      {"offset 0 is line 1", kTenLines, R"("offset":0,"limit":2)",
       R"({"content":"l1\nl2","lines":10,"truncated":true,"nextOffset":3})"},
      {"a limit alone starts at line 1", kTenLines, R"("limit":3)",
       R"({"content":"l1\nl2\nl3","lines":10,"truncated":true,"nextOffset":4})"},
      {"an offset alone reads to the end", kTenLines, R"("offset":9)",
       R"({"content":"l9\nl10","lines":10,"truncated":false})"},
      {"beyond the last line", kTenLines, R"("offset":11)", R"({"content":"","lines":10,"truncated":false})"},
      {"far beyond, limit 0", kTenLines, R"("offset":99,"limit":0)", R"({"content":"","lines":10,"truncated":false})"},
      {"limit 0 with lines ahead", kTenLines, R"("offset":5,"limit":0)",
       R"({"content":"","lines":10,"truncated":true,"nextOffset":5})"},
      {"limit 0 alone", kTenLines, R"("limit":0)", R"({"content":"","lines":10,"truncated":true,"nextOffset":1})"},
      {"the largest offset", kTenLines, R"("offset":18446744073709551615)",
       R"({"content":"","lines":10,"truncated":false})"},
      {"an empty file", "", R"("offset":1)", R"({"content":"","lines":0,"truncated":false})"},
      {"a last line without a line break", "a\nb", R"("offset":2)", R"({"content":"b","lines":2,"truncated":false})"},
      {"empty lines", "\n\n\n", R"("offset":2)", R"({"content":"\n","lines":3,"truncated":false})"},
      {"\\r\\n ends come back as \\n; a last \\r stays", "a\r\nb\r\nc\r", R"("offset":1)",
       R"({"content":"a\nb\nc\r","lines":3,"truncated":false})"},
      {"only one \\r goes", "a\r\r\nb\n", R"("offset":1)", R"({"content":"a\r\nb","lines":2,"truncated":false})"},
      {"lines of \\r\\n alone", "\r\n\r\n", R"("offset":1)", R"({"content":"\n","lines":2,"truncated":false})"},
      {"a page around a line that is not UTF-8", "ok1\n\xff\nok3\n", R"("offset":1,"limit":1)",
       R"({"content":"ok1","lines":3,"truncated":true,"nextOffset":2})"},
      {"a page after it", "ok1\n\xff\nok3\n", R"("offset":3)", R"({"content":"ok3","lines":3,"truncated":false})"},
      {"a page with it", "ok1\n\xff\nok3\n", R"("offset":2,"limit":1)",
       "fs: {p} is not UTF-8 text; use window.capture and chat.lookAt for images"},
      {"a character cut short by the end of the file, not by the cap", "ok\xC3", R"("offset":1)",
       "fs: {p} is not UTF-8 text; use window.capture and chat.lookAt for images"},
  });
}

TEST(Read, FailuresNameTheResolvedPath) {
  const Case cases[] = {
      {"a missing file", R"({"path":"{root}/missing"})",
       "fs: cannot read {root}/missing: No such file or directory (os error 2)"},
      {"a folder", R"({"path":"{root}/link-dir"})", "fs: cannot read {root}/dir: Is a directory (os error 21)"},
      {"a folder, paged", R"({"path":"{root}/dir","offset":1})",
       "fs: cannot read {root}/dir: Is a directory (os error 21)"},
      {"a dangling link", R"({"path":"{root}/dangling"})",
       "fs: cannot read {root}/dangling: No such file or directory (os error 2)"},
      {"a missing folder on the way", R"({"path":"{root}/nope/f"})",
       "fs: cannot read {root}/nope/f: No such file or directory (os error 2)"},
      {"through a link to a file", R"({"path":"{root}/link-file","limit":1})",
       R"({"content":"alpha","lines":1,"truncated":false})"},
  };
  check("fs.read", cases);
}

// A page's reply taken apart, so that a mismatch of megabytes of content prints a few numbers.
struct Page {
  std::string content;
  std::uint64_t lines = 0;
  bool truncated = false;
  std::optional<std::uint64_t> next;
};

Page page_of(const orvex_json::Value& reply) {
  const orvex_json::Object& o = reply.as_object();
  Page p;
  p.content = o.find("content")->as_string();
  p.lines = std::stoull(orvex_json::to_string(*o.find("lines")));
  p.truncated = o.find("truncated")->as_bool();
  if (const orvex_json::Value* next = o.find("nextOffset")) p.next = std::stoull(orvex_json::to_string(*next));
  return p;
}

TEST(Read, TheCapsAtTheirEdges) {
  const Tree tree;
  const std::string path = tree.at("big.txt").native();
  const std::string x(kCap, 'x');

  // Whole reads: exactly the cap is read, one byte more is refused without reading.
  tree.put("big.txt", x);
  auto whole = read(ReadArgs{path, std::nullopt, std::nullopt});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(page_of(*whole).content.size(), kCap);
  tree.put("big.txt", x + "\n");
  EXPECT_EQ(outcome(read(ReadArgs{path, std::nullopt, std::nullopt})),
            "too_large: " + path +
                " is 4.0 MB; a read without offset or limit returns at most 4.0 MB. Read it in pages with "
                "wm.fs.read(path, { offset, limit }) \u2014 offset is the first line (from 1), limit how many lines; a "
                "page returns at most 4.0 MB and says where to go on in nextOffset. wm.fs.stat gives a file's size "
                "before you read it.");

  // Pages: what one page holds when its lines reach the cap.
  const std::string e_acute = "\xC3\xA9";
  struct Cut {
    const char* what;
    std::string bytes;
    std::string content;
    std::uint64_t lines;
    std::optional<std::uint64_t> next;  // truncated when present
  };
  const Cut cuts[] = {
      {"a line longer than the cap gives its first bytes", x + "yy\nnext\n", x, 2, 2},
      {"a character the cap cuts is dropped", std::string(kCap - 1, 'x') + e_acute + "\nnext\n",
       std::string(kCap - 1, 'x'), 2, 2},
      {"a line that fills the page exactly is whole; the next is not started", x + "\nnext\n", x, 2, 2},
      {"a separator with nothing after it is taken back", std::string(kCap - 1, 'x') + "\nyy\n",
       std::string(kCap - 1, 'x'), 2, 2},
      {"no line starts once the page is full, an empty one neither", x + "\n\n", x, 2, 2},
      {"an empty line fits while there is room for its separator", std::string(kCap - 1, 'x') + "\n\n",
       std::string(kCap - 1, 'x') + "\n", 2, std::nullopt},
      {"a \\r\\n line at the cap loses its \\r, the next line does not fit",
       std::string(kCap - 1, 'x') + "\r\nz\n", std::string(kCap - 1, 'x'), 2, 2},
      {"the file is read to its end to count the lines", "a\n" + x + "\n" + std::string(100'000, '\n'),
       "a\n" + std::string(kCap - 2, 'x'), 100'002, 3},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    tree.put("big.txt", c.bytes);
    auto answer = read(ReadArgs{path, 1, std::nullopt});
    ASSERT_TRUE(answer) << answer.error();
    const Page p = page_of(*answer);
    EXPECT_EQ(p.content.size(), c.content.size());
    EXPECT_TRUE(p.content == c.content);
    EXPECT_EQ(p.lines, c.lines);
    EXPECT_EQ(p.truncated, c.next.has_value());
    EXPECT_EQ(p.next, c.next);
  }
}

TEST(Patch, ReplacesOneExactTextOrEveryOneWhenAsked) {
  struct PatchCase {
    const char* what;
    const char* before;
    const char* args;  // after the path
    const char* answer;
    const char* after;
  };
  const PatchCase cases[] = {
      {"present once", "one two three", R"("find":"two","replace":"2")", R"({"path":"{p}","replaced":1})",
       "one 2 three"},
      {"present once, all", "one two three", R"("find":"two","replace":"","all":true)",
       R"({"path":"{p}","replaced":1})", "one  three"},
      {"present three times", "a-a-a", R"("find":"a","replace":"b")",
       "fs: `find` appears 3 times in {p}; pass all: true to replace every occurrence, or include more context to "
       "identify one",
       "a-a-a"},
      {"present three times, all false", "a-a-a", R"("find":"a","replace":"b","all":false)",
       "fs: `find` appears 3 times in {p}; pass all: true to replace every occurrence, or include more context to "
       "identify one",
       "a-a-a"},
      {"present three times, all", "a-a-a", R"("find":"a","replace":"bb","all":true)",
       R"({"path":"{p}","replaced":3})", "bb-bb-bb"},
      {"occurrences do not overlap", "aaaa", R"("find":"aa","replace":"b","all":true)",
       R"({"path":"{p}","replaced":2})", "bb"},
      {"absent", "one two", R"("find":"six","replace":"6")", "fs: `find` does not appear in {p}; nothing was changed",
       "one two"},
      {"the empty text is at every character boundary", "h\xC3\xA9", R"("find":"","replace":"|","all":true)",
       R"({"path":"{p}","replaced":3})", "|h|\xC3\xA9|"},
      {"line endings are matched as they are", "a\r\nb\r\n", R"("find":"\r\nb","replace":"\nB")",
       R"({"path":"{p}","replaced":1})", "a\nB\r\n"},
      {"not UTF-8", "a\xff", R"("find":"a","replace":"b")",
       "fs: {p} is not UTF-8 text; use window.capture and chat.lookAt for images", "a\xff"},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree;
    tree.put("f.txt", c.before, 0640);
    const std::string path = tree.at("f.txt").native();
    const std::string answer = with_path(c.answer, path);
    EXPECT_EQ(outcome(run("fs.patch", R"({"path":")" + path + "\"," + c.args + "}")), expected_outcome(answer));
    EXPECT_EQ(tree.text_of("f.txt"), c.after);
    EXPECT_EQ(tree.lstat_of("f.txt").st_mode & 07777, 0640u);
  }
}

TEST(Patch, TheFileIsReplacedWholeAndNeverGrowsPastTheCap) {
  const Tree tree;
  const std::string path = tree.at("f.txt").native();
  const auto too_large = [&](const char* size) {
    return "too_large: " + path + " comes to " + size +
           "; wm.fs.patch edits files of at most 4.0 MB, before and after the edit, because it reads and writes them "
           "whole. Nothing was changed. Split the file into smaller ones, or edit it outside a script, with a "
           "command in a terminal.";
  };

  // A patch that would come to one byte over the cap changes nothing; one that lands on it is made.
  const std::string near(kCap - 3, 'x');
  tree.put("f.txt", near + "ab");
  EXPECT_EQ(outcome(patch(PatchArgs{path, "ab", "abcd", std::nullopt})), too_large("4.0 MB"));
  EXPECT_TRUE(tree.text_of("f.txt") == near + "ab");
  const ino_t before = tree.lstat_of("f.txt").st_ino;
  ASSERT_TRUE(patch(PatchArgs{path, "ab", "abc", std::nullopt}));
  EXPECT_EQ(tree.lstat_of("f.txt").st_size, static_cast<off_t>(kCap));
  // Replaced by a rename: a new file took the name, and nothing else is left beside it.
  EXPECT_NE(tree.lstat_of("f.txt").st_ino, before);
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(tree.root())) ++beside;
  EXPECT_EQ(beside, 12u);  // the tree's eleven entries and f.txt

  // A file over the cap is refused before it is read; growth that would overflow saturates.
  tree.put("f.txt", std::string(kCap + 1, 'x'));
  EXPECT_EQ(outcome(patch(PatchArgs{path, "x", "y", true})), too_large("4.0 MB"));
  tree.put("f.txt", std::string(3 * 1024, 'x'));
  EXPECT_EQ(outcome(patch(PatchArgs{path, "x", std::string(2048, 'y'), true})), too_large("6.0 MB"));

  EXPECT_EQ(outcome(patch(PatchArgs{tree.at("missing").native(), "x", "y", std::nullopt})),
            "fs: cannot read " + tree.at("missing").native() + ": No such file or directory (os error 2)");
}

TEST(Patch, ThroughALinkTheTargetIsEditedAndTheLinkStays) {
  const Tree tree;
  auto answer = patch(PatchArgs{tree.at("link-file").native(), "alpha", "omega", std::nullopt});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(outcome(answer), expected_outcome(R"({"path":")" + tree.at("a.txt").native() + R"(","replaced":1})"));
  EXPECT_EQ(tree.text_of("a.txt"), "omega\n");
  EXPECT_TRUE(S_ISLNK(tree.lstat_of("link-file").st_mode));
  EXPECT_EQ(tree.lstat_of("a.txt").st_mode & 07777, 0644u);
}

TEST(TextChecks, BytesWithinReadsAtMostOneByteOverTheCap) {
  const Tree tree;
  // A device whose size says nothing: the read stops one byte past the cap.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  auto bytes = bytes_within("/dev/zero", zero, &whole_too_large);
  ::close(zero);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code, "too_large");
  EXPECT_TRUE(bytes.error().message.starts_with("/dev/zero is 4.0 MB;")) << bytes.error().message;

  tree.put("small", "abc");
  const int small = ::open(tree.at("small").c_str(), O_RDONLY | O_CLOEXEC);
  auto read_small = bytes_within("small", small, &patch_too_large);
  ::close(small);
  ASSERT_TRUE(read_small);
  EXPECT_EQ(*read_small, "abc");

  // The size labels of the messages.
  EXPECT_TRUE(whole_too_large("p", 1023).message.starts_with("p is 1023 B;"));
  EXPECT_TRUE(whole_too_large("p", 1536).message.starts_with("p is 1.5 KB;"));
  EXPECT_TRUE(patch_too_large("p", UINT64_MAX).message.starts_with("p comes to 17592186044416.0 MB;"));
}

}  // namespace
}  // namespace orvex_codemode_host::fs::testing
