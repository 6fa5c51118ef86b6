#include "desktop/shell/run_context/version.h"

#include <algorithm>
#include <utility>

#include <charconv>

#include <fmt/core.h>

#include "libs/platform/json/quote.h"

namespace orvex_desktop::run_context {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One of the three numbers; `what` names it in the reason.
std::expected<std::uint64_t, std::string> read_number(std::string_view text, std::string_view what) {
  if (text.empty() || !all_digits(text)) {
    return std::unexpected(fmt::format("the {} number {} is not a number", what, orvex_json::quoted(text)));
  }
  if (text.size() > 1 && text[0] == '0') {
    return std::unexpected(fmt::format("the {} number {} has a leading zero", what, orvex_json::quoted(text)));
  }
  std::uint64_t n = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc()) {
    return std::unexpected(fmt::format("the {} number {} is too large", what, orvex_json::quoted(text)));
  }
  return n;
}

// Checks the dot-separated identifiers of a pre-release (`numeric_rule`: numeric identifiers have
// no leading zero) or of build metadata; `what` names the part in the reason.
std::expected<void, std::string> check_identifiers(std::string_view part, std::string_view what, bool numeric_rule) {
  for (;;) {
    const std::size_t dot = part.find('.');
    const std::string_view id = part.substr(0, dot);
    if (id.empty()) return std::unexpected(fmt::format("empty {} identifier", what));
    for (char c : id) {
      const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!allowed) {
        return std::unexpected(fmt::format("{} identifier {} may hold only ASCII letters, digits and \"-\"", what,
                                           orvex_json::quoted(id)));
      }
    }
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return std::unexpected(fmt::format("numeric {} identifier {} has a leading zero", what, orvex_json::quoted(id)));
    }
    if (dot == std::string_view::npos) return {};
    part.remove_prefix(dot + 1);
  }
}

// Cuts what follows the first `mark` off `text` into `out` once its identifiers pass the check;
// nothing happens when `text` has no `mark`.
std::expected<void, std::string> cut_part(std::string_view& text, char mark, std::string_view what, bool numeric_rule,
                                          std::string& out) {
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos) return {};
  const std::string_view part = text.substr(at + 1);
  if (auto ok = check_identifiers(part, what, numeric_rule); !ok) return ok;
  out = part;
  text = text.substr(0, at);
  return {};
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  // "+" cannot occur before the build metadata, and "-" cannot occur in the three numbers.
  if (auto ok = cut_part(text, '+', "build", false, v.build); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = cut_part(text, '-', "pre-release", true, v.pre_release); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected(std::string("expected MAJOR.MINOR.PATCH"));
  }
  std::uint64_t* numbers[] = {&v.major, &v.minor, &v.patch};
  const std::string_view parts[] = {text.substr(0, first), text.substr(first + 1, second - first - 1),
                                    text.substr(second + 1)};
  const std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto n = read_number(parts[i], names[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    *numbers[i] = *n;
  }
  return v;
}

std::string SemanticVersion::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

namespace {

bool numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = numeric(a);
  const bool bn = numeric(b);
  if (an && bn) {
    // No leading zeros: the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

int precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (const auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  std::string_view left = a.pre_release;
  std::string_view right = b.pre_release;
  for (;;) {
    const std::size_t l = left.find('.');
    const std::size_t r = right.find('.');
    if (const int c = compare_identifier(left.substr(0, l), right.substr(0, r)); c != 0) return c;
    if (l == std::string_view::npos || r == std::string_view::npos) {
      if ((l == std::string_view::npos) == (r == std::string_view::npos)) return 0;
      return l == std::string_view::npos ? -1 : 1;
    }
    left.remove_prefix(l + 1);
    right.remove_prefix(r + 1);
  }
}

}  // namespace orvex_desktop::run_context
