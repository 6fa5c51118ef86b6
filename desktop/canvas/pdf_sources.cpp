#include "desktop/canvas/pdf_sources.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_canvas::pdf {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderWindow = 1024;
constexpr std::string_view kPdfMagic = "%PDF-";

PdfProblem problem(std::string_view kind, std::string message) { return PdfProblem{std::string(kind), std::move(message)}; }

bool starts_with_ascii_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && orvex_text::ascii_iequal(text.substr(0, prefix.size()), prefix);
}

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/");
}

fs::path local_path(std::string_view text, const fs::path& base) {
  if (text == "~" || text.starts_with("~/")) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == '~') ++at;
    while (at < text.size() && text[at] == '/') ++at;
    return home_folder() / fs::path(std::string(text.substr(at)));
  }
  const fs::path path{std::string(text)};
  if (path.is_absolute()) return path;
  return base / path;
}

// The text after the last "/", or all of it.
std::string_view after_last_slash(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

std::expected<Source, PdfProblem> parse_source(std::string_view source, const fs::path& base) {
  const std::string_view text = orvex_text::trim(source);
  if (text.empty() || text == "about:blank") {
    return std::unexpected(problem("malformed_url", "No PDF was given — open the window with a file path or URL."));
  }
  if (starts_with_ascii_icase(text, "http://") || starts_with_ascii_icase(text, "https://")) {
    auto url = orvex_url::parse(text);
    if (!url) return std::unexpected(problem("malformed_url", std::string(text) + " is not a valid URL: " + url.error()));
    return RemoteSource{url->href()};
  }
  if (starts_with_ascii_icase(text, "file:")) {
    auto url = orvex_url::parse(text);
    if (!url) {
      return std::unexpected(problem("malformed_url", std::string(text) + " is not a valid file URL: " + url.error()));
    }
    if (url->host() && !url->host()->empty()) {
      return std::unexpected(problem(
          "malformed_url", std::string(text) + " does not name a file on this computer (file URLs cannot carry a host)."));
    }
    return LocalSource{fs::path(orvex_url::percent_decode(url->path()))};
  }
  if (orvex_url::starts_with_scheme(text)) {
    return std::unexpected(problem(
        "unsupported_url", std::string(text) + " is not a file path or an http(s) URL, so it cannot be opened as a PDF."));
  }
  return LocalSource{local_path(text, base)};
}

PdfProblem io_problem(const fs::path& path, const std::error_code& error) {
  const std::string shown = path.string();
  if (error == std::errc::no_such_file_or_directory) return problem("missing_file", shown + " does not exist.");
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return problem("permission_denied", "Orvex is not allowed to read " + shown + ". Check the file's permissions.");
  }
  return problem("unreadable", shown + " could not be read: " + orvex_fs::os_error_text(error));
}

std::expected<std::uint64_t, PdfProblem> check_local(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return std::unexpected(io_problem(path, error));
  if (fs::is_directory(status)) return std::unexpected(problem("not_a_file", path.string() + " is a folder, not a PDF file."));
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::unexpected(io_problem(path, error));
  if (size == 0) {
    return std::unexpected(problem("empty_file", path.string() + " is empty (0 bytes), so there is nothing to show."));
  }

  orvex_fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_problem(path, std::error_code(errno, std::system_category())));
  std::array<char, kHeaderWindow> head{};
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t got = ::read(fd.get(), head.data() + filled, head.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_problem(path, std::error_code(errno, std::system_category())));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (std::string_view(head.data(), filled).find(kPdfMagic) == std::string_view::npos) {
    return std::unexpected(problem("not_pdf", path.string() + " is not a PDF — it has no %PDF- header."));
  }
  return static_cast<std::uint64_t>(size);
}

std::optional<std::string> file_url(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    // What a URL path cannot hold as it is, "%" (so that escapes read back as written) and "\"
    // (which a file URL reads as "/").
    const bool escaped = byte <= 0x20 || byte >= 0x7f || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                         c == '`' || c == '{' || c == '}' || c == '%' || c == '\\';
    if (escaped) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    } else {
      out.push_back(c);
    }
  }
  if (!orvex_url::parse(out)) return std::nullopt;
  return out;
}

PdfDescription describe(std::string_view window_id, std::string_view source, const fs::path& base) {
  PdfDescription description;
  auto parsed = parse_source(source, base);
  if (!parsed) {
    description.url = std::string(source);
    description.name = std::string(after_last_slash(source));
    description.error = std::move(parsed.error());
    return description;
  }
  if (const auto* remote = std::get_if<RemoteSource>(&*parsed)) {
    description.url = remote->url;
    std::string name = remote->url;
    if (auto url = orvex_url::parse(remote->url)) {
      const std::string_view last = after_last_slash(url->path());
      if (!url->path().empty() && !last.empty()) {
        std::string decoded = orvex_url::percent_decode(last);
        name = orvex_json::valid_utf8(decoded) ? std::move(decoded) : std::string(last);
      }
    }
    description.name = std::move(name);
    description.document_url = remote->url;
    return description;
  }
  const fs::path& path = std::get<LocalSource>(*parsed).path;
  description.url = file_url(path).value_or(std::string(source));
  const std::string file_name = orvex_json::lossy_utf8(path.filename().native());
  description.name = file_name.empty() ? orvex_json::lossy_utf8(path.native()) : file_name;
  description.path = path.string();
  auto checked = check_local(path);
  if (checked) {
    description.size = *checked;
    description.document_url = "wmpdf://" + std::string(window_id) + "/document.pdf";
  } else {
    description.error = std::move(checked.error());
  }
  return description;
}

std::optional<Opening> prepare_open(std::optional<std::string_view> source, const fs::path& base) {
  if (!source) return std::nullopt;
  PdfDescription description = describe("pending", *source, base);
  const bool remote = description.path == std::nullopt && description.error == std::nullopt;
  return Opening{remote ? std::string(*source) : std::move(description.url), std::move(description.name)};
}

}  // namespace orvex_canvas::pdf
