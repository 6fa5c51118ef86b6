// A real folder tree for the file commands' tests, and the running of table cases over it.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "desktop/codemode/fs/fs.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_codemode_host::fs::testing {

namespace stdfs = std::filesystem;

// The modification time the tree's files and folders are given.
inline constexpr long kStamp = 1'700'000'000;

// A fresh tree in a temp folder of its own:
//   a.txt "alpha\n" (0644)     empty.txt ""        ro.txt "r" (0444)     old.txt, changed before 1970
//   dir/inner.txt "inner"      dir/sub/            empty-dir/            "\xff.bin" "x"
//   link-file -> a.txt         link-dir -> dir     dangling -> missing-target       loop -> loop
class Tree {
 public:
  Tree() : root_(stdfs::canonical(temp_.path())) {
    put("a.txt", "alpha\n", 0644);
    put("empty.txt", "", 0644);
    put("ro.txt", "r", 0444);
    put("old.txt", "", 0644);
    put("dir/inner.txt", "inner", 0644);
    stdfs::create_directories(root_ / "dir" / "sub");
    stdfs::create_directories(root_ / "empty-dir");
    put("\xff.bin", "x", 0644);
    stdfs::create_symlink("a.txt", root_ / "link-file");
    stdfs::create_symlink("dir", root_ / "link-dir");
    stdfs::create_symlink("missing-target", root_ / "dangling");
    stdfs::create_symlink("loop", root_ / "loop");
    for (const char* stamped : {"a.txt", "ro.txt", "dir", "dir/inner.txt", "dir/sub", "empty-dir"}) {
      stamp(stamped, kStamp);
    }
    stamp("old.txt", -100);
  }

  const stdfs::path& root() const { return root_; }
  stdfs::path at(std::string_view relative) const { return root_ / relative; }

  void put(std::string_view relative, std::string_view bytes, mode_t mode = 0644) const {
    orvex_testing::write_file(at(relative), bytes);
    ::chmod(at(relative).c_str(), mode);
  }
  std::string text_of(std::string_view relative) const {
    return orvex_fs::read_file(at(relative)).value_or("<unreadable>");
  }
  struct stat lstat_of(std::string_view relative) const {
    struct stat st {};
    ::lstat(at(relative).c_str(), &st);
    return st;
  }
  void stamp(std::string_view relative, long seconds) const {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, at(relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  // The text with "{root}" replaced by the tree's root and "{size:<relative>}" by that entry's own
  // size, as a listing shows it.
  std::string fill(std::string_view text) const {
    std::string out;
    for (;;) {
      const std::size_t root = text.find("{root}"), size = text.find("{size:");
      const std::size_t at = std::min(root, size);
      out.append(text.substr(0, at));
      if (at == std::string_view::npos) return out;
      if (at == root) {
        out.append(root_.native());
        text.remove_prefix(at + 6);
      } else {
        const std::size_t close = text.find('}', at);
        out.append(std::to_string(lstat_of(text.substr(at + 6, close - at - 6)).st_size));
        text.remove_prefix(close + 1);
      }
    }
  }

 private:
  orvex_testing::TempDir temp_{"orvex-fs-cmd"};
  stdfs::path root_;
};

// What a command answered, as one text: the reply's JSON, or "<code>: <message>".
inline std::string outcome(const Result<orvex_json::Value>& answer) {
  if (answer) return orvex_json::to_string(*answer);
  return answer.error().code + ": " + answer.error().message;
}

// An expected outcome as `outcome` writes it: a reply's JSON rewritten as the writer writes it,
// an error's text as it is.
inline std::string expected_outcome(const std::string& answer) {
  return answer.starts_with('{') ? orvex_json::to_string(orvex_testing::json(answer)) : answer;
}

// Runs a command through the command entry, with arguments written as JSON.
inline Result<orvex_json::Value> run(std::string_view name, const std::string& args) {
  auto answer = command(name, orvex_testing::json(args));
  if (!answer) return std::unexpected(ApiError("test", "no such command"));
  return std::move(*answer);
}

// One call of a command on a fresh tree: its arguments, what it answers (a reply's JSON, or
// "<code>: <message>"), both with the tree's tokens, and what it must have left behind.
struct Case {
  const char* what;
  const char* args;
  const char* answer;
  void (*after)(const Tree& tree) = nullptr;
};

inline void check(std::string_view name, std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name) + ": " + c.what);
    const Tree tree;
    EXPECT_EQ(outcome(run(name, tree.fill(c.args))), expected_outcome(tree.fill(c.answer)));
    if (c.after) c.after(tree);
  }
}

}  // namespace orvex_codemode_host::fs::testing
