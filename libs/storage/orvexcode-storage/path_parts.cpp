#include "libs/storage/orvexcode-storage/path_parts.h"

namespace orvexcode_storage::path_parts {

Parts split(std::string_view path) {
  Parts parts;
  std::size_t at = 0;
  if (path.starts_with('/')) {
    parts.emplace_back(kRootMarker);
  } else if (path == "." || path.starts_with("./")) {
    parts.emplace_back(".");
    at = 1;
  }
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  return parts;
}

bool is_name(std::string_view part) { return part != kRootMarker && part != "." && part != ".." && !part.empty(); }

std::optional<Parts> strip_prefix(const Parts& path, const Parts& root) {
  if (root.size() > path.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (path[i] != root[i]) return std::nullopt;
  }
  return Parts(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end());
}

std::optional<std::string> file_name(const Parts& path) {
  if (path.empty() || !is_name(path.back())) return std::nullopt;
  return path.back();
}

std::optional<Parts> parent(const Parts& path) {
  if (path.empty() || (path.size() == 1 && path.front() == kRootMarker)) return std::nullopt;
  return Parts(path.begin(), path.end() - 1);
}

std::string with_extension(std::string_view name, std::string_view extension) {
  const std::size_t dot = name.rfind('.');
  std::string out(dot != std::string_view::npos && dot != 0 ? name.substr(0, dot) : name);
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  const std::string& text = path.native();
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') --end;
  const std::size_t start = text.rfind('/', end == 0 ? 0 : end - 1);
  const std::size_t name_at = start == std::string::npos ? 0 : start + 1;
  if (name_at >= end) return path;
  const std::string_view name(text.data() + name_at, end - name_at);
  if (!is_name(name)) return path;
  return std::filesystem::path(text.substr(0, name_at) + with_extension(name, extension));
}

}  // namespace orvexcode_storage::path_parts
