// settings.json and provider-credentials.json documents from any bytes; the first byte picks which
// the rest is. Reading gives a document or an error value, never a crash, a sanitizer report or an
// escaping exception. A settings document that reads, repaired as loading repairs it, is saved as
// the store saves it and that text loads back as the same document, whose key map can be built.
// Credentials read as the file reader reads them save and read back the same, and their printed
// form never shows a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "desktop/settings/credentials.h"
#include "desktop/settings/settings.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace {

namespace settings = orvex_settings::settings;
using orvex_settings::provider::Credentials;

void check(bool ok) {
  if (!ok) std::abort();
}

void settings_file(std::string_view text) {
  // The store refuses a file that is not UTF-8 before reading it.
  if (!orvex_json::valid_utf8(text)) return;
  auto document = orvex_json::from_text<settings::Settings>(text);
  if (!document) {
    check(!document.error().to_string().empty());
    return;
  }
  settings::migrate_attention_field(document->bindings);
  settings::folder_workspaces::migrate(*document);
  const std::string saved = orvex_json::to_pretty_string(orvex_json::to_value(*document));
  const auto loaded = orvex_json::from_text<settings::Settings>(saved);
  check(loaded.has_value() && *loaded == *document);
  (void)loaded->keymap();
}

// The credentials of a file's text, read as the credentials file is read: UTF-8, one object,
// every key given once; none for anything else.
std::optional<Credentials> read_credentials(std::string_view text) {
  if (!orvex_json::valid_utf8(text)) return std::nullopt;
  auto value = orvex_json::read_keeping_duplicates(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto decoded = orvex_json::from_value<Credentials>(std::move(*value));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string printed(const Credentials& credentials) {
  std::ostringstream out;
  out << credentials;
  return out.str();
}

void credentials_file(std::string_view text) {
  const std::optional<Credentials> credentials = read_credentials(text);
  if (!credentials) return;
  std::string saved;
  orvex_json::write_pretty(saved, orvex_json::to_value(*credentials));
  check(read_credentials(saved) == credentials);
  // Every key that is set prints alike, so what is printed tells nothing of the keys.
  Credentials masked = *credentials;
  for (auto& [name, key] : masked.api_keys) {
    if (!key.empty()) key = "k";
  }
  check(printed(masked) == printed(*credentials));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    settings_file(text);
  } else {
    credentials_file(text);
  }
  return 0;
}
