#include "libs/ai/dudo-sourcebook-runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/ai/dudo-sourcebook-runtime/tests/runtime_fixture.h"
#include "libs/platform/engine/engine.h"

namespace dudo_sourcebook_runtime {
namespace {

using testing::RuntimeTest;
namespace model = sb_domain::model;

TEST_F(RuntimeTest, ARelativeProfileIsRefused) {
  auto runtime = SourcebookRuntime::open_with("relative/profile", "hash", fetcher_);
  ASSERT_FALSE(runtime.has_value());
  EXPECT_EQ(runtime.error(), "Choose an absolute Orvex profile");
  auto unknown = SourcebookRuntime::open_with(profile_, "nothing:known", fetcher_);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown embedder 'nothing:known' (use fastembed:<model> or hash)");
}

TEST_F(RuntimeTest, OpensTheServiceInTheProfilesSourcebooksFolder) {
  auto runtime = opened();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->models_dir(), profile_ / "sourcebooks" / "models");
  EXPECT_EQ(runtime->embedder(), "hash");
  const auto books = runtime->books().value();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0], (BookView{"my-sourcebook", "My sourcebook", 0, 0}));
}

TEST_F(RuntimeTest, CreateCountsCharactersOfTheTrimmedName) {
  auto runtime = opened();
  ASSERT_TRUE(runtime);
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // none: refused
  };
  const Case cases[] = {
      {"   ", std::nullopt},
      {"", std::nullopt},
      {eighty, eighty},
      {eighty + "e", std::nullopt},
      {"  Garden  ", "Garden"},
  };
  for (const Case& c : cases) {
    auto made = runtime->create(c.name);
    if (!c.stored) {
      ASSERT_FALSE(made.has_value()) << c.name;
      EXPECT_EQ(made.error(), sb_service::ServiceError::bad_request("Name the SourceBook in 1 to 80 characters"));
      continue;
    }
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(made->name, *c.stored);
    EXPECT_EQ(made->sources, 0u);
  }
}

TEST_F(RuntimeTest, ValidateChecksTheCountBeforeTheBooks) {
  auto runtime = opened();
  ASSERT_TRUE(runtime);
  std::vector<std::string> ids;
  for (int i = 0; i < 15; ++i) ids.push_back(runtime->create("Book " + std::to_string(i))->id);
  ids.push_back("my-sourcebook");
  EXPECT_TRUE(runtime->validate(ids).has_value());
  EXPECT_TRUE(runtime->validate({}).has_value());
  ASSERT_TRUE(runtime->remove(ids[3]).has_value());

  std::vector<std::string> seventeen = ids;
  seventeen.push_back("gone-too");
  EXPECT_EQ(runtime->validate(seventeen).error(), "A conversation can use at most 16 SourceBooks");
  EXPECT_EQ(runtime->shelves(seventeen).error(), "A conversation can use at most 16 SourceBooks");
  EXPECT_EQ(runtime->validate(ids).error(), "An enabled SourceBook was deleted; turn it off for this conversation");
  EXPECT_EQ(runtime->shelves(ids).error(), "An enabled SourceBook was deleted; turn it off for this conversation");

  const std::vector<std::string> two = {"my-sourcebook", ids[0]};
  auto shelves = runtime->shelves(two);
  ASSERT_TRUE(shelves.has_value());
  ASSERT_EQ(shelves->size(), 2u);
  EXPECT_EQ((*shelves)[0].id, "my-sourcebook");
  EXPECT_EQ((*shelves)[1].name, "Book 0");
}

TEST_F(RuntimeTest, TheLastBookIsNotDeletedAndUnknownBooksAreTheServicesText) {
  auto runtime = opened();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->remove("my-sourcebook").error(), sb_service::ServiceError::bad_request("The last sourcebook can't be deleted"));
  EXPECT_EQ(runtime->book("nope").error(), "No such sourcebook");
  EXPECT_EQ(runtime->sources("nope").error(), "No such sourcebook");
}

TEST_F(RuntimeTest, RefusedLinksAndFilesAreMessagesNotFailures) {
  auto runtime = opened();
  ASSERT_TRUE(runtime);
  // An address of another scheme (ftp://, file://) is a link: its reading fails with the reason
  // the address rule gives.
  auto links = runtime->add_links("my-sourcebook", {"not a link", "mailto:someone"});
  ASSERT_TRUE(links.has_value()) << links.error();
  EXPECT_TRUE(links->added.empty());
  EXPECT_EQ(links->rejected, (std::vector<std::string>{"not a link is not a link", "mailto:someone is not a link"}));
  auto files = runtime->add_files("my-sourcebook", {{"report.docx", "PK..."}});
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_TRUE(files->added.empty());
  EXPECT_EQ(files->rejected, std::vector<std::string>{"report.docx is not a PDF"});
}

TEST_F(RuntimeTest, RetryRebuildsAReadySourcesWikiAndRereadsAFailedOne) {
  auto runtime = opened();
  ASSERT_TRUE(runtime);
  const std::string ready = read_page(*runtime, "my-sourcebook", "river.html");
  ASSERT_FALSE(ready.empty());
  const std::size_t summaries = llm_->requests_for("wiki.source_summary").size();
  // The page is gone: reading it again would fail, so only the wiki is built again.
  std::filesystem::remove(nginx_.root() / "river.html");
  ASSERT_TRUE(runtime->retry("my-sourcebook", ready).has_value());
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return llm_->requests_for("wiki.source_summary").size() > summaries &&
           source(*runtime, "my-sourcebook", ready).wiki_status == "ready";
  }));
  EXPECT_EQ(source(*runtime, "my-sourcebook", ready).status, "ready");

  auto added = runtime->add_links("my-sourcebook", {nginx_.url("/later.html")});
  ASSERT_TRUE(added.has_value() && added->added.size() == 1u);
  const std::string failed = added->added[0].id;
  ASSERT_TRUE(reaches(*runtime, "my-sourcebook", failed, "failed", ""));
  orvex_testing::write_file(nginx_.root() / "later.html", sb_service::testing::kPage);
  ASSERT_TRUE(runtime->retry("my-sourcebook", failed).has_value());
  EXPECT_TRUE(reaches(*runtime, "my-sourcebook", failed, "ready", "ready"));

  EXPECT_EQ(runtime->retry("my-sourcebook", "no-such-source").error(), "No such source");
  const auto sources = runtime->sources("my-sourcebook");
  ASSERT_TRUE(sources.has_value());
  EXPECT_EQ(sources->size(), 2u);
  ASSERT_TRUE(runtime->remove_source("my-sourcebook", failed).has_value());
  EXPECT_EQ(runtime->sources("my-sourcebook")->size(), 1u);
}

TEST_F(RuntimeTest, TheLateProviderAnswersUnboundUntilAProviderIsBound) {
  auto runtime = opened(false);
  ASSERT_TRUE(runtime);
  late_provider::LateProvider& late = *runtime->late();
  EXPECT_EQ(late.name(), "orvex:unconnected");
  auto status = orvex_engine::block_on(sb_ingest::testing::process_engine(), late.status());
  EXPECT_EQ(status, (sb_llm::ProviderStatus{"orvex", std::nullopt, "Connect a model in Settings", false}));
  auto reply = orvex_engine::block_on(sb_ingest::testing::process_engine(), late.complete(sb_llm::Request{}, nullptr));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().to_string(), "Connect a model in Settings so SourceBooks can read sources into its wiki");

  runtime->bind_provider(llm_);
  llm_->reply_text("bound answer");
  EXPECT_EQ(late.name(), llm_->name());
  auto bound = orvex_engine::block_on(sb_ingest::testing::process_engine(), late.complete(sb_llm::Request{}, nullptr));
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->text, "bound answer");
}

}  // namespace
}  // namespace dudo_sourcebook_runtime
