#include "libs/ai/dudo-sourcebook-runtime/runtime.h"

#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/platform/json/utf8.h"

namespace dudo_sourcebook_runtime {

namespace model = sb_domain::model;
namespace fs = std::filesystem;

namespace {

// The "added" sources of an answer of `add_urls` or `upload`; elements that are not sources are
// skipped.
std::vector<model::Source> added_of(const orvex_json::Value& answer) {
  std::vector<model::Source> out;
  const orvex_json::Value* added = answer.find("added");
  const orvex_json::Array* list = added ? added->if_array() : nullptr;
  if (list == nullptr) return out;
  for (const orvex_json::Value& item : *list) {
    auto source = orvex_json::from_value<model::Source>(item);
    if (source) out.push_back(std::move(*source));
  }
  return out;
}

const orvex_json::Array* rejected_of(const orvex_json::Value& answer) {
  const orvex_json::Value* rejected = answer.find("rejected");
  return rejected ? rejected->if_array() : nullptr;
}

// A failure underneath a change (the disk, the database) says what could not be done before its
// own text; a refusal of the request stays as it is.
sb_service::ServiceError underneath(sb_service::ServiceError error, std::string_view what) {
  if (error.kind == sb_service::ServiceError::Kind::Internal) error.message = std::string(what) + error.message;
  return error;
}

}  // namespace

std::string too_many_books() { return "A conversation can use at most " + std::to_string(kMaxBooks) + " SourceBooks"; }

std::string error(const sb_service::ServiceError& e) { return e.to_string(); }
std::string error(const sb_store::StoreError& e) { return e.to_string(); }

Result<std::shared_ptr<SourcebookRuntime>> SourcebookRuntime::open_with(
    const fs::path& profile, std::string_view embedder_id, std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher) {
  if (!profile.is_absolute()) return std::unexpected(std::string(kRelativeProfile));
  sb_service::config::Settings settings;
  settings.folder = profile / kLibraryFolder;
  settings.embedder = std::string(embedder_id);
  auto embedder = sb_embed::make_embedder(settings.embedder, settings.models_dir());
  if (!embedder) return std::unexpected(embedder.error().to_string());
  auto late = std::make_shared<late_provider::LateProvider>();
  auto service = sb_service::Sourcebook::create(settings, late, std::move(*embedder), std::move(fetcher));
  if (!service) return std::unexpected(error(service.error()));
  service->resume();
  return std::shared_ptr<SourcebookRuntime>(new SourcebookRuntime(std::move(*service), std::move(late)));
}

Result<std::shared_ptr<sb_service::book::Book>> SourcebookRuntime::book(std::string_view id) const {
  auto found = sourcebook_.library->get(id);
  if (!found) return std::unexpected(error(found.error()));
  return std::move(*found);
}

Result<std::vector<BookView>> SourcebookRuntime::books() const {
  auto listed = sourcebook_.library->books();
  if (!listed) return std::unexpected(error(listed.error()));
  std::vector<BookView> out;
  for (const orvex_json::Value& info : *listed) {
    if (auto view = BookView::from_info(info)) out.push_back(std::move(*view));
  }
  return out;
}

std::size_t SourcebookRuntime::count() const { return sourcebook_.library->manifests().size(); }

std::vector<std::pair<std::string, std::string>> SourcebookRuntime::names() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const orvex_json::Object& manifest : sourcebook_.library->manifests()) {
    const orvex_json::Value* id = manifest.find("id");
    const orvex_json::Value* name = manifest.find("name");
    if (id == nullptr || !id->is_string()) continue;
    out.emplace_back(id->as_string(), name != nullptr && name->is_string() ? name->as_string() : id->as_string());
  }
  return out;
}

Changed<BookView> SourcebookRuntime::create(std::string_view name) const {
  const std::string_view trimmed = orvex_text::trim(name);
  const std::size_t length = orvex_json::utf8_length(trimmed);
  if (length < 1 || length > kMaxName) return std::unexpected(sb_service::ServiceError::bad_request(std::string(kBadName)));
  auto info = sourcebook_.library->create(trimmed);
  if (!info) return std::unexpected(underneath(std::move(info.error()), "The SourceBook could not be created: "));
  auto view = BookView::from_info(*info);
  if (!view) return std::unexpected(sb_service::ServiceError::internal(std::string(kNotReadBack)));
  return std::move(*view);
}

Changed<void> SourcebookRuntime::remove(std::string_view id) const {
  auto removed = sourcebook_.library->remove(id);
  if (!removed) return std::unexpected(underneath(std::move(removed.error()), "The SourceBook could not be deleted: "));
  return {};
}

Result<std::vector<model::Source>> SourcebookRuntime::sources(std::string_view id) const {
  auto found = book(id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto listed = (*found)->store()->sources();
  if (!listed) return std::unexpected(error(listed.error()));
  return std::move(*listed);
}

Result<AddOutcome> SourcebookRuntime::add_links(std::string_view id, const std::vector<std::string>& links) const {
  auto found = book(id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto answer = (*found)->add_urls(links);
  if (!answer) return std::unexpected(error(answer.error()));
  AddOutcome out{added_of(*answer), {}};
  if (const orvex_json::Array* rejected = rejected_of(*answer)) {
    for (const orvex_json::Value& item : *rejected) {
      if (const std::string* text = item.if_string()) out.rejected.push_back(*text + " is not a link");
    }
  }
  return out;
}

Result<AddOutcome> SourcebookRuntime::add_files(std::string_view id, std::vector<File> files) const {
  auto found = book(id);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<sb_service::book::Upload> uploads;
  uploads.reserve(files.size());
  for (File& file : files) uploads.push_back({std::move(file.name), std::move(file.bytes)});
  auto answer = (*found)->upload(std::move(uploads));
  if (!answer) return std::unexpected(error(answer.error()));
  AddOutcome out{added_of(*answer), {}};
  if (const orvex_json::Array* rejected = rejected_of(*answer)) {
    for (const orvex_json::Value& item : *rejected) {
      const std::string* name = item.string_at("name");
      const std::string* reason = item.string_at("reason");
      if (item.is_object() && name != nullptr && reason != nullptr) out.rejected.push_back(*name + " is " + *reason);
    }
  }
  return out;
}

Result<void> SourcebookRuntime::remove_source(std::string_view id, std::string_view source) const {
  auto found = book(id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto removed = (*found)->delete_source(source);
  if (!removed) return std::unexpected(error(removed.error()));
  return {};
}

Result<void> SourcebookRuntime::retry(std::string_view id, std::string_view source) const {
  auto found = book(id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto known = (*found)->store()->source(source);
  if (!known) return std::unexpected(error(known.error()));
  const bool ready = known->has_value() && (*known)->status == model::kReady;
  auto done = ready ? (*found)->rebuild(source) : (*found)->retry(source);
  if (!done) return std::unexpected(error(done.error()));
  return {};
}

Result<void> SourcebookRuntime::validate(std::span<const std::string> ids) const {
  if (ids.size() > kMaxBooks) return std::unexpected(too_many_books());
  for (const std::string& id : ids) {
    if (!sourcebook_.library->exists(id)) return std::unexpected(std::string(kDeletedBook));
  }
  return {};
}

Result<std::vector<sb_chat::context::Shelf>> SourcebookRuntime::shelves(std::span<const std::string> ids) const {
  if (auto valid = validate(ids); !valid) return std::unexpected(std::move(valid.error()));
  std::vector<sb_chat::context::Shelf> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    auto found = book(id);
    if (!found) return std::unexpected(std::move(found.error()));
    out.push_back((*found)->shelf());
  }
  return out;
}

}  // namespace dudo_sourcebook_runtime
