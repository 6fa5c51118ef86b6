#pragma once
// A book store that passes every operation to a real one, except the operations named to fail,
// which answer a database error "injected failure" without touching the database. Every call is
// noted by its operation's name, in order, and the time the real store spent on it is summed by
// operation (benchmarks time one part of a larger run so). Header only; tests link sb_store
// themselves.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sourcebook/sb-store/store.h"

namespace orvex_testing {

class FaultyBookStore final : public sb_store::Store {
 public:
  explicit FaultyBookStore(std::shared_ptr<sb_store::Store> inner) : inner_(std::move(inner)) {}

  // Operations by name ("claims", "chunk_fts", ...); "*" fails every one.
  void fail(std::set<std::string> operations) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(operations);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    spent_.clear();
  }
  // The time the real store spent on the operation's calls since the last `forget_calls`.
  std::chrono::nanoseconds spent(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    auto found = spent_.find(operation);
    return found != spent_.end() ? found->second : std::chrono::nanoseconds(0);
  }

  sb_store::Result<sb_domain::model::Source> add_source(sb_domain::model::Kind kind, std::string_view title, std::string_view origin, const orvex_json::Object& meta) override {
    if (failing("add_source")) return std::unexpected(injected());
    return timed("add_source", [&] { return inner_->add_source(kind, title, origin, meta); });
  }
  sb_store::Result<std::optional<sb_domain::model::Source>> find_source(std::string_view origin) override {
    if (failing("find_source")) return std::unexpected(injected());
    return timed("find_source", [&] { return inner_->find_source(origin); });
  }
  sb_store::Result<std::vector<sb_domain::model::Source>> sources() override {
    if (failing("sources")) return std::unexpected(injected());
    return timed("sources", [&] { return inner_->sources(); });
  }
  sb_store::Result<std::optional<sb_domain::model::Source>> source(std::string_view id) override {
    if (failing("source")) return std::unexpected(injected());
    return timed("source", [&] { return inner_->source(id); });
  }
  sb_store::Result<void> update_source(std::string_view id, const sb_store::SourceUpdate& update) override {
    if (failing("update_source")) return std::unexpected(injected());
    return timed("update_source", [&] { return inner_->update_source(id, update); });
  }
  sb_store::Result<bool> delete_source(std::string_view id) override {
    if (failing("delete_source")) return std::unexpected(injected());
    return timed("delete_source", [&] { return inner_->delete_source(id); });
  }
  sb_store::Result<void> replace_chunks(std::string_view source_id, std::span<const sb_domain::model::Chunk> chunks, std::span<const sb_store::vectors::Vector> vectors) override {
    if (failing("replace_chunks")) return std::unexpected(injected());
    return timed("replace_chunks", [&] { return inner_->replace_chunks(source_id, chunks, vectors); });
  }
  sb_store::Result<std::vector<sb_domain::model::Chunk>> chunks(std::string_view source_id) override {
    if (failing("chunks")) return std::unexpected(injected());
    return timed("chunks", [&] { return inner_->chunks(source_id); });
  }
  sb_store::Result<std::optional<sb_domain::model::Chunk>> chunk(std::string_view id) override {
    if (failing("chunk")) return std::unexpected(injected());
    return timed("chunk", [&] { return inner_->chunk(id); });
  }
  sb_store::Result<std::optional<sb_domain::model::Chunk>> chunk_at(std::string_view source_id, std::int64_t seq) override {
    if (failing("chunk_at")) return std::unexpected(injected());
    return timed("chunk_at", [&] { return inner_->chunk_at(source_id, seq); });
  }
  sb_store::Result<std::vector<sb_store::ChunkHit>> chunk_fts(std::string_view query, std::uint64_t limit) override {
    if (failing("chunk_fts")) return std::unexpected(injected());
    return timed("chunk_fts", [&] { return inner_->chunk_fts(query, limit); });
  }
  sb_store::Result<sb_store::vectors::SharedVectorSet> chunk_vectors() override {
    if (failing("chunk_vectors")) return std::unexpected(injected());
    return timed("chunk_vectors", [&] { return inner_->chunk_vectors(); });
  }
  sb_store::Result<sb_domain::model::ConversationSummary> add_conversation(std::string_view title, const std::optional<std::vector<std::string>>& books) override {
    if (failing("add_conversation")) return std::unexpected(injected());
    return timed("add_conversation", [&] { return inner_->add_conversation(title, books); });
  }
  sb_store::Result<void> set_conversation_books(std::string_view id, const std::vector<std::string>& books) override {
    if (failing("set_conversation_books")) return std::unexpected(injected());
    return timed("set_conversation_books", [&] { return inner_->set_conversation_books(id, books); });
  }
  sb_store::Result<std::vector<sb_domain::model::ConversationSummary>> conversations() override {
    if (failing("conversations")) return std::unexpected(injected());
    return timed("conversations", [&] { return inner_->conversations(); });
  }
  sb_store::Result<std::optional<sb_store::Conversation>> conversation(std::string_view id) override {
    if (failing("conversation")) return std::unexpected(injected());
    return timed("conversation", [&] { return inner_->conversation(id); });
  }
  sb_store::Result<void> rename_conversation(std::string_view id, std::string_view title) override {
    if (failing("rename_conversation")) return std::unexpected(injected());
    return timed("rename_conversation", [&] { return inner_->rename_conversation(id, title); });
  }
  sb_store::Result<void> delete_conversation(std::string_view id) override {
    if (failing("delete_conversation")) return std::unexpected(injected());
    return timed("delete_conversation", [&] { return inner_->delete_conversation(id); });
  }
  sb_store::Result<sb_domain::model::ChatMessage> add_message(std::string_view conversation_id, std::string_view role, std::string_view content, const std::vector<sb_domain::model::Citation>& citations, const std::vector<std::string>& steps, const std::vector<std::string>& pages, const orvex_json::Value& usage) override {
    if (failing("add_message")) return std::unexpected(injected());
    return timed("add_message", [&] { return inner_->add_message(conversation_id, role, content, citations, steps, pages, usage); });
  }
  sb_store::Result<std::optional<sb_store::FoundMessage>> message(std::string_view id) override {
    if (failing("message")) return std::unexpected(injected());
    return timed("message", [&] { return inner_->message(id); });
  }
  sb_store::Result<std::vector<std::pair<sb_domain::model::ConversationSummary, std::vector<sb_domain::model::ChatMessage>>>> all_messages() override {
    if (failing("all_messages")) return std::unexpected(injected());
    return timed("all_messages", [&] { return inner_->all_messages(); });
  }
  sb_store::Result<std::vector<sb_domain::model::Page>> pages() override {
    if (failing("pages")) return std::unexpected(injected());
    return timed("pages", [&] { return inner_->pages(); });
  }
  sb_store::Result<std::optional<sb_domain::model::Page>> page(std::string_view id) override {
    if (failing("page")) return std::unexpected(injected());
    return timed("page", [&] { return inner_->page(id); });
  }
  sb_store::Result<std::size_t> count_pages(std::span<const std::string> kinds) override {
    if (failing("count_pages")) return std::unexpected(injected());
    return timed("count_pages", [&] { return inner_->count_pages(kinds); });
  }
  sb_store::Result<std::vector<sb_domain::model::Page>> pages_of_kinds(std::span<const std::string> kinds) override {
    if (failing("pages_of_kinds")) return std::unexpected(injected());
    return timed("pages_of_kinds", [&] { return inner_->pages_of_kinds(kinds); });
  }
  sb_store::Result<std::optional<sb_domain::model::Page>> find_page(std::string_view title, std::span<const std::string> kinds) override {
    if (failing("find_page")) return std::unexpected(injected());
    return timed("find_page", [&] { return inner_->find_page(title, kinds); });
  }
  sb_store::Result<std::vector<std::optional<sb_domain::model::Page>>> find_pages(std::span<const std::string> titles, std::span<const std::string> kinds) override {
    if (failing("find_pages")) return std::unexpected(injected());
    return timed("find_pages", [&] { return inner_->find_pages(titles, kinds); });
  }
  sb_store::Result<sb_domain::model::Page> ensure_page(std::string_view kind, std::string_view title, const std::optional<std::string>& origin) override {
    if (failing("ensure_page")) return std::unexpected(injected());
    return timed("ensure_page", [&] { return inner_->ensure_page(kind, title, origin); });
  }
  sb_store::Result<void> set_summary(std::string_view id, std::string_view summary) override {
    if (failing("set_summary")) return std::unexpected(injected());
    return timed("set_summary", [&] { return inner_->set_summary(id, summary); });
  }
  sb_store::Result<std::vector<std::string>> dirty_pages(std::span<const std::string> kinds) override {
    if (failing("dirty_pages")) return std::unexpected(injected());
    return timed("dirty_pages", [&] { return inner_->dirty_pages(kinds); });
  }
  sb_store::Result<void> delete_page(std::string_view id) override {
    if (failing("delete_page")) return std::unexpected(injected());
    return timed("delete_page", [&] { return inner_->delete_page(id); });
  }
  sb_store::Result<std::optional<sb_domain::model::Page>> page_by_origin(std::string_view origin) override {
    if (failing("page_by_origin")) return std::unexpected(injected());
    return timed("page_by_origin", [&] { return inner_->page_by_origin(origin); });
  }
  sb_store::Result<std::vector<sb_domain::model::Claim>> add_claims(const sb_domain::model::Page& page, std::span<const sb_domain::model::NewClaim> claims, std::string_view origin, const std::optional<std::vector<sb_store::vectors::Vector>>& vectors) override {
    if (failing("add_claims")) return std::unexpected(injected());
    return timed("add_claims", [&] { return inner_->add_claims(page, claims, origin, vectors); });
  }
  sb_store::Result<std::vector<sb_domain::model::Claim>> claims(std::string_view page_id) override {
    if (failing("claims")) return std::unexpected(injected());
    return timed("claims", [&] { return inner_->claims(page_id); });
  }
  sb_store::Result<std::vector<sb_domain::model::Claim>> claims_by_id(std::span<const std::string> ids) override {
    if (failing("claims_by_id")) return std::unexpected(injected());
    return timed("claims_by_id", [&] { return inner_->claims_by_id(ids); });
  }
  sb_store::Result<std::vector<sb_domain::model::Claim>> all_claims() override {
    if (failing("all_claims")) return std::unexpected(injected());
    return timed("all_claims", [&] { return inner_->all_claims(); });
  }
  sb_store::Result<std::vector<std::pair<std::string, std::int64_t>>> pages_citing(std::span<const std::string> chunk_ids, std::string_view except_page) override {
    if (failing("pages_citing")) return std::unexpected(injected());
    return timed("pages_citing", [&] { return inner_->pages_citing(chunk_ids, except_page); });
  }
  sb_store::Result<std::vector<std::string>> remove_origin(std::string_view origin) override {
    if (failing("remove_origin")) return std::unexpected(injected());
    return timed("remove_origin", [&] { return inner_->remove_origin(origin); });
  }
  sb_store::Result<std::vector<std::string>> backlinks(std::string_view title) override {
    if (failing("backlinks")) return std::unexpected(injected());
    return timed("backlinks", [&] { return inner_->backlinks(title); });
  }
  sb_store::Result<std::vector<std::string>> claim_fts(std::string_view query, std::uint64_t limit) override {
    if (failing("claim_fts")) return std::unexpected(injected());
    return timed("claim_fts", [&] { return inner_->claim_fts(query, limit); });
  }
  sb_store::Result<sb_store::vectors::SharedVectorSet> claim_vectors() override {
    if (failing("claim_vectors")) return std::unexpected(injected());
    return timed("claim_vectors", [&] { return inner_->claim_vectors(); });
  }
  sb_store::Result<std::size_t> tidy_titles() override {
    if (failing("tidy_titles")) return std::unexpected(injected());
    return timed("tidy_titles", [&] { return inner_->tidy_titles(); });
  }
  sb_store::Result<void> merge(std::string_view from, std::string_view into) override {
    if (failing("merge")) return std::unexpected(injected());
    return timed("merge", [&] { return inner_->merge(from, into); });
  }
  sb_store::Result<std::optional<std::string>> place(std::string_view page_id, std::string_view path) override {
    if (failing("place")) return std::unexpected(injected());
    return timed("place", [&] { return inner_->place(page_id, path); });
  }
  sb_store::Result<std::vector<std::pair<std::string, std::string>>> area_paths() override {
    if (failing("area_paths")) return std::unexpected(injected());
    return timed("area_paths", [&] { return inner_->area_paths(); });
  }
  sb_store::Result<std::vector<sb_domain::model::Page>> unplaced() override {
    if (failing("unplaced")) return std::unexpected(injected());
    return timed("unplaced", [&] { return inner_->unplaced(); });
  }
  sb_store::Result<std::vector<sb_domain::model::Page>> children(std::string_view parent_id) override {
    if (failing("children")) return std::unexpected(injected());
    return timed("children", [&] { return inner_->children(parent_id); });
  }

 private:
  static sb_store::StoreError injected() { return sb_store::StoreError::database("injected failure"); }
  bool failing(std::string_view operation) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(operation);
    return failing_.contains("*") || failing_.contains(std::string(operation));
  }

  template <class Call>
  auto timed(std::string_view operation, Call&& call) -> decltype(call()) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    const auto took = std::chrono::steady_clock::now() - start;
    std::lock_guard lock(mutex_);
    auto [at, added] = spent_.try_emplace(std::string(operation), std::chrono::nanoseconds(0));
    at->second += std::chrono::duration_cast<std::chrono::nanoseconds>(took);
    return result;
  }

  std::shared_ptr<sb_store::Store> inner_;
  mutable std::mutex mutex_;
  std::set<std::string> failing_;
  std::vector<std::string> calls_;
  std::map<std::string, std::chrono::nanoseconds, std::less<>> spent_;
};

}  // namespace orvex_testing
