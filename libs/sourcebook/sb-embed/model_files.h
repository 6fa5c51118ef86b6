// The files of an on-device embedding model in the models folder, and their download from the
// model hub.
//
// Each model has a folder of its own, `<models>/<repository with "/" as "--">/`, holding the model
// file at its path in the repository (say `onnx/model.onnx`), `tokenizer.json`, and `files.json`,
// which records the SHA-256 digest and size of each file as it was downloaded. A file is fetched
// from "<hub>/<repository>/resolve/main/<path>" into a ".part" file beside it (resumed after an
// interruption), recorded, and only then renamed into place, the model file last: an ".onnx" file
// in the folder means the model is complete. Every later use checks each file against its pin or
// its record; a file that no longer matches is kept aside and fetched again. The record also keeps
// each file's stamp (device, inode, size, modification and change times) from the last time its
// digest was found right; a file that still has that stamp is not read through again.
//
// A file whose digest is pinned below is checked against the pin; an unpinned one (the digests
// cannot be read here, so none is pinned yet) is fetched over https only, capped at 1 GiB, and
// checked against its record. Folders are 0700 and files 0600; a lock on the model's folder keeps
// two processes from downloading into it at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/sourcebook/sb-embed/fast.h"

namespace orvex_engine {
class Engine;
}

namespace sb_embed::model_files {

// The largest unpinned file fetched.
inline constexpr std::uint64_t kUnpinnedLimit = std::uint64_t{1} << 30;
inline constexpr std::string_view kDefaultHub = "https://huggingface.co";

struct File {
  std::string_view path;                 // inside the repository and the model's folder
  std::optional<std::uint64_t> size;     // pinned size, when known
  std::string_view sha256;               // pinned digest; empty for an unpinned file
};

struct ModelFiles {
  std::string_view repository;
  File model;
  File tokenizer;
};

// The files of a model of the table, with their pins.
ModelFiles files_of(const fast::ModelChoice& choice);

// `<models>/<repository with "/" as "--">`.
std::filesystem::path folder_of(const std::filesystem::path& models_folder, std::string_view repository);

// The hub's base address: `ORVEX_SOURCEBOOKS_MODEL_HUB` when set, else the public hub, without a
// trailing "/". Plain http is refused except for an override on a loopback address.
std::expected<std::string, std::string> hub_base();

struct InPlace {
  std::filesystem::path model;
  std::filesystem::path tokenizer;
};

// Makes sure both files are in place and sound, fetching what is missing or changed on `engine`
// while the calling thread, which must not be one of its workers, waits. The failure's text is
// the downloader's or names the file or folder that could not be made.
std::expected<InPlace, std::string> ensure(const ModelFiles& files, const std::filesystem::path& models_folder,
                                           orvex_engine::Engine& engine);

}  // namespace sb_embed::model_files
