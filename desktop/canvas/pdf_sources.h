// What a PDF window was opened with: its source read as a remote URL or a local path, a local
// file checked for being a readable PDF, and the description the viewer page and the window's
// title are made from.
//
// Nothing here fails: every reason a document cannot be shown is a `PdfProblem` value that
// travels in the description, so the viewer can show it to the person.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "libs/platform/json/record.h"

namespace orvex_canvas::pdf {

// Why a document cannot be shown. `kind` is one of "malformed_url", "unsupported_url",
// "missing_file", "permission_denied", "unreadable", "not_a_file", "empty_file", "not_pdf";
// `message` is a whole sentence for the person.
struct PdfProblem {
  std::string kind;
  std::string message;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PdfProblem>("PdfProblem", field("kind", &PdfProblem::kind),
                                          field("message", &PdfProblem::message));
  }
  friend bool operator==(const PdfProblem&, const PdfProblem&) = default;
};

// The document of a PDF window; every key is written, absent ones as null.
struct PdfDescription {
  std::string url;
  std::string name;
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  std::optional<std::string> document_url;
  std::optional<PdfProblem> error;

  static auto json_record() {
    using orvex_json::field;
    using D = PdfDescription;
    return orvex_json::record<D>("PdfDescription", field("url", &D::url), field("name", &D::name),
                                 field("path", &D::path).null_if_absent(), field("size", &D::size).null_if_absent(),
                                 field("documentUrl", &D::document_url).null_if_absent(),
                                 field("error", &D::error).null_if_absent());
  }
  friend bool operator==(const PdfDescription&, const PdfDescription&) = default;
};

// An http or https document, kept in the URL's serialised form.
struct RemoteSource {
  std::string url;
  friend bool operator==(const RemoteSource&, const RemoteSource&) = default;
};

// A file on this computer.
struct LocalSource {
  std::filesystem::path path;
  friend bool operator==(const LocalSource&, const LocalSource&) = default;
};

using Source = std::variant<RemoteSource, LocalSource>;

// The source text (surrounding white space ignored) as a remote URL or a local path. "~" and
// "~/..." are under HOME ("/" when unset); other relative paths are under `base`, the workspace
// root.
std::expected<Source, PdfProblem> parse_source(std::string_view source, const std::filesystem::path& base);

// The size of a local file that is a PDF: a file that is not empty and has "%PDF-" somewhere in
// its first 1024 bytes.
std::expected<std::uint64_t, PdfProblem> check_local(const std::filesystem::path& path);

// The problem for a file-system error met while looking at `path`.
PdfProblem io_problem(const std::filesystem::path& path, const std::error_code& error);

// The description of the document of window `window_id` opened with `source`.
PdfDescription describe(std::string_view window_id, std::string_view source, const std::filesystem::path& base);

// What a new PDF window stores: its `url` and its title.
struct Opening {
  std::string url;
  std::string name;
  friend bool operator==(const Opening&, const Opening&) = default;
};

// The URL and title of a window about to open `source`; nothing without a source.
std::optional<Opening> prepare_open(std::optional<std::string_view> source, const std::filesystem::path& base);

// The `file:` URL of an absolute path (its bytes percent-encoded where a URL path needs it);
// nothing for a relative path.
std::optional<std::string> file_url(const std::filesystem::path& path);

}  // namespace orvex_canvas::pdf
