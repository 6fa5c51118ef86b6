// Trees made for walker tests, and what a walk of them yields, as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/walk/walker.h"
#include "libs/testing/files.h"

namespace orvex_walk_testing {

// One path of a test tree: a folder when it ends in "/", otherwise a file holding `content`.
struct Node {
  Node(const char* path) : path(path) {}  // NOLINT: a bare path is an empty file or a folder
  Node(std::string path, std::string content) : path(std::move(path)), content(std::move(content)) {}
  std::string path;
  std::string content;
};
using Nodes = std::vector<Node>;

inline void make_tree(const std::filesystem::path& root, const Nodes& nodes) {
  for (const Node& node : nodes) {
    if (node.path.ends_with('/')) {
      std::filesystem::create_directories(root / node.path);
    } else {
      orvex_testing::write_file(root / node.path, node.content);
    }
  }
}

// Every item of the walk in order: an entry as its relative path with "/" after a folder and
// "@" after a link (the root itself left out), a problem as "! <path under the root>: <message>".
inline std::vector<std::string> listing(const std::filesystem::path& root, orvex_walk::WalkOptions options = {}) {
  auto walker = orvex_walk::Walker::open(root, std::move(options));
  EXPECT_TRUE(walker.has_value());
  std::vector<std::string> out;
  if (!walker) return out;
  while (auto item = walker->next()) {
    if (const auto* entry = std::get_if<orvex_walk::Entry>(&*item)) {
      if (entry->relative.empty()) continue;
      const char* mark = entry->type == orvex_walk::FileType::dir       ? "/"
                         : entry->type == orvex_walk::FileType::symlink ? "@"
                                                                         : "";
      out.push_back(entry->relative + mark);
    } else {
      const auto& problem = std::get<orvex_walk::WalkError>(*item);
      const std::string where = problem.path ? problem.path->lexically_relative(root).native() : "?";
      out.push_back("! " + where + ": " + problem.message);
    }
  }
  return out;
}

}  // namespace orvex_walk_testing
