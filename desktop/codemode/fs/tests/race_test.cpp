// A folder swapped for a link while the commands work: a command acts on what it resolved, or
// refuses; it never reads or writes through the link it did not resolve.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/tests/tree.h"

namespace orvex_codemode_host::fs::testing {
namespace {

// inside/sub is a folder that changes places, over and over, with inside/swap, a link to the
// folder outside. A command whose reply names a path under inside/sub resolved the real folder;
// one whose reply names outside resolved through the link while it stood there, which is what a
// check at that moment would have seen too.
class SwappedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(tree_.at("inside/sub"));
    stdfs::create_directories(tree_.at("outside"));
    stdfs::create_symlink(tree_.at("outside"), tree_.at("inside/swap"));
    // The file outside is not UTF-8: a read that went there answers "not UTF-8 text" and names
    // the path it resolved.
    tree_.put("inside/sub/r.txt", "inside\n");
    tree_.put("outside/r.txt", "\xff outside\n");
    tree_.put("inside/sub/p.txt", "patch me");
    tree_.put("outside/p.txt", "patch me");
    swapper_ = std::thread([this] {
      const std::string sub = tree_.at("inside/sub").native(), swap = tree_.at("inside/swap").native();
      while (!done_.load()) {
        (void)::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
      }
    });
  }
  void TearDown() override {
    done_ = true;
    if (swapper_.joinable()) swapper_.join();
  }

  // Whether `text` starts with the path of `relative` in the tree.
  bool names(const std::string& text, const char* relative) const { return text.starts_with(tree_.at(relative).native()); }
  ino_t inode(const char* relative) const { return tree_.lstat_of(relative).st_ino; }

  Tree tree_;
  std::atomic<bool> done_{false};
  std::thread swapper_;
};

// How one call came out.
enum class Outcome {
  inside,   // acted on the real folder
  outside,  // resolved through the link while it stood there
  refused,  // met the link after resolving, and refused
  escaped,  // resolved inside and acted outside: must never happen
};

// Calls `call` (with the call's number) until both the real folder and a refusal were met, at
// least 2,000 times, and checks that no call escaped.
template <class Call>
void expect_never_escapes(Call call) {
  int counts[4] = {};
  auto seen = [&](Outcome o) { return counts[static_cast<int>(o)]; };
  for (int i = 0; i < 40000 && (i < 2000 || seen(Outcome::inside) == 0 || seen(Outcome::refused) == 0); ++i) {
    ++counts[static_cast<int>(call(i))];
  }
  EXPECT_EQ(seen(Outcome::escaped), 0);
  EXPECT_GT(seen(Outcome::inside), 0);
  EXPECT_GT(seen(Outcome::refused), 0) << "the link never stood in the way after a resolution";
}

TEST_F(SwappedFolder, ReadsNeverReadThroughTheLink) {
  const std::string path = tree_.at("inside/sub/r.txt").native();
  expect_never_escapes([&](int i) {
    // Whole and paged reads open the file the same way; both are tried.
    auto answer = i % 2 == 0 ? read(ReadArgs{path, std::nullopt, std::nullopt}) : read(ReadArgs{path, 1, 1});
    if (answer) {
      const bool inside = answer->as_object().find("content")->as_string().starts_with("inside");
      return inside ? Outcome::inside : Outcome::escaped;
    }
    if (answer.error().message.find("is not UTF-8 text") == std::string::npos) return Outcome::refused;
    return names(answer.error().message, "outside") ? Outcome::outside : Outcome::escaped;
  });
}

TEST_F(SwappedFolder, WritesNeverWriteThroughTheLink) {
  const std::string path = tree_.at("inside/sub/deeper/w.txt").native();
  expect_never_escapes([&](int i) {
    const std::string content = "write " + std::to_string(i);
    auto answer = write(WriteArgs{path, content});
    if (!answer) return Outcome::refused;
    if (names(answer->as_object().find("path")->as_string(), "outside")) return Outcome::outside;
    return tree_.text_of("outside/deeper/w.txt") == content ? Outcome::escaped : Outcome::inside;
  });
}

TEST_F(SwappedFolder, PatchesNeverReadOrReplaceThroughTheLink) {
  const std::string path = tree_.at("inside/sub/p.txt").native();
  expect_never_escapes([&](int) {
    const ino_t before = inode("outside/p.txt");
    auto answer = patch(PatchArgs{path, "patch", "patch", std::nullopt});
    if (!answer) return Outcome::refused;
    if (names(answer->as_object().find("path")->as_string(), "outside")) return Outcome::outside;
    // A patch that lands outside replaces the file there: it must still be the same one.
    return inode("outside/p.txt") == before ? Outcome::inside : Outcome::escaped;
  });
}

}  // namespace
}  // namespace orvex_codemode_host::fs::testing
