#include <cstdint>

#include "desktop/codemode/fs_find/fs_find.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs_find {

std::expected<orvex_json::Value, ApiError> discover(std::string_view name, orvex_json::Value args,
                                                    const std::shared_ptr<orvex_walk::Listings>& listings) {
  const orvex_clock::SystemClock clock;
  if (name == "fs.search") {
    auto parsed = orvex_wm_types::error::parse<SearchArgs>(std::move(args));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return search(*parsed, clock, listings);
  }
  auto parsed = orvex_wm_types::error::parse<FindArgs>(std::move(args));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return find(*parsed, clock, listings);
}

std::expected<orvex_json::Value, ApiError> find(const FindArgs& args, const orvex_clock::Clock& clock,
                                                std::shared_ptr<orvex_walk::Listings> listings) {
  auto walk = Walk::make(args, clock, std::move(listings));
  if (!walk) return std::unexpected(std::move(walk.error()));

  orvex_json::Array entries;
  entries.reserve(walk->limit());
  // The root's label is made once per root, not once per entry.
  std::size_t labelled = SIZE_MAX;
  std::string root_label;
  std::uint64_t too_large = 0;
  std::optional<Key> last_listed;
  std::optional<Key> next;
  auto walked = walk->each([&](std::size_t i, orvex_walk::Entry& entry) {
    const std::string& relative = entry.relative;
    if (!walk->selected(relative)) {
      walk->examined(i, relative);
      return Walk::Step::next;
    }
    const std::uint64_t size = own_size(entry);
    const bool folder = entry.type == orvex_walk::FileType::dir;
    if (args.max_file_bytes && !folder && size > *args.max_file_bytes) {
      ++too_large;
      walk->examined(i, relative);
      return Walk::Step::next;
    }
    if (entries.size() >= walk->limit()) {
      next = last_listed;
      return Walk::Step::stop;
    }
    if (labelled != i) {
      root_label = Walk::root_label(walk->roots(), i);
      labelled = i;
    }
    orvex_json::Object record;
    record.reserve(4);
    // The entry's path is taken as it is when it is valid UTF-8, as nearly every path is.
    record.push_back("path", orvex_json::valid_utf8(entry.path) ? std::move(entry.path)
                                                                : orvex_json::lossy_utf8(entry.path));
    record.push_back("root", root_label);
    record.push_back("size", size);
    record.push_back("kind", folder ? "dir" : "file");
    entries.emplace_back(std::move(record));
    set_key(last_listed, i, std::nullopt, relative);
    walk->examined(i, relative);
    return Walk::Step::next;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));

  orvex_json::Object reply;
  reply.push_back("entries", std::move(entries));
  reply.push_back("skipped", orvex_json::Object{{"tooLarge", too_large}});
  return walk->finish(std::move(reply), std::move(next));
}

}  // namespace orvex_codemode_host::fs_find
