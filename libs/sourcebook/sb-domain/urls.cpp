#include "libs/sourcebook/sb-domain/urls.h"

#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"
#include "libs/sourcebook/sb-domain/numbers.h"

namespace sb_domain::urls {
namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::string> checked_id(std::string_view id) {
  if (id.size() != 11) return std::nullopt;
  for (char c : id) {
    if (!is_id_char(c)) return std::nullopt;
  }
  return std::string(id);
}

// The path's segments after its leading "/", as they are written (still percent-encoded).
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.starts_with('/')) return out;
  path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The value of the first query pair whose decoded key is "v".
std::optional<std::string> v_pair(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  for (auto& [key, value] : orvex_url::form_pairs(*query)) {
    if (key == "v") return std::move(value);
  }
  return std::nullopt;
}

// The text as typed, without white space, quotes and angle brackets around it, with "https://" in
// front when it has no "://"; none when nothing is left.
std::optional<std::string> typed_address(std::string_view text) {
  const std::string valid = orvex_json::lossy_utf8(text);
  std::string_view trimmed = orvex_text::trim(valid);
  const std::size_t first = trimmed.find_first_not_of("\"'<>");
  if (first == std::string_view::npos) return std::nullopt;
  trimmed = trimmed.substr(first, trimmed.find_last_not_of("\"'<>") - first + 1);
  std::string address(trimmed);
  if (address.find("://") == std::string::npos) address.insert(0, "https://");
  return address;
}

}  // namespace

std::optional<std::string> normalise_url(std::string_view text) {
  std::optional<std::string> address = typed_address(text);
  if (!address) return std::nullopt;
  auto url = orvex_url::parse(*address);
  if (!url) return std::nullopt;
  if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
  if (!url->host() || url->host()->find('.') == std::string::npos) return std::nullopt;
  return address;
}

std::optional<std::string> gated_address(std::string_view text) {
  if (normalise_url(text)) return std::nullopt;
  std::optional<std::string> address = typed_address(text);
  if (!address) return std::nullopt;
  auto url = orvex_url::parse(*address);
  if (!url) return std::nullopt;
  if (orvex_text::trim(orvex_json::lossy_utf8(text)).find("://") != std::string_view::npos) return address;
  // Without a scheme only a name or address of a machine counts, never a word.
  const std::optional<std::string>& host = url->host();
  if (host && (host->starts_with('[') || orvex_url::is_loopback_host(*host))) return address;
  return std::nullopt;
}

bool is_upload(const model::Source& source) {
  if (source.meta_str("filename")) return true;
  return source.origin.starts_with("file:") && source.origin.find("://") == std::string::npos;
}

std::optional<std::string> video_id(std::string_view text) {
  const std::string valid = orvex_json::lossy_utf8(text);
  auto url = orvex_url::parse(orvex_text::trim(valid));
  if (!url || !url->host()) return std::nullopt;
  std::string_view host = *url->host();
  const std::string lowered = orvex_text::ascii_lower(host);
  host = lowered;
  if (host.starts_with("www.")) host.remove_prefix(4);
  if (host.starts_with("m.")) host.remove_prefix(2);
  const auto parts = segments(url->path());
  if (host == "youtu.be") {
    if (parts.empty()) return std::nullopt;
    return checked_id(parts.front());
  }
  if (host != "youtube.com" && host != "music.youtube.com" && host != "youtube-nocookie.com") return std::nullopt;
  if (url->path() == "/watch") {
    auto v = v_pair(url->query());
    if (!v) return std::nullopt;
    return checked_id(*v);
  }
  if (parts.size() >= 2 && (parts[0] == "v" || parts[0] == "live" || parts[0] == "embed" || parts[0] == "shorts")) {
    return checked_id(parts[1]);
  }
  return std::nullopt;
}

model::Kind kind_of_url(std::string_view text) {
  if (video_id(text)) return model::Kind::Youtube;
  auto url = orvex_url::parse(text);
  if (!url) return model::Kind::Web;
  if (orvex_text::ascii_lower(url->path()).ends_with(".pdf")) return model::Kind::Pdf;
  return model::Kind::Web;
}

std::string watch_url(std::string_view id, std::optional<double> start) {
  std::string out = "https://www.youtube.com/watch?v=";
  out += id;
  if (start && *start != 0) out += "&t=" + std::to_string(truncate_to_i64(*start)) + "s";
  return out;
}

}  // namespace sb_domain::urls
