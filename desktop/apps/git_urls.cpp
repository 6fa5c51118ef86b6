#include "desktop/apps/git_urls.h"

#include "libs/platform/text/white_space.h"

namespace orvex_apps::store {

bool looks_like_git_url(std::string_view text) {
  for (std::string_view scheme : {"https://", "http://", "git@", "ssh://", "file://"}) {
    if (text.starts_with(scheme)) return true;
  }
  return text.ends_with(".git");
}

}  // namespace orvex_apps::store

namespace orvex_apps::dev_open {

bool is_git_url(std::string_view text) {
  const std::string_view source = orvex_text::trim(text);
  for (std::string_view prefix : {"https://", "http://", "ssh://", "git://", "file://", "git@"}) {
    if (source.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace orvex_apps::dev_open

namespace orvex_apps::registry::remote {

bool is_git_registry(std::string_view url) {
  const std::string_view address = orvex_text::trim(url);
  if (address.size() >= 7 && address.starts_with("file://")) return false;
  return !address.starts_with("http://") && !address.starts_with("https://");
}

}  // namespace orvex_apps::registry::remote
