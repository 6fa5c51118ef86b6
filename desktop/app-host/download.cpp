#include "desktop/app-host/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "desktop/app-host/assets.h"
#include "desktop/app-host/env.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::download {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;
using Answer = std::expected<std::string, OpError>;

// The export arguments: every member required, no other allowed.
struct Args {
  std::string data;
  std::string mime;
  std::string name;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Args>("ExportArgs", field("data", &Args::data), field("mime", &Args::mime),
                                    field("name", &Args::name))
        .refuse_unknown();
  }
};

ApiError refused(std::string_view why) { return ApiError(code::invalid_args, "download: " + std::string(why)); }

bool plain_name(std::string_view name) {
  if (orvex_text::trim(name).empty() || name.size() > kMaxNameBytes) return false;
  return name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

// Closes the descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

orvex_wm_types::error::Result<Export> check_export(std::string_view args) {
  std::expected<Args, orvex_json::Error> given = orvex_json::from_text<Args>(args);
  if (!given) return std::unexpected(refused(given.error().to_string()));
  auto bytes = orvex_text::base64_decode(given->data);
  if (!bytes) return std::unexpected(refused("data is not base64: " + bytes.error().to_string()));
  if (bytes->empty() || bytes->size() > kMaxBytes) return std::unexpected(refused("an export is 1 byte to 16 MiB"));
  if (!plain_name(given->name)) {
    return std::unexpected(refused("the name is a plain file name of at most 120 characters"));
  }
  if (given->mime == "application/json") {
    if (auto parsed = orvex_json::read(*bytes); !parsed) {
      return std::unexpected(refused("not JSON: " + parsed.error().to_string()));
    }
  } else if (given->mime == "image/png") {
    if (auto checked = assets::check_content(*bytes, given->mime); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  } else {
    return std::unexpected(refused("only PNG and JSON can be exported"));
  }
  return Export{.bytes = std::move(*bytes), .mime = std::move(given->mime), .name = std::move(given->name)};
}

std::expected<void, std::string> write_chosen(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  const Fd dir{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // No mode given: a file replaced keeps its permission bits, a new one gets 0666 narrowed by the
  // file-creation mask, as any program's saved file does.
  auto written = orvex_fs::write_file_atomic_at(dir.fd, name, bytes, std::nullopt);
  if (!written) return std::unexpected(written.error().error.message());
  return {};
}

orvex_engine::Task<Answer> save(orvex_native_views::DeskServices desk, Export checked) {
  if (!desk.post || desk.panels == nullptr) {
    co_return std::unexpected(env::coded(ApiError(code::unavailable, std::string(kNoDisplay))));
  }
  static const orvex_clock::SystemClock system;
  auto chosen = co_await orvex_native_views::dialog::choose_save_path_within(
      std::move(desk.post), std::move(desk.panels), checked.name, system);
  if (!chosen) co_return std::unexpected(env::coded(chosen.error()));
  if (!*chosen) co_return std::string(R"({"saved":false})");
  const std::string& path = **chosen;
  if (auto written = write_chosen(path, checked.bytes); !written) {
    co_return std::unexpected(env::coded(ApiError("export", "write " + path + ": " + written.error())));
  }
  co_return std::string(R"({"saved":true})");
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_download",
               [](app_ext::Call& call) -> std::expected<orvex_engine::Task<orvex_v8::OpResult>, OpError> {
                 const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
                 auto checked = check_export(call.args.text(0));
                 if (!checked) return app_ext::rejected(env::coded(checked.error()));
                 return [](orvex_engine::Task<Answer> saving) -> orvex_engine::Task<orvex_v8::OpResult> {
                   Answer answer = co_await std::move(saving);
                   if (!answer) co_return std::unexpected(std::move(answer.error()));
                   co_return orvex_v8::Value(std::move(*answer));
                 }(save(ctx->env->desk(), std::move(*checked)));
               });
}

}  // namespace orvex_app_host::download
