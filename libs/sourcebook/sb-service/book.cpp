#include "libs/sourcebook/sb-service/book.h"

#include <algorithm>
#include <system_error>

#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-wiki/dag.h"
#include "libs/sourcebook/sb-wiki/view.h"

namespace sb_service::book {

namespace model = sb_domain::model;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

constexpr std::size_t kClaimsShown = 3;
constexpr std::string_view kPdfMagic = "%PDF-";

template <class T>
Value json(const T& record) {
  return orvex_json::to_value(record);
}

ServiceError store_error(const sb_store::StoreError& error) { return ServiceError::internal(error.to_string()); }
ServiceError ingest_error(const sb_ingest::IngestError& error) { return ServiceError::internal(error.to_string()); }

Object pair_of(std::string_view first_key, Value first, std::string_view second_key, Value second) {
  Object out;
  out.push_back(std::string(first_key), std::move(first));
  out.push_back(std::string(second_key), std::move(second));
  return out;
}

}  // namespace

std::string Book::name() const {
  std::lock_guard lock(name_mu_);
  return name_;
}

Value Book::info() const {
  // A failed read lists nothing: both counts are 0.
  const auto listed = listings_->sources();
  const auto sources = static_cast<std::int64_t>(listed->size());
  const std::int64_t ready =
      std::count_if(listed->begin(), listed->end(), [](const model::Source& s) { return s.status == model::kReady; });
  Object out;
  out.reserve(5);
  out.push_back("id", id_);
  out.push_back("name", name());
  out.push_back("created_at", created_at_);
  out.push_back("sources", sources);
  out.push_back("ready", ready);
  return out;
}

Result<model::Source> Book::source(std::string_view id) const {
  auto found = store_->source(id);
  if (!found) return std::unexpected(store_error(found.error()));
  if (!*found) return std::unexpected(ServiceError::not_found("source"));
  return std::move(**found);
}

Book::~Book() {
  ingestor_->stop();
  wiki_->builder()->stop();
}

Result<Value> Book::add_urls(const std::vector<std::string>& links) {
  Array added;
  Array rejected;
  for (const std::string& link : links) {
    auto source = ingestor_->add_url(link);
    if (!source) return std::unexpected(ingest_error(source.error()));
    if (*source) {
      added.push_back(json(**source));
    } else {
      rejected.emplace_back(link);
    }
  }
  return pair_of("added", std::move(added), "rejected", std::move(rejected));
}

Result<Value> Book::upload(std::vector<Upload> uploads) {
  Array added;
  Array rejected;
  for (Upload& upload : uploads) {
    std::string_view reason;
    if (upload.bytes.size() > kUploadMax) {
      reason = "larger than 200 MB";
    } else if (!upload.bytes.starts_with(kPdfMagic)) {
      reason = "not a PDF";
    }
    if (!reason.empty()) {
      rejected.emplace_back(pair_of("name", upload.name, "reason", reason));
      continue;
    }
    auto source = ingestor_->add_file(upload.name, upload.bytes);
    std::string().swap(upload.bytes);  // taken over: the stored file holds them now
    if (!source) return std::unexpected(ingest_error(source.error()));
    added.push_back(json(*source));
  }
  return pair_of("added", std::move(added), "rejected", std::move(rejected));
}

Result<Value> Book::source_detail(std::string_view id) const {
  auto found = source(id);
  if (!found) return std::unexpected(std::move(found.error()));
  Value out = json(*found);
  if (Object* object = out.if_object()) {
    auto chunks = store_->chunks(id);
    if (!chunks) return std::unexpected(store_error(chunks.error()));
    Array list;
    list.reserve(chunks->size());
    for (const auto& chunk : *chunks) list.push_back(json(chunk));
    object->push_back("chunk_list", std::move(list));
  }
  return out;
}

Result<Value> Book::retry(std::string_view id) {
  if (auto found = source(id); !found) return std::unexpected(std::move(found.error()));
  if (auto started = ingestor_->start(id); !started) return std::unexpected(ingest_error(started.error()));
  auto again = source(id);
  if (!again) return std::unexpected(std::move(again.error()));
  return json(*again);
}

Result<Value> Book::rebuild(std::string_view id) {
  auto found = source(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->status != model::kReady) return std::unexpected(ServiceError::bad_request("The source isn't indexed yet"));
  wiki_->build(std::string(id));
  auto again = source(id);
  if (!again) return std::unexpected(std::move(again.error()));
  return json(*again);
}

Result<Value> Book::delete_source(std::string_view id) {
  if (auto found = source(id); !found) return std::unexpected(std::move(found.error()));
  if (auto removed = wiki_->remove_source(id); !removed) return std::unexpected(store_error(removed.error()));
  if (auto deleted = store_->delete_source(id); !deleted) return std::unexpected(store_error(deleted.error()));
  std::error_code ignored;
  std::filesystem::remove(ingestor_->file_path(id), ignored);
  Object out;
  out.push_back("deleted", std::string(id));
  return out;
}

Value Book::search(std::string_view query, std::size_t count) const {
  Array out;
  for (const auto& hit : wiki_->searcher().passages(query, count, {})) {
    Object entry;
    entry.push_back("score", hit.score);
    entry.push_back("source", json(hit.source));
    entry.push_back("chunk", json(hit.chunk));
    out.push_back(std::move(entry));
  }
  return out;
}

Value Book::wiki_search(std::string_view query, std::size_t count) const {
  Array out;
  for (const auto& hit : wiki_->search(query, count, std::nullopt)) {
    const std::vector<std::string> first(hit.claims.begin(),
                                         hit.claims.begin() + static_cast<std::ptrdiff_t>(std::min(hit.claims.size(), kClaimsShown)));
    Array claims;
    if (auto read = store_->claims_by_id(first)) {
      for (const auto& claim : *read) claims.push_back(json(claim));
    }
    Object entry;
    entry.push_back("page", json(hit.page));
    entry.push_back("score", hit.score);
    entry.push_back("claims", std::move(claims));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Value> Book::wiki_index() const {
  auto sources = store_->sources();
  if (!sources) return std::unexpected(store_error(sources.error()));
  Array building;
  Array failed;
  for (const auto& source : *sources) {
    const std::string& state = source.wiki_status;
    if (source.status == model::kReady &&
        (state == model::kQueued || state == model::kWikiPending || state == model::kWikiBuilding)) {
      Object entry;
      entry.push_back("id", source.id);
      entry.push_back("title", source.title);
      entry.push_back("state", state);
      entry.push_back("progress", source.wiki_progress);
      building.push_back(std::move(entry));
    }
    if (state == model::kFailed) {
      Object entry;
      entry.push_back("id", source.id);
      entry.push_back("title", source.title);
      entry.push_back("error", source.wiki_error ? Value(*source.wiki_error) : Value());
      failed.push_back(std::move(entry));
    }
  }
  auto pages = wiki_->index();
  if (!pages) return std::unexpected(store_error(pages.error()));
  Array listed;
  listed.reserve(pages->size());
  for (const auto& page : *pages) listed.push_back(json(page));
  Object out;
  out.push_back("pages", std::move(listed));
  out.push_back("building", std::move(building));
  out.push_back("failed", std::move(failed));
  return out;
}

Result<Value> Book::wiki_page(std::string_view reference) const {
  auto view = sb_wiki::view::page_view(*store_, reference);
  if (!view) return std::unexpected(store_error(view.error()));
  if (!*view) return std::unexpected(ServiceError::not_found("page"));
  return std::move(**view);
}

Result<Value> Book::dag() const {
  auto graph = sb_wiki::dag::dag(*store_);
  if (!graph) return std::unexpected(store_error(graph.error()));
  return std::move(*graph);
}

}  // namespace sb_service::book
