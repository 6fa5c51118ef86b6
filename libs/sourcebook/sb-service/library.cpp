#include "libs/sourcebook/sb-service/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/platform/log/log.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-ingest/reader.h"

namespace sb_service::library {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdMax = 64;
constexpr std::size_t kSlugMax = 40;
constexpr std::string_view kManifest = "book.json";
constexpr std::string_view kUntitled = "Untitled sourcebook";
constexpr std::string_view kLastBook = "The last sourcebook can't be deleted";
constexpr std::string_view kSingleBook = "main";

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kIdMax) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

ServiceError io_error(const std::error_code& error) { return ServiceError::internal(error.message()); }

std::string trimmed(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(" \t\n\r\f\v") - start + 1));
}

std::string string_member(const orvex_json::Object& object, std::string_view key) {
  const orvex_json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// The manifest of a book folder when it reads as a JSON object. One that is there but cannot be
// read as a file within `kManifestBytes` (a FIFO, a device, a folder, a larger file) is none as
// well, and `why` is set to the cause.
std::optional<orvex_json::Object> read_manifest(const fs::path& dir, std::error_code* why = nullptr) {
  auto text = orvex_fs::read_file(dir / kManifest, kManifestBytes);
  if (!text) {
    if (why != nullptr && text.error() != std::errc::no_such_file_or_directory) *why = text.error();
    return std::nullopt;
  }
  auto value = orvex_json::read(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->as_object());
}

orvex_json::Object new_manifest(const std::string& id, const std::string& name) {
  orvex_json::Object manifest;
  manifest.push_back("id", id);
  manifest.push_back("name", name);
  manifest.push_back("created_at", sb_domain::now());
  return manifest;
}

}  // namespace

std::string slug(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80 && !out.ends_with('-')) {
      out += '-';  // one per character: the bytes continuing a UTF-8 character add none
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "book";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  out.resize(std::min(out.size(), kSlugMax));
  while (out.ends_with('-')) out.pop_back();
  return out.empty() ? "book" : out;
}

Result<void> write_manifest(const fs::path& dir, const orvex_json::Object& manifest) {
  auto written = orvex_fs::write_file_atomic(dir / kManifest, orvex_json::to_string(orvex_json::Value(manifest)));
  if (!written) return std::unexpected(io_error(written.error().error));
  return {};
}

Result<std::shared_ptr<Library>> Library::open(config::Settings settings, std::shared_ptr<sb_llm::LlmProvider> llm,
                                               std::shared_ptr<const sb_embed::Embedder> embedder,
                                               std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher) {
  std::shared_ptr<Library> library(new Library());
  library->books_dir_ = settings.folder / "books";
  library->settings_ = std::move(settings);
  library->llm_ = std::move(llm);
  library->embedder_ = std::move(embedder);
  library->fetcher_ = std::move(fetcher);
  if (auto migrated = library->migrate_single_book(); !migrated) return std::unexpected(std::move(migrated.error()));
  if (library->manifests().empty()) {
    if (auto made = library->create(kDefaultName); !made) return std::unexpected(std::move(made.error()));
  }
  return library;
}

Result<void> Library::migrate_single_book() const {
  const fs::path& folder = settings_.folder;
  std::error_code error;
  if (!fs::exists(folder / "sourcebook.db", error) || fs::exists(books_dir_ / kSingleBook, error)) return {};
  const fs::path dir = books_dir_ / kSingleBook;
  if (auto made = orvex_fs::ensure_private_folder(dir); !made) return std::unexpected(io_error(made.error()));
  for (const char* name : {"sourcebook.db", "sourcebook.db-wal", "sourcebook.db-shm", "files"}) {
    if (!fs::exists(fs::symlink_status(folder / name, error))) continue;
    fs::rename(folder / name, dir / name, error);
    if (error) return std::unexpected(io_error(error));
  }
  if (auto written = write_manifest(dir, new_manifest(std::string(kSingleBook), std::string(kDefaultName))); !written) {
    return written;
  }
  ORVEX_LOG_INFO(kTarget, "moved the existing sourcebook path={}", dir.string());
  return {};
}

void Library::scan_manifests() const {
  const std::uint64_t listing = ++listing_;
  bool changed = false;
  std::vector<const Known::value_type*> found;
  found.reserve(found_.size());
  // The folder is read from one descriptor and each manifest looked up from it. A manifest whose
  // file still has the stamp it had when it was last read is not read again.
  const int dir = ::open(books_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = dir >= 0 ? ::fdopendir(dir) : nullptr;
  if (entries == nullptr && dir >= 0) ::close(dir);
  if (entries != nullptr) {
    std::string relative;
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view folder = entry->d_name;
      if (folder == "." || folder == "..") continue;
      relative.assign(folder).append("/").append(kManifest);
      const std::optional<orvex_fs::FileStamp> stamp = orvex_fs::settled_stamp_at(::dirfd(entries), relative.c_str());
      auto known = known_manifests_.find(folder);
      if (known == known_manifests_.end() || !stamp || known->second.stamp != stamp) {
        std::error_code why;
        std::optional<orvex_json::Object> manifest = read_manifest(books_dir_ / folder, &why);
        // Said when first seen so: a manifest that is no regular file has no stamp, and is read
        // at every listing.
        if (why && (known == known_manifests_.end() || known->second.manifest)) {
          ORVEX_LOG_WARN(kTarget, "the manifest {} cannot be read: {}; the book is left out of the list",
                         (books_dir_ / folder / kManifest).string(), why.message());
        }
        if (manifest) manifest->set("id", orvex_json::lossy_utf8(std::string(folder)));
        if (known == known_manifests_.end()) known = known_manifests_.emplace(std::string(folder), KnownManifest{}).first;
        known->second.stamp = stamp;
        known->second.manifest = std::move(manifest);
        changed = true;
      }
      known->second.seen = listing;
      if (known->second.manifest) found.push_back(&*known);
    }
    ::closedir(entries);
  }
  // Folders gone since the last listing.
  changed |= std::erase_if(known_manifests_, [&](const auto& known) { return known.second.seen != listing; }) > 0;
  // Nothing added, removed or read again: the same nodes in the same order are the same listing.
  if (!changed && found == found_) return;
  found_ = std::move(found);
  listed_ = found_;
  const auto created_at = [](const Known::value_type* known) {
    const orvex_json::Value* value = known->second.manifest->find("created_at");
    return value != nullptr && value->is_string() ? std::string_view(value->as_string()) : std::string_view();
  };
  std::stable_sort(listed_.begin(), listed_.end(),
                   [&](const Known::value_type* a, const Known::value_type* b) { return created_at(a) < created_at(b); });
}

std::vector<orvex_json::Object> Library::manifests() const {
  std::lock_guard lock(manifests_mu_);
  scan_manifests();
  std::vector<orvex_json::Object> out;
  out.reserve(listed_.size());
  for (const Known::value_type* known : listed_) out.push_back(*known->second.manifest);
  return out;
}

bool Library::exists(std::string_view id) const {
  if (!valid_id(id)) return false;
  std::error_code error;
  return fs::exists(fs::symlink_status(books_dir_ / id / kManifest, error));
}

Result<std::vector<orvex_json::Value>> Library::books() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(manifests_mu_);
    scan_manifests();
    ids.reserve(listed_.size());
    for (const Known::value_type* known : listed_) ids.push_back(string_member(*known->second.manifest, "id"));
  }
  std::vector<orvex_json::Value> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    {
      // A closed book is listed from what it held when it was closed, without opening it.
      std::lock_guard lock(mu_);
      const auto open = open_books_.find(id);
      const auto known = closed_info_.find(id);
      if ((open == open_books_.end() || open->second.expired()) && known != closed_info_.end()) {
        out.push_back(known->second);
        continue;
      }
    }
    auto book = get(id);
    if (!book) {
      return std::unexpected(ServiceError::internal("the SourceBook \"" + id + "\" could not be opened: " +
                                                    book.error().message));
    }
    out.push_back((*book)->info());
  }
  return out;
}

std::size_t Library::open_count() {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(open_books_.begin(), open_books_.end(), [](const auto& open) { return !open.second.expired(); }));
}

void Library::touch(const std::shared_ptr<book::Book>& book, std::vector<std::shared_ptr<book::Book>>& closing) {
  if (auto found = std::find(recent_.begin(), recent_.end(), book); found != recent_.end()) {
    std::rotate(recent_.begin(), found, found + 1);
  } else {
    recent_.insert(recent_.begin(), book);
  }
  // The idle books used longest ago go first; a book at work stays, however many there are.
  for (std::size_t i = recent_.size(); i-- > 1 && recent_.size() > kOpenBooks;) {
    if (recent_[i]->busy()) continue;
    closing.push_back(std::move(recent_[i]));
    recent_.erase(recent_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::erase_if(open_books_, [](const auto& open) { return open.second.expired(); });
}

void Library::let_go(std::vector<std::shared_ptr<book::Book>>& closing) {
  for (auto& book : closing) {
    orvex_json::Value info = book->info();
    const std::string id = book->id();
    std::weak_ptr<book::Book> gone = book;
    book.reset();
    std::lock_guard lock(mu_);
    // Kept only when the book is closed now: one a caller still holds may change.
    if (gone.expired()) closed_info_[id] = std::move(info);
  }
  closing.clear();
}

Result<std::shared_ptr<book::Book>> Library::get(std::string_view id) {
  std::vector<std::shared_ptr<book::Book>> closing;
  std::shared_ptr<std::mutex> latch;
  const auto found_open = [&]() -> std::shared_ptr<book::Book> {
    auto open = open_books_.find(id);
    std::shared_ptr<book::Book> book = open != open_books_.end() ? open->second.lock() : nullptr;
    if (book) touch(book, closing);
    return book;
  };
  {
    std::unique_lock lock(mu_);
    if (closed_) return std::unexpected(ServiceError::not_found("sourcebook"));
    if (auto book = found_open()) {
      lock.unlock();
      let_go(closing);
      return book;
    }
    auto& slot = opening_[std::string(id)];
    if (!slot) slot = std::make_shared<std::mutex>();
    latch = slot;
  }
  // One opening per id at a time: a caller that waited here finds the book the first one opened.
  std::lock_guard opening(*latch);
  {
    std::unique_lock lock(mu_);
    if (auto book = found_open()) {
      lock.unlock();
      let_go(closing);
      return book;
    }
  }
  auto opened = open_book(std::string(id));
  {
    std::lock_guard lock(mu_);
    if (auto slot = opening_.find(id); slot != opening_.end() && slot->second == latch) opening_.erase(slot);
    if (!opened) return opened;
    if (closed_) {
      (*opened)->ingestor()->stop();
      (*opened)->wiki()->builder()->stop();
      return std::unexpected(ServiceError::not_found("sourcebook"));
    }
    open_books_[std::string(id)] = *opened;
    if (auto known = closed_info_.find(id); known != closed_info_.end()) closed_info_.erase(known);
    touch(*opened, closing);
  }
  let_go(closing);
  return opened;
}

Result<std::shared_ptr<book::Book>> Library::open_book(const std::string& id) const {
  if (!exists(id)) return std::unexpected(ServiceError::not_found("sourcebook"));
  const fs::path dir = books_dir_ / id;
  std::error_code why;
  const orvex_json::Object manifest = read_manifest(dir, &why).value_or(orvex_json::Object());
  if (why) {
    ORVEX_LOG_WARN(kTarget, "the manifest {} cannot be read: {}; the book opens under its id",
                   (dir / kManifest).string(), why.message());
  }
  auto store = sb_store::sqlite::SqliteStorage::open(dir / "sourcebook.db");
  if (!store) return std::unexpected(ServiceError::internal(store.error().to_string()));
  auto wiki = sb_wiki::Wiki::create(*store, embedder_, llm_, settings_.wiki_jobs);
  auto reader = std::make_shared<sb_ingest::reader::DefaultReader>(fetcher_);
  auto ingestor = sb_ingest::Ingestor::create(*store, embedder_, std::move(reader), dir / "files", settings_.ingest_jobs);
  ingestor->set_on_ready([wiki](std::string source_id) { wiki->build(std::move(source_id)); });
  (void)(*store)->tidy_titles();
  const orvex_json::Value* name = manifest.find("name");
  return std::make_shared<book::Book>(id, name != nullptr && name->is_string() ? name->as_string() : id,
                                      string_member(manifest, "created_at"), dir, std::move(*store), std::move(wiki),
                                      std::move(ingestor));
}

Result<orvex_json::Value> Library::create(std::string_view name) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(ServiceError::not_found("sourcebook"));
  }
  std::string display = trimmed(name);
  if (display.empty()) display = kUntitled;
  const std::string base = slug(display);
  std::string id = base;
  std::error_code error;
  while (fs::exists(fs::symlink_status(books_dir_ / id, error))) id = base + "-" + sb_domain::random_hex(4);
  const fs::path dir = books_dir_ / id;
  if (auto made = orvex_fs::ensure_private_folder(dir); !made) return std::unexpected(io_error(made.error()));
  if (auto written = write_manifest(dir, new_manifest(id, display)); !written) {
    // The folder was made just now: a book that could not be written leaves nothing behind.
    fs::remove_all(dir, error);
    return std::unexpected(std::move(written.error()));
  }
  auto book = get(id);
  if (!book) return std::unexpected(std::move(book.error()));
  return (*book)->info();
}

Result<void> Library::remove(std::string_view id) {
  auto book = get(id);
  if (!book) return std::unexpected(std::move(book.error()));
  if (manifests().size() <= 1) return std::unexpected(ServiceError::bad_request(std::string(kLastBook)));
  (*book)->ingestor()->stop();
  (*book)->wiki()->builder()->stop();
  {
    std::lock_guard lock(mu_);
    open_books_.erase(std::string(id));
    std::erase(recent_, *book);
    if (auto known = closed_info_.find(id); known != closed_info_.end()) closed_info_.erase(known);
  }
  std::error_code error;
  fs::remove_all((*book)->dir(), error);
  if (error) return std::unexpected(io_error(error));
  return {};
}

void Library::close() {
  std::vector<std::shared_ptr<book::Book>> books;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (const auto& [id, open] : open_books_) {
      if (auto book = open.lock()) books.push_back(std::move(book));
    }
  }
  for (const auto& book : books) {
    book->ingestor()->stop();
    book->wiki()->builder()->stop();
  }
}

void Library::resume_all() {
  static const std::vector<std::string> kSubjects = {"topic", "method", "area", "domain"};
  for (const auto& manifest : manifests()) {
    const std::string id = string_member(manifest, "id");
    auto book = get(id);
    if (!book) continue;
    const std::size_t reading = (*book)->ingestor()->resume();
    const std::size_t building = (*book)->wiki()->builder()->resume();
    if (reading != 0 || building != 0) {
      ORVEX_LOG_INFO(kTarget, "resumed unfinished work book={} reading={} building={}", id, reading, building);
      continue;
    }
    const auto& store = (*book)->store();
    auto unplaced = store->unplaced();
    bool refresh = unplaced && !unplaced->empty();
    if (!refresh) {
      auto dirty = store->dirty_pages(kSubjects);
      refresh = dirty && !dirty->empty();
    }
    if (refresh) (*book)->wiki()->builder()->refresh_later();
  }
}

}  // namespace sb_service::library

namespace sb_service {

Result<Sourcebook> Sourcebook::create(config::Settings settings, std::shared_ptr<sb_llm::LlmProvider> llm,
                                      std::shared_ptr<const sb_embed::Embedder> embedder,
                                      std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher) {
  auto library = library::Library::open(settings, llm, embedder, std::move(fetcher));
  if (!library) return std::unexpected(std::move(library.error()));
  return Sourcebook{std::move(settings), std::move(*library), std::move(llm), std::move(embedder)};
}

}  // namespace sb_service
