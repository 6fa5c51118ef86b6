#include "desktop/consent/uploads.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_policy::uploads {
namespace {

using Paths = std::vector<std::string>;

struct Case {
  std::string command;
  std::string args;
  Paths paths;
};

TEST(UploadPaths, ListsTheFilesAnUploadWouldSend) {
  const Case cases[] = {
      {"browser.fileUpload", R"({"paths":["/a","/b"]})", {"/a", "/b"}},
      {"browser.fileUpload", R"({"paths":["/a",3,null,"/b"]})", {"/a", "/b"}},
      {"browser.fileUpload", R"({"paths":"/a"})", {}},
      {"browser.fileUpload", R"({})", {}},
      {"browser.click", R"({"paths":["/a"]})", {}},
      {"sourcebook.add", R"({"book":"b","paths":["/a.pdf",1,"rel.pdf"],"links":["/not-a-path"]})", {"/a.pdf", "rel.pdf"}},
      {"sourcebook.search", R"({"paths":["/a"]})", {}},
      {"browser.batch", R"({"actions":{"name":"fileUpload"}})", {}},
      // Every spelling of the upload action counts, in order; other actions do not.
      {"browser.batch",
       R"({"actions":[
            {"name":"file_upload","input":{"paths":["/1"]}},
            {"name":"upload","input":{"paths":["/no"]}},
            {"name":" mcp__claude-in-chrome__mcp__claude-in-chrome__FILE_UPLOAD ","input":{"paths":["/2","/3"]}},
            {"name":"fileUpload","input":{"paths":[true,"/4"]}},
            {"name":"fileUpload","paths":["/not-in-input"]},
            {"name":7,"input":{"paths":["/no"]}},
            {"input":{"paths":["/no"]}}
          ]})",
       {"/1", "/2", "/3", "/4"}},
  };
  for (const Case& c : cases) {
    const auto args = orvex_json::read(c.args);
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(upload_paths(c.command, *args), c.paths) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace orvex_policy::uploads
