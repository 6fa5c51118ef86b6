// The fourteen book commands of the `sourcebook` namespace.
#include <algorithm>
#include <memory>
#include <vector>

#include "desktop/memory-engine/sourcebook_serve.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_memory_engine::sourcebooks {

namespace args = orvex_wm_types::args::sourcebook;
namespace code = orvex_wm_types::error::code;
namespace hosted = memory_host::sourcebooks;
using dudo_sourcebook_runtime::BookView;
using hosted::Library;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::parse;
using BookHandle = std::shared_ptr<sb_service::book::Book>;

namespace {

constexpr std::uint64_t kDefaultLimit = 8;
constexpr std::uint64_t kMaxLimit = 25;
constexpr std::uint64_t kDagLimit = 100;

template <class T>
using Result = std::expected<T, ApiError>;

std::size_t limit_of(const std::optional<std::uint64_t>& limit) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit.value_or(kDefaultLimit), 1, kMaxLimit));
}

ApiError no_book(std::string_view id) {
  return ApiError(code::not_found, "no SourceBook " + orvex_json::quoted(id) + "; wm.sourcebook.books lists them");
}

Result<BookHandle> book(const Library& library, std::string_view id) {
  auto found = library.runtime()->book(id);
  if (!found) return std::unexpected(no_book(id));
  return std::move(*found);
}

// The book's row from its own information, without listing the whole library.
Result<Value> book_row(const Library& library, std::string_view id) {
  auto found = book(library, id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto view = BookView::from_info((*found)->info());
  if (!view) return std::unexpected(no_book(id));
  return library.row(*view);
}

Result<std::vector<sb_domain::model::Source>> sources_of(const Library& library, std::string_view id) {
  if (auto found = book(library, id); !found) return std::unexpected(std::move(found.error()));
  auto listed = library.runtime()->sources(id);
  if (!listed) return std::unexpected(internal(std::move(listed.error())));
  return std::move(*listed);
}

Result<std::vector<BookHandle>> scope(const Library& library, const std::optional<std::string>& given) {
  const std::string_view trimmed = given ? orvex_text::trim(*given) : std::string_view();
  std::vector<BookHandle> out;
  if (!trimmed.empty()) {
    auto found = book(library, trimmed);
    if (!found) return std::unexpected(std::move(found.error()));
    out.push_back(std::move(*found));
    return out;
  }
  const std::vector<std::string> chosen = library.chosen();
  if (chosen.empty()) return std::unexpected(ApiError(code::bad_args, kNoScope));
  for (const std::string& id : chosen) {
    auto found = book(library, id);
    if (!found) return std::unexpected(std::move(found.error()));
    out.push_back(std::move(*found));
  }
  return out;
}

Value hits_answer(std::string query, Array hits) {
  Object out;
  out.push_back("query", std::move(query));
  out.push_back("hits", Value(std::move(hits)));
  return Value(std::move(out));
}

// {"book", "sources", "settled"} of one book.
Result<Value> book_sources(const Library& library, std::string_view id) {
  auto sources = sources_of(library, id);
  if (!sources) return std::unexpected(std::move(sources.error()));
  auto row = book_row(library, id);
  if (!row) return std::unexpected(std::move(row.error()));
  Array rows;
  for (const auto& source : *sources) rows.push_back(hosted::source_row(source));
  Object out;
  out.push_back("book", std::move(*row));
  out.push_back("sources", Value(std::move(rows)));
  out.push_back("settled", dudo_sourcebook_runtime::view::settled(*sources));
  return Value(std::move(out));
}

Result<Value> add(Library& library, args::AddArgs a, bool read_paths) {
  if (auto found = book(library, a.book); !found) return std::unexpected(std::move(found.error()));
  std::vector<hosted::Base64File> files;
  files.reserve(a.files.size());
  for (auto& file : a.files) files.push_back({std::move(file.name), std::move(file.base64)});
  auto added = library.add(a.book, a.links, a.paths, files,
                           read_paths ? hosted::PathReading::Read : hosted::PathReading::Refused);
  if (!added) return std::unexpected(api(added.error()));
  return std::move(*added);
}

Result<Value> passages(const Library& library, args::PassageArgs a) {
  const std::size_t limit = limit_of(a.limit);
  if (a.source && !orvex_text::trim(*a.source).empty()) {
    if (!a.book) return std::unexpected(ApiError(code::bad_args, kSourceNeedsBook));
    auto found = book(library, *a.book);
    if (!found) return std::unexpected(std::move(found.error()));
    auto detail = (*found)->source_detail(*a.source);
    if (!detail) {
      return std::unexpected(ApiError(code::not_found, "no source " + orvex_json::quoted(*a.source) + " in that book"));
    }
    const Value* chunks = detail->find("chunk_list");
    Object out;
    out.push_back("book", *a.book);
    out.push_back("source", *a.source);
    out.push_back("passages", chunks ? *chunks : Value(Array{}));
    return Value(std::move(out));
  }
  if (a.query && !orvex_text::trim(*a.query).empty()) {
    auto books = scope(library, a.book);
    if (!books) return std::unexpected(std::move(books.error()));
    return hits_answer(*a.query, hosted::tagged(*books, *a.query, limit, hosted::Search::Passages));
  }
  return std::unexpected(ApiError(code::bad_args, kNoQueryOrSource));
}

// A change refused for what was asked is "bad_args" with the refusal; one that failed underneath
// it (a full or read-only disk, the database) is "internal": the caller did nothing wrong.
ApiError changed(const sb_service::ServiceError& error) {
  if (error.kind == sb_service::ServiceError::Kind::Internal) return internal(error);
  return ApiError(code::bad_args, error.message);
}

template <class A, class F>
Answer with(Value value, F&& f) {
  auto parsed = parse<A>(std::move(value));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return f(std::move(*parsed));
}

}  // namespace

Answer run(Library& library, std::string_view name, Value value, bool read_paths) {
  const auto& runtime = *library.runtime();
  if (name == "sourcebook.add") {
    return with<args::AddArgs>(std::move(value), [&](args::AddArgs a) { return add(library, std::move(a), read_paths); });
  }
  if (name == "sourcebook.books") {
    auto listed = runtime.books();
    if (!listed) return std::unexpected(internal(std::move(listed.error())));
    Array rows;
    for (const BookView& view : *listed) rows.push_back(library.row(view));
    Object out;
    out.push_back("books", Value(std::move(rows)));
    out.push_back("chosen", orvex_json::to_value(library.chosen()));
    out.push_back("max", static_cast<std::uint64_t>(dudo_sourcebook_runtime::kMaxBooks));
    return Value(std::move(out));
  }
  if (name == "sourcebook.create") {
    return with<args::NameArgs>(std::move(value), [&](args::NameArgs a) -> Answer {
      auto made = runtime.create(a.name);
      if (!made) return std::unexpected(changed(made.error()));
      Object out;
      out.push_back("book", library.row(*made));
      return Value(std::move(out));
    });
  }
  if (name == "sourcebook.dag") {
    return with<args::DagArgs>(std::move(value), [&](args::DagArgs a) -> Answer {
      auto found = book(library, a.book);
      if (!found) return std::unexpected(std::move(found.error()));
      auto dag = (*found)->dag();
      if (!dag) return std::unexpected(internal(dag.error()));
      return hosted::dag_page(*dag, a.after, a.limit.value_or(kDagLimit));
    });
  }
  if (name == "sourcebook.page") {
    return with<args::PageArgs>(std::move(value), [&](args::PageArgs a) -> Answer {
      const ApiError missing(code::not_found, "no page " + orvex_json::quoted(a.page) + "; wm.sourcebook.wiki lists them");
      auto found = library.runtime()->book(a.book);
      if (!found) return std::unexpected(missing);
      auto page = (*found)->wiki_page(a.page);
      if (!page) return std::unexpected(missing);
      return std::move(*page);
    });
  }
  if (name == "sourcebook.passages") {
    return with<args::PassageArgs>(orvex_wm_types::error::optional(std::move(value)),
                                   [&](args::PassageArgs a) { return passages(library, std::move(a)); });
  }
  if (name == "sourcebook.removeBook") {
    return with<args::BookArgs>(std::move(value), [&](args::BookArgs a) -> Answer {
      if (auto found = book(library, a.book); !found) return std::unexpected(std::move(found.error()));
      if (auto removed = runtime.remove(a.book); !removed) {
        return std::unexpected(changed(removed.error()));
      }
      std::vector<std::string> rest = library.chosen();
      std::erase(rest, a.book);
      auto chosen = library.choose(rest);
      if (!chosen) return std::unexpected(internal(std::move(chosen.error().message)));
      Object out;
      out.push_back("removed", a.book);
      out.push_back("chosen", orvex_json::to_value(*chosen));
      return Value(std::move(out));
    });
  }
  if (name == "sourcebook.removeSource") {
    return with<args::SourceArgs>(std::move(value), [&](args::SourceArgs a) -> Answer {
      if (auto found = book(library, a.book); !found) return std::unexpected(std::move(found.error()));
      if (auto removed = runtime.remove_source(a.book, a.source); !removed) {
        return std::unexpected(ApiError(code::not_found, std::move(removed.error())));
      }
      Object out;
      out.push_back("removed", a.source);
      return Value(std::move(out));
    });
  }
  if (name == "sourcebook.retry") {
    return with<args::SourceArgs>(std::move(value), [&](args::SourceArgs a) -> Answer {
      if (auto found = book(library, a.book); !found) return std::unexpected(std::move(found.error()));
      if (auto retried = runtime.retry(a.book, a.source); !retried) {
        return std::unexpected(ApiError(code::not_found, std::move(retried.error())));
      }
      auto sources = sources_of(library, a.book);
      if (!sources) return std::unexpected(std::move(sources.error()));
      for (const auto& source : *sources) {
        if (source.id != a.source) continue;
        Object out;
        out.push_back("source", hosted::source_row(source));
        return Value(std::move(out));
      }
      return std::unexpected(ApiError(code::not_found, kSourceGone));
    });
  }
  if (name == "sourcebook.search") {
    return with<args::SearchArgs>(std::move(value), [&](args::SearchArgs a) -> Answer {
      auto books = scope(library, a.book);
      if (!books) return std::unexpected(std::move(books.error()));
      return hits_answer(a.query, hosted::tagged(*books, a.query, limit_of(a.limit), hosted::Search::Wiki));
    });
  }
  if (name == "sourcebook.sources") {
    return with<args::BookArgs>(std::move(value), [&](args::BookArgs a) { return book_sources(library, a.book); });
  }
  if (name == "sourcebook.status") {
    return with<args::MaybeBook>(orvex_wm_types::error::optional(std::move(value)), [&](args::MaybeBook a) -> Answer {
      std::vector<std::string> ids;
      if (a.book) {
        ids.push_back(*a.book);
      } else {
        auto listed = runtime.books();
        if (!listed) return std::unexpected(internal(std::move(listed.error())));
        for (const BookView& view : *listed) ids.push_back(view.id);
      }
      Array books;
      for (const std::string& id : ids) {
        auto one = book_sources(library, id);
        if (!one) return std::unexpected(std::move(one.error()));
        books.push_back(std::move(*one));
      }
      Object out;
      out.push_back("model", library.model());
      out.push_back("books", Value(std::move(books)));
      return Value(std::move(out));
    });
  }
  if (name == "sourcebook.use") {
    return with<args::UseArgs>(std::move(value), [&](args::UseArgs a) -> Answer {
      auto chosen = library.choose(a.books);
      if (!chosen) return std::unexpected(api(chosen.error()));
      Object out;
      out.push_back("chosen", orvex_json::to_value(*chosen));
      return Value(std::move(out));
    });
  }
  if (name == "sourcebook.wiki") {
    return with<args::BookArgs>(std::move(value), [&](args::BookArgs a) -> Answer {
      auto found = book(library, a.book);
      if (!found) return std::unexpected(std::move(found.error()));
      auto index = (*found)->wiki_index();
      if (!index) return std::unexpected(internal(index.error()));
      return std::move(*index);
    });
  }
  return std::unexpected(ApiError(code::unknown_command, name));
}

}  // namespace orvex_memory_engine::sourcebooks
