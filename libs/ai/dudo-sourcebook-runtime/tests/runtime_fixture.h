// A real runtime in a temporary profile: the hash embedder, the HTTP fetcher behind a gate that
// lets 127.0.0.1 through, and the fake book model answering every wiki call, bound as the
// runtime's provider. Web pages come from a real nginx.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "libs/ai/dudo-sourcebook-runtime/runtime.h"
#include "libs/sourcebook/sb-ingest/tests/ingest_book.h"
#include "libs/sourcebook/sb-service/tests/library_fixture.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/nginx.h"

namespace dudo_sourcebook_runtime::testing {

namespace fs = std::filesystem;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb_ingest::testing::process_engine();
    sb_wiki::testing::answer_wiki_calls(*llm_, R"({"summary":"A source."})");
  }

  std::shared_ptr<SourcebookRuntime> opened(bool bind = true) {
    auto runtime = SourcebookRuntime::open_with(profile_, "hash", fetcher_);
    EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error());
    if (!runtime) return nullptr;
    if (bind) (*runtime)->bind_provider(llm_);
    return *runtime;
  }

  sb_domain::model::Source source(SourcebookRuntime& runtime, const std::string& book, const std::string& id) {
    auto found = runtime.book(book);
    if (!found) return {};
    auto read = (*found)->store()->source(id);
    return read && *read ? **read : sb_domain::model::Source{};
  }
  bool reaches(SourcebookRuntime& runtime, const std::string& book, const std::string& id, std::string_view status,
               std::string_view wiki) {
    return orvex_testing::eventually([&] {
      const auto s = source(runtime, book, id);
      return s.status == status && (wiki.empty() || s.wiki_status == wiki);
    });
  }
  // A page of nginx, read into `book` to "ready" with its wiki built; its source id.
  std::string read_page(SourcebookRuntime& runtime, const std::string& book, const std::string& name,
                        std::string_view html = sb_service::testing::kPage) {
    orvex_testing::write_file(nginx_.root() / name, html);
    auto added = runtime.add_links(book, {nginx_.url("/" + name)});
    EXPECT_TRUE(added.has_value() && added->added.size() == 1u);
    if (!added || added->added.empty()) return {};
    const std::string id = added->added[0].id;
    EXPECT_TRUE(reaches(runtime, book, id, "ready", "ready")) << source(runtime, book, id).error.value_or("");
    return id;
  }

  orvex_testing::TempDir dir_;
  fs::path profile_ = dir_.path() / "profile";
  orvex_testing::Nginx nginx_;
  std::shared_ptr<orvex_testing::FakeSbLlm> llm_ = std::make_shared<orvex_testing::FakeSbLlm>();
  std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher_ =
      sb_ingest::http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>());
};

}  // namespace dudo_sourcebook_runtime::testing
