#include "libs/sourcebook/sb-ingest/pdf.h"

#include <re2/re2.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-ingest/paragraph_break.h"

namespace sb_ingest::pdf {
namespace {

using sb_domain::model::Block;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

IngestError unreadable_pdf(std::string_view reason) {
  return IngestError::unreadable("this PDF could not be read (" + std::string(reason) + ")");
}

IngestError reader_stopped(std::string_view how) { return unreadable_pdf("the reader stopped: " + std::string(how)); }

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The text's words joined with single spaces.
std::string collapsed(std::string_view text) { return orvex_text::join([&] {
  std::vector<std::string> words;
  for (const std::string_view word : orvex_text::words(text)) words.emplace_back(word);
  return words;
}(), " "); }

// The bytes in a sealed-off memory file, read from its start: the child's standard input.
int memory_file_of(std::string_view bytes) {
  const int fd = ::memfd_create("pdf", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::string_view left = bytes;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return -1;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The reader child's answer for the bytes, or why it gave none.
Result<orvex_json::Object> ask_reader(std::string_view bytes, const Limits& limits) {
  const int input = memory_file_of(bytes);
  if (input < 0) return std::unexpected(reader_stopped(std::error_code(errno, std::system_category()).message()));
  orvex_process::Spawn spawn{.program = reader_program()};
  if (limits.address_space) spawn.args = {"--address-space", std::to_string(*limits.address_space)};
  spawn.stdin_fd = input;
  auto collected = orvex_process::run_collecting(std::move(spawn), limits.time, limits.output);
  ::close(input);
  if (!collected) return std::unexpected(reader_stopped(collected.error().message()));
  if (!collected->status) return std::unexpected(reader_stopped("time limit"));
  if (collected->out_cut) return std::unexpected(reader_stopped("size limit"));
  const int status = *collected->status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(reader_stopped(orvex_process::status_text(status)));
  }
  auto answer = orvex_json::read(collected->out);
  if (!answer || !answer->is_object()) return std::unexpected(reader_stopped("unreadable output"));
  return std::move(answer->as_object());
}

std::optional<std::string> trimmed_text(const orvex_json::Object& answer, std::string_view key) {
  const orvex_json::Value* value = answer.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = orvex_text::trim(value->as_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

Limits default_limits() {
  Limits limits;
  if (!kSanitized) limits.address_space = std::size_t{2} << 30;
  return limits;
}

std::string reader_program() {
  if (const char* set = std::getenv("ORVEX_PDF_READER"); set != nullptr && *set != '\0') return set;
  const std::optional<std::string> own = orvex_process::own_executable();
  if (!own) return "orvex-pdf-reader";
  return (std::filesystem::path(*own).parent_path() / "orvex-pdf-reader").string();
}

Result<Pdf> extract(std::string_view bytes, std::string_view name) { return extract(bytes, name, default_limits()); }

Result<Pdf> extract(std::string_view bytes, std::string_view name, const Limits& limits) {
  auto answer = ask_reader(bytes, limits);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (const orvex_json::Value* error = answer->find("error")) {
    return std::unexpected(unreadable_pdf(error->is_string() ? error->as_string() : "unknown error"));
  }
  Pdf pdf;
  if (const orvex_json::Value* texts = answer->find("texts"); texts != nullptr && texts->is_array()) {
    std::uint64_t page = 0;
    for (const orvex_json::Value& text : texts->as_array()) {
      ++page;
      if (!text.is_string()) continue;
      for (std::string& paragraph : paragraphs(text.as_string())) {
        pdf.blocks.push_back(Block{std::move(paragraph), {}, orvex_json::Object{{"page", page}}});
      }
    }
  }
  if (pdf.blocks.empty()) return std::unexpected(IngestError::unreadable(std::string(kNoText)));

  std::optional<std::string> title = trimmed_text(*answer, "title");
  if (title && placeholder(*title)) title.reset();
  if (!title) {
    Sizes sizes;
    if (const orvex_json::Value* words = answer->find("words"); words != nullptr && words->is_array()) {
      for (const orvex_json::Value& word : words->as_array()) {
        const orvex_json::Array* parts = word.if_array();
        if (parts == nullptr || parts->size() != 4 || !(*parts)[1].is_string()) continue;
        sizes.word((*parts)[0].to_f64().value_or(0), (*parts)[1].as_string(),
                   (*parts)[2].is_bool() && (*parts)[2].as_bool());
        if ((*parts)[3].is_bool() && (*parts)[3].as_bool()) sizes.line_end();
      }
    }
    title = largest_type_title(sizes.runs());
  }
  pdf.title = std::string(orvex_text::trim(title.value_or(std::string(name))));
  if (pdf.title.empty()) pdf.title = std::string(name);

  const orvex_json::Value* pages = answer->find("pages");
  pdf.meta.push_back("pages", pages != nullptr ? pages->to_u64().value_or(0) : std::uint64_t{0});
  if (std::optional<std::string> author = trimmed_text(*answer, "author")) pdf.meta.push_back("author", std::move(*author));
  return pdf;
}

std::string decode_pdf_string(std::string_view bytes) {
  std::string out;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    const auto unit = [&](std::size_t i) {
      return static_cast<char32_t>((static_cast<unsigned char>(bytes[2 + 2 * i]) << 8) |
                                   static_cast<unsigned char>(bytes[3 + 2 * i]));
    };
    for (std::size_t i = 0; i < units; ++i) {
      const char32_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
        orvex_json::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        orvex_json::append_utf8(out, 0xFFFD);
      } else {
        orvex_json::append_utf8(out, u);
      }
    }
    return out;
  }
  for (const char c : bytes) orvex_json::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

bool placeholder(std::string_view title) {
  const std::string lowered = orvex_text::lower(orvex_text::trim(title));
  if (lowered.empty() || lowered == "title" || lowered == "untitled" || lowered.starts_with("microsoft word")) return true;
  for (const std::string_view end : {".pdf", ".doc", ".docx", ".tex", ".dvi"}) {
    if (lowered.ends_with(end)) return true;
  }
  return false;
}

std::vector<std::string> paragraphs(std::string_view page_text) {
  static const std::unique_ptr<RE2> line_end_hyphen = sb_domain::compile_pattern("-\n([a-zæøå])");
  std::string text(page_text);
  if (line_end_hyphen) RE2::GlobalReplace(&text, *line_end_hyphen, "\\1");
  std::vector<std::string> out;
  for (const std::string_view piece : split_at_paragraph_breaks(text)) {
    std::string joined;
    std::size_t from = 0;
    while (from <= piece.size()) {
      std::size_t end = piece.find('\n', from);
      if (end == std::string_view::npos) end = piece.size();
      std::string_view line = piece.substr(from, end - from);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = orvex_text::trim(line);
      if (!line.empty()) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(line);
      }
      from = end + 1;
    }
    if (!joined.empty()) out.push_back(std::move(joined));
  }
  return out;
}

void Sizes::word(double size, std::string_view text, bool gap) {
  const double key = std::round(size * 10) / 10;  // std::round takes halves away from zero
  if (!runs_.empty() && std::fabs(runs_.back().first - key) < 0.05) {
    if (gap) runs_.back().second.push_back(' ');
    runs_.back().second.append(text);
  } else {
    runs_.emplace_back(key, std::string(text));
  }
}

void Sizes::line_end() {
  if (!runs_.empty()) runs_.back().second.push_back(' ');
}

std::optional<std::string> largest_type_title(const std::vector<std::pair<double, std::string>>& runs) {
  double largest = 0;
  for (const auto& [size, text] : runs) {
    if (!orvex_text::trim(text).empty() && size > largest) largest = size;
  }
  if (!(largest > 0)) return std::nullopt;
  std::string joined;
  for (const auto& [size, text] : runs) {
    const std::string_view trimmed = orvex_text::trim(text);
    if (size < 0.92 * largest || trimmed.empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(trimmed);
  }
  std::string title = collapsed(joined);
  const std::size_t length = code_points(title);
  if (length < 3 || length > 200) return std::nullopt;
  return title;
}

}  // namespace sb_ingest::pdf
