// A real folder tree for the find and search tests, and calls of the two commands on it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/codemode/fs_find/fs_find.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_codemode_host::fs_find {

namespace fs = std::filesystem;

class FsFindTest : public ::testing::Test {
 protected:
  // The resolved root: what replies name.
  const fs::path& root() const { return root_; }
  std::string root_text() const { return root_.string(); }

  void file(std::string_view relative, std::string_view bytes = "") {
    orvex_testing::write_file(root_ / relative, bytes);
  }
  void folder(std::string_view relative) { fs::create_directories(root_ / relative); }

  // The arguments as JSON text, with every "$ROOT" standing for the root's path.
  static std::string with_root(std::string_view text, const fs::path& root) {
    std::string out(text);
    for (std::size_t at = out.find("$ROOT"); at != std::string::npos; at = out.find("$ROOT", at)) {
      out.replace(at, 5, root.string());
      at += root.string().size();
    }
    return out;
  }

  std::expected<orvex_json::Value, ApiError> call(std::string_view command, std::string_view args) const {
    return discover(command, orvex_testing::json(with_root(args, root_)), listings_);
  }

  // The reply of a call that must succeed.
  orvex_json::Value reply(std::string_view command, std::string_view args) const {
    auto result = call(command, args);
    EXPECT_TRUE(result) << args << ": " << result.error();
    return result ? std::move(*result) : orvex_json::Value();
  }

  // The listed entries of a find reply as paths relative to `base` (the root by default).
  std::vector<std::string> listed(const orvex_json::Value& find_reply) const { return listed(find_reply, root_); }
  static std::vector<std::string> listed(const orvex_json::Value& find_reply, const fs::path& base) {
    std::vector<std::string> out;
    const auto* entries = find_reply.find("entries");
    if (!entries) return out;
    for (const auto& entry : entries->as_array()) out.push_back(relative_to(entry.find("path")->as_string(), base));
    return out;
  }

  // The matches of a search reply as "<relative path>:<line>:<snippet>".
  std::vector<std::string> found(const orvex_json::Value& search_reply) const {
    std::vector<std::string> out;
    const auto* matches = search_reply.find("matches");
    if (!matches) return out;
    for (const auto& m : matches->as_array()) {
      out.push_back(relative_to(m.find("path")->as_string(), root_) + ":" + m.find("line")->number_text() + ":" +
                    m.find("snippet")->as_string());
    }
    return out;
  }

  static std::string relative_to(const std::string& path, const fs::path& base) {
    const std::string prefix = base.string() + "/";
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
  }

  // A reply member as its compact JSON text, "<absent>" when missing.
  static std::string member(const orvex_json::Value& reply, std::string_view key) {
    const auto* value = reply.find(key);
    return value ? orvex_json::to_string(*value) : "<absent>";
  }

  orvex_testing::TempDir tmp_;
  fs::path root_ = fs::canonical(tmp_.path());
  // The test's kept listings, as a core keeps its own.
  std::shared_ptr<orvex_walk::Listings> listings_ = std::make_shared<orvex_walk::Listings>();
};

}  // namespace orvex_codemode_host::fs_find
