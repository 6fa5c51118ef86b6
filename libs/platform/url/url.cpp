#include "libs/platform/url/url.h"

#include <algorithm>

#include <cstddef>
#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/platform/url/host.h"

namespace orvex_url {
namespace {

using detail::kEmptyHost;
using detail::kInvalidPort;
using detail::kNoBase;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// ---- percent-encode sets, over the bytes of UTF-8 text ---------------------------------------

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

using EncodeSet = bool (*)(unsigned char);

void append_encoded(std::string& out, char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(c);
  if (set(u)) {
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  } else {
    out += c;
  }
}

// ---- path segments ---------------------------------------------------------------------------

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The input as the parser reads it: valid UTF-8, without C0 controls and spaces at either end,
// and without any tab or newline.
// Whether `raw` is already as `prepare_input` would leave it: printable ASCII (no byte of 0x20 or
// below at either end, no tab or line break, nothing that needs making valid), as nearly every URL is.
bool prepared_already(std::string_view raw) {
  if (raw.empty()) return true;
  if (static_cast<unsigned char>(raw.front()) <= 0x20 || static_cast<unsigned char>(raw.back()) <= 0x20) return false;
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80) return false;
  }
  return true;
}

std::string prepare_input(std::string_view raw) {
  const std::string valid = detail::to_valid_utf8(raw);
  std::string_view s = valid;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  NoScheme,
  SpecialRelativeOrAuthority,
  Relative,
  RelativeSlash,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

namespace {

// The segments of a serialised non-opaque path: "/a/b" is {"a", "b"}, "/" is {""}, "" is {}.
std::vector<std::string> segments_of(std::string_view serialised) {
  std::vector<std::string> out;
  if (serialised.empty()) return out;
  serialised.remove_prefix(1);
  for (;;) {
    const std::size_t slash = serialised.find('/');
    out.emplace_back(serialised.substr(0, slash));
    if (slash == std::string_view::npos) break;
    serialised.remove_prefix(slash + 1);
  }
  return out;
}

// Whether the input from `at` starts with a Windows drive letter that ends there or is followed
// by "/", "\\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view rest) {
  if (rest.size() < 2 || !is_windows_drive_letter(rest.substr(0, 2))) return false;
  if (rest.size() == 2) return true;
  const char c = rest[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

}  // namespace

// The basic URL parser's state machine, with an optional base URL and without state overrides.
class Parser {
 public:
  static std::expected<Url, std::string> run(std::string_view raw, const Url* base);
};

std::expected<Url, std::string> Parser::run(std::string_view raw, const Url* base) {
  std::string prepared;
  const bool clean = prepared_already(raw);
  if (!clean) prepared = prepare_input(raw);
  const std::string_view input = clean ? raw : std::string_view(prepared);
  const auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };

  Url url;
  bool special = false;
  std::vector<std::string> path;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::optional<std::uint32_t> port;
  State state = State::SchemeStart;
  // The standard's "shorten a path": the last segment goes, except a file URL's drive letter.
  const auto shorten = [&url, &path] {
    const bool keep_drive = url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]);
    if (!path.empty() && !keep_drive) path.pop_back();
  };

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // `p == n` is the end of the input; a state that steps back reads the same place again.
  for (std::ptrdiff_t p = 0; p <= n; ++p) {
    const bool eof = p == n;
    const char c = eof ? '\0' : input[static_cast<std::size_t>(p)];
    const auto next_is = [&](char ch) { return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == ch; };
    const bool is_slash = !eof && (c == '/' || (special && c == '\\'));

    switch (state) {
      case State::SchemeStart:
        if (!eof && is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (!eof && c == ':') {
          url.scheme_ = std::move(buffer);
          buffer.clear();
          special = is_special(url.scheme_);
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (next_is('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as a reference without one.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr || (base->opaque_path_ && c != '#')) return fail(kNoBase);
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          special = is_special(url.scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          url.scheme_ = "file";
          special = true;
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (!eof && c == '/' && next_is('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        special = is_special(url.scheme_);
        if (!eof && (c == '/' || (special && c == '\\'))) {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          path = segments_of(base->path_);
          url.query_ = base->query_;
          if (!eof && c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (!eof) {
            url.query_.reset();
            shorten();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && !eof && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (!eof && c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && next_is('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (eof || (c != '/' && c != '\\')) {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (!eof && c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, b, in_userinfo_set);
          }
          buffer.clear();
        } else if (eof || is_slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          auto host = detail::parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (eof || is_slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return fail(kEmptyHost);
          auto host = detail::parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (!eof && is_ascii_digit(c)) {
          port = port.value_or(0) * 10 + static_cast<std::uint32_t>(c - '0');
          if (*port > 65535) return fail(kInvalidPort);
        } else if (eof || is_slash || c == '?' || c == '#') {
          if (port && default_port(url.scheme_) != port) url.port_ = static_cast<std::uint16_t>(*port);
          state = State::PathStart;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;

      case State::File:
        url.host_ = "";
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          path = segments_of(base->path_);
          url.query_ = base->query_;
          if (!eof && c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (!eof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              shorten();
            } else {
              path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            const std::vector<std::string> base_path = segments_of(base->path_);
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p))) && !base_path.empty() &&
                is_normalized_windows_drive_letter(base_path[0])) {
              path.push_back(base_path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://c:/x" names a drive, not a host: the buffer becomes the first segment.
            state = State::Path;
          } else {
            if (buffer.empty()) {
              url.host_ = "";
            } else {
              auto host = detail::parse_host(buffer, false);
              if (!host) return fail(host.error());
              if (*host == "localhost") host->clear();
              url.host_ = std::move(*host);
              buffer.clear();
            }
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (!is_slash) --p;
        } else if (!eof && c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (eof || is_slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten();
            if (!is_slash) path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!is_slash) path.emplace_back();
          } else {
            if (url.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (!eof && c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, c, in_path_set);
        }
        break;

      case State::OpaquePath:
        if (!eof && c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (!eof) {
          append_encoded(url.path_, c, in_c0_control_set);
        }
        break;

      case State::Query:
        if (!eof && c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (!eof) {
          append_encoded(*url.query_, c, special ? in_special_query_set : in_query_set);
        }
        break;

      case State::Fragment:
        if (!eof) append_encoded(*url.fragment_, c, in_fragment_set);
        break;
    }
  }

  if (!url.opaque_path_) {
    for (const std::string& segment : path) {
      url.path_ += '/';
      url.path_ += segment;
    }
  }

  url.serialise();
  return url;
}

void Url::serialise() {
  href_ = scheme_;
  href_ += ':';
  if (host_) {
    href_ += "//";
    if (has_credentials()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ':';
        href_ += password_;
      }
      href_ += '@';
    }
    href_ += *host_;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Without this, a path starting with "//" would read back as an authority.
    href_ += "/.";
  }
  href_ += path_;
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

void Url::clear_credentials() {
  username_.clear();
  password_.clear();
  serialise();
}

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

std::optional<std::uint16_t> Url::port_or_known_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::expected<Url, std::string> parse(std::string_view input) { return Parser::run(input, nullptr); }

std::expected<Url, std::string> parse(std::string_view input, const Url& base) { return Parser::run(input, &base); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return bytes;
}

bool starts_with_scheme(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2 || !letter(text[0])) return false;
  return std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  std::string bytes = percent_decode(spaced);
  if (orvex_json::valid_utf8(bytes)) return bytes;
  return orvex_json::lossy_utf8(bytes);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    pairs.emplace_back(form_decode(pair.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace orvex_url
