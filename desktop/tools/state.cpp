#include "desktop/tools/state.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"

namespace orvex_tools::state {

// Found by argument-dependent lookup from the codec: the file's keys, "dependants" left out while
// it is empty.
auto json_record(std::type_identity<State>) {
  using orvex_json::field;
  return orvex_json::record<State>(
      "State", field("lastSerial", &State::last_serial, std::uint64_t{0}),
      field("dependants", &State::dependants, orvex_json::defaulted).skip_if(orvex_json::if_empty));
}

namespace {

constexpr std::string_view kFile = "state.json";

// Held by every read-modify-write of the file, from the read to the rename.
std::mutex WRITING;

// The names of one version are a set: each once, in order, whatever a hand-edited file held.
void normalise(State& state) {
  for (auto& [id, versions] : state.dependants) {
    for (auto& [version, names] : versions) {
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
    }
  }
}

// The text of the state, or the error it counts as: text that is not UTF-8 (a name taken from
// bytes that are not) would make a file no reader can decode, which reads back as the default
// and so loses the serial.
std::expected<std::string, std::error_code> serialise(const State& state) {
  std::string text = orvex_json::to_pretty_string(orvex_json::to_value(state));
  if (!orvex_json::valid_utf8(text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return text;
}

}  // namespace

State read(const std::filesystem::path& tools_dir) {
  // The tools' state is a few choices per tool; a larger file is no state of ours.
  constexpr std::size_t kStateBytes = std::size_t{1} << 20;
  auto text = orvex_fs::read_file(tools_dir / kFile, kStateBytes);
  if (!text) return State{};
  auto decoded = orvex_json::from_text<State>(*text);
  if (!decoded) return State{};
  normalise(*decoded);
  return std::move(*decoded);
}

std::expected<void, std::error_code> update(const std::filesystem::path& tools_dir,
                                            const std::function<void(State&)>& change) {
  std::lock_guard lock(WRITING);
  State state = read(tools_dir);
  change(state);
  std::error_code error;
  std::filesystem::create_directories(tools_dir, error);
  if (error) return std::unexpected(error);
  auto text = serialise(state);
  if (!text) return std::unexpected(text.error());
  if (auto written = orvex_fs::write_file_atomic(tools_dir / kFile, *text); !written)
    return std::unexpected(written.error().error);
  return {};
}

std::expected<void, std::error_code> add_dependant(const std::filesystem::path& tools_dir, std::string_view id,
                                                   std::string_view version, std::string_view name) {
  return update(tools_dir, [&](State& state) {
    auto& names = state.dependants[std::string(id)][std::string(version)];
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) names.insert(at, std::string(name));
  });
}

std::expected<void, std::error_code> forget(const std::filesystem::path& tools_dir, std::string_view id,
                                            const std::vector<std::string>& versions) {
  return update(tools_dir, [&](State& state) {
    auto tool = state.dependants.find(std::string(id));
    if (tool == state.dependants.end()) return;
    for (const std::string& version : versions) tool->second.erase(version);
    if (tool->second.empty()) state.dependants.erase(tool);
  });
}

std::vector<std::string> recorded(const std::filesystem::path& tools_dir, std::string_view id,
                                  std::string_view version) {
  State state = read(tools_dir);
  auto tool = state.dependants.find(std::string(id));
  if (tool == state.dependants.end()) return {};
  auto names = tool->second.find(std::string(version));
  if (names == tool->second.end()) return {};
  return std::move(names->second);
}

}  // namespace orvex_tools::state
