#include "libs/storage/orvexcode-storage/temporaries.h"

#include <cstdint>

#include "libs/protocol/types/orvexcode-protocol/identity.h"
#include "libs/storage/orvexcode-storage/path_parts.h"

namespace orvexcode_storage::temporaries {

namespace {

using orvexcode_protocol::identity::Identifier;
using orvexcode_protocol::identity::Kind;

constexpr std::string_view kSuffix = ".tmp";

}  // namespace

std::string new_identifier(const orvex_clock::Clock& clock) { return Identifier::ascending(Kind::Message, clock); }

std::string verified_name(const orvex_clock::Clock& clock) {
  std::string name = ".";
  name += new_identifier(clock);
  name += kSuffix;
  return name;
}

std::filesystem::path plain_path(const std::filesystem::path& target, const orvex_clock::Clock& clock) {
  std::string extension = new_identifier(clock);
  extension += kSuffix;
  return path_parts::with_extension(target, extension);
}

std::optional<orvex_clock::WallTime> made_at(std::string_view name) {
  // "<stem>" + "." + message identifier + ".tmp", the stem possibly empty.
  constexpr std::size_t kTail = 1 + Identifier::kLength + kSuffix.size();
  if (name.size() < kTail || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view tail = name.substr(name.size() - kTail);
  const std::string_view id = tail.substr(1, Identifier::kLength);
  if (tail.front() != '.' || !id.starts_with(Identifier::prefix(Kind::Message))) return std::nullopt;
  const auto millis = Identifier::time_ms(id);
  if (!millis) return std::nullopt;
  // A time past what the clock can hold is no crash's: it never counts as old.
  constexpr auto kLast = std::chrono::duration_cast<std::chrono::milliseconds>(orvex_clock::WallTime::duration::max());
  if (*millis > static_cast<std::uint64_t>(kLast.count())) return orvex_clock::WallTime::max();
  return orvex_clock::WallTime(std::chrono::milliseconds(*millis));
}

}  // namespace orvexcode_storage::temporaries
