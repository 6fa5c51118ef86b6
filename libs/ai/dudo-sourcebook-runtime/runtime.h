// The chat side's handle on the SourceBooks service: it opens the service for a profile folder
// and puts a flat set of operations in front of its library and books. Every operation answers a
// value or one message text. All operations block (files, the databases): call them from the
// blocking pool. The runtime is shared between threads.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/dudo-sourcebook-runtime/late_provider.h"
#include "libs/ai/dudo-sourcebook-runtime/view.h"
#include "libs/sourcebook/sb-chat/context.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/sourcebook/sb-service/library.h"
#include "libs/sourcebook/sb-store/error.h"

namespace dudo_sourcebook_runtime {

template <class T>
using Result = std::expected<T, std::string>;
// The answer of a change to the library: the service's error keeps its kind, which tells a
// request refused (a bad request) from a failure underneath it (the disk, the database).
template <class T>
using Changed = std::expected<T, sb_service::ServiceError>;

// The most books one conversation may use.
// The folder of the profile that holds the library.
inline constexpr std::string_view kLibraryFolder = "sourcebooks";
inline constexpr std::size_t kMaxBooks = 16;
// The longest book name, in characters.
inline constexpr std::size_t kMaxName = 80;

inline constexpr std::string_view kRelativeProfile = "Choose an absolute Orvex profile";
inline constexpr std::string_view kBadName = "Name the SourceBook in 1 to 80 characters";
inline constexpr std::string_view kNotReadBack = "The SourceBook could not be read back";
inline constexpr std::string_view kDeletedBook = "An enabled SourceBook was deleted; turn it off for this conversation";
// "A conversation can use at most 16 SourceBooks".
std::string too_many_books();

// A failure's display text.
std::string error(const sb_service::ServiceError& e);
std::string error(const sb_store::StoreError& e);

// What adding links or files did: the new sources, and one message per input not taken.
struct AddOutcome {
  std::vector<sb_domain::model::Source> added;
  std::vector<std::string> rejected;
};

// A file to add: its name and bytes.
struct File {
  std::string name;
  std::string bytes;
};

class SourcebookRuntime {
 public:
  // Opens the service on `profile`/sourcebooks with the embedder `embedder_id` and `fetcher`,
  // its model the (unbound) late provider, and resumes the books' unfinished work before
  // answering.
  static Result<std::shared_ptr<SourcebookRuntime>> open_with(const std::filesystem::path& profile,
                                                              std::string_view embedder_id,
                                                              std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher);

  // The late provider forwards to `provider` from now on.
  void bind_provider(std::shared_ptr<sb_llm::LlmProvider> provider) { late_->set(std::move(provider)); }
  std::filesystem::path models_dir() const { return sourcebook_.settings.models_dir(); }
  // The name the open embedder reports.
  std::string embedder() const { return sourcebook_.embedder->name(); }

  Result<std::shared_ptr<sb_service::book::Book>> book(std::string_view id) const;
  // Every book, oldest first; fails, naming the book, when one cannot be opened.
  Result<std::vector<BookView>> books() const;
  // How many books the library holds, without opening them.
  std::size_t count() const;
  // Every book's id and name, oldest first, from the books' manifests, without opening them.
  std::vector<std::pair<std::string, std::string>> names() const;
  // A name of 1 to 80 characters once trimmed, else a bad request with kBadName.
  Changed<BookView> create(std::string_view name) const;
  Changed<void> remove(std::string_view id) const;
  Result<std::vector<sb_domain::model::Source>> sources(std::string_view id) const;
  Result<AddOutcome> add_links(std::string_view id, const std::vector<std::string>& links) const;
  Result<AddOutcome> add_files(std::string_view id, std::vector<File> files) const;
  Result<void> remove_source(std::string_view id, std::string_view source) const;
  // A ready source has only its wiki built again; any other is read again.
  Result<void> retry(std::string_view id, std::string_view source) const;
  // At most 16 ids, each an existing book.
  Result<void> validate(std::span<const std::string> ids) const;
  // The shelf of each book, in order, after the checks of `validate`.
  Result<std::vector<sb_chat::context::Shelf>> shelves(std::span<const std::string> ids) const;

  const sb_service::Sourcebook& service() const noexcept { return sourcebook_; }
  const std::shared_ptr<late_provider::LateProvider>& late() const noexcept { return late_; }

 private:
  SourcebookRuntime(sb_service::Sourcebook sourcebook, std::shared_ptr<late_provider::LateProvider> late)
      : sourcebook_(std::move(sourcebook)), late_(std::move(late)) {}

  sb_service::Sourcebook sourcebook_;
  std::shared_ptr<late_provider::LateProvider> late_;
};

}  // namespace dudo_sourcebook_runtime
