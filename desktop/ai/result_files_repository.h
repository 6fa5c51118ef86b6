// Kept copies of finished media jobs' output files, so that a package can still fetch a result
// after the blob store dropped it or the program restarted: `<settings folder>/ai-results/<job
// id>.<extension>`, the folder private (0700), each file private (0600) and replaced whole, never
// written in place. A kept file lives 14 days; keeping one removes the older ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai::result_files_repository {

inline constexpr std::string_view kLogTarget = "orvex_ai::result_files_repository";
// How long a kept file lives.
inline constexpr std::chrono::seconds kKeptFor{1'209'600};

// The extension of a media type, matched exactly: "mp4", "webm", "mov", "mp3", "wav", "ogg",
// "flac", else "bin".
std::string_view extension(std::string_view media_type);

// The folder of kept files beside the settings file; none when that path has no parent folder.
std::optional<std::filesystem::path> folder(orvex_host::host::Host& host);

// The file a job's result is kept in; none when no folder can be formed or the job id is no plain
// file name.
std::optional<std::filesystem::path> kept_file(orvex_host::host::Host& host, std::string_view job_id,
                                               std::string_view media_type);
std::optional<std::filesystem::path> kept_file_in(const std::filesystem::path& folder, std::string_view job_id,
                                                  std::string_view media_type);

// Writes the kept file and removes those older than `kKeptFor` by `clock`; problems are logged,
// never reported.
void keep(orvex_host::host::Host& host, std::string_view job_id, std::string_view media_type, std::string_view bytes);
void keep_in(const std::filesystem::path& folder, std::string_view job_id, std::string_view media_type,
             std::string_view bytes, const orvex_clock::Clock& clock);

// The kept bytes; none on any problem.
std::optional<std::string> read(orvex_host::host::Host& host, std::string_view job_id, std::string_view media_type);
std::optional<std::string> read_in(const std::filesystem::path& folder, std::string_view job_id,
                                   std::string_view media_type);

}  // namespace orvex_ai::result_files_repository
