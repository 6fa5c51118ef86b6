#include "desktop/app-host/package_state.h"

#include "desktop/app-host/workspace_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/apps/lookup.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"
#include "libs/platform/json/value.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::package_state {

namespace {

namespace fs = std::filesystem;
using orvex_v8::OpError;

constexpr std::string_view kTarget = "orvex_app_host::package_state";
using orvex_wm_types::error::ApiError;

std::error_code errno_code(int value) { return {value, std::system_category()}; }

Error not_a_regular_file() { return error(kReadFailed, "cannot be read", "existing entry is not a regular file"); }

// The missing file's nearest existing ancestor must be inspectable (and, when it is a link, so
// must what it points to): a folder we cannot look into may well hold the file.
std::expected<void, Error> check_ancestors(const fs::path& file) {
  fs::path at = file;
  while (true) {
    fs::path up = at.parent_path();
    if (up.empty() || up == at) return {};
    at = std::move(up);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(error(kReadFailed, "cannot inspect its parent", errno_code(errno)));
    }
    if (S_ISLNK(st.st_mode) && ::stat(at.c_str(), &st) != 0) {
      return std::unexpected(error(kReadFailed, "cannot inspect its parent", errno_code(errno)));
    }
    return {};
  }
}

std::expected<void, Error> check_json(std::string_view text, std::string_view code, std::string_view what) {
  if (auto checked = orvex_json::check(text); !checked) {
    return std::unexpected(error(code, what, checked.error().to_string()));
  }
  return {};
}

OpError coded(const Error& failure) { return env::coded(ApiError(failure.code, failure.message)); }

OpError bad_instance_name() {
  return env::coded(ApiError(orvex_wm_types::error::code::invalid_args,
                             "An instance name must be one plain file name: not empty, not \".\" or \"..\", "
                             "and without \"/\" or NUL."));
}

std::expected<fs::path, OpError> path_of(const AppCtx& ctx, std::optional<std::string_view> instance) {
  if (instance && !valid_instance_name(*instance)) return std::unexpected(bad_instance_name());
  std::optional<fs::path> path = orvex_apps::state::state_path(ctx.manifest.id, instance);
  if (!path) return std::unexpected(bad_instance_name());
  return std::move(*path);
}

std::expected<std::string, OpError> get_at(const AppCtx& ctx, std::optional<std::string_view> instance) {
  auto path = path_of(ctx, instance);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = read(*path);
  if (!text) return std::unexpected(coded(text.error()));
  return std::move(*text);
}

std::expected<void, OpError> set_at(const AppCtx& ctx, std::optional<std::string_view> instance,
                                    std::string_view text) {
  auto path = path_of(ctx, instance);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto written = write(*path, text); !written) return std::unexpected(coded(written.error()));
  return {};
}



std::string owner(const AppCtx& ctx) { return "app:" + ctx.manifest.id; }

orvex_v8::OpResult text_answer(std::expected<std::string, OpError> answered) {
  if (!answered) return std::unexpected(std::move(answered.error()));
  return orvex_v8::Value(std::move(*answered));
}

orvex_v8::OpResult nothing_answer(std::expected<void, OpError> answered) {
  if (!answered) return std::unexpected(std::move(answered.error()));
  return orvex_v8::Value(orvex_v8::Undefined{});
}

}  // namespace

Error error(std::string_view code, std::string_view what, std::string_view cause) {
  std::string message = "Package state ";
  message.append(what).append(": ").append(cause);
  return Error{std::string(code), std::move(message)};
}

Error error(std::string_view code, std::string_view what, const std::error_code& cause) {
  return error(code, what, orvex_fs::os_error_text(cause));
}

std::expected<std::string, Error> read(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(error(kReadFailed, "cannot be inspected", errno_code(errno)));
    if (auto checked = check_ancestors(file); !checked) return std::unexpected(std::move(checked.error()));
    return std::string("null");
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file());

  // Opened without following a link and without waiting on a pipe, in case the entry was swapped
  // since it was inspected; what was opened must still be a regular file.
  orvex_fs::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected(not_a_regular_file());
    if (errno == ENOENT) return std::string("null");
    return std::unexpected(error(kReadFailed, "cannot be read", errno_code(errno)));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error(kReadFailed, "cannot be read", errno_code(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file());

  // Read within the bound, so that a file of any size costs at most the bound; one over it is
  // left where it is, as every file this store cannot read back cleanly is.
  auto read = orvex_fs::read_to_end(fd.get(), kMaxStateBytes);
  if (!read) {
    if (read.error() == std::errc::file_too_large) {
      ORVEX_LOG_WARN(kTarget, "package state {} cannot be read: it is over {} bytes; it is left as it was",
                     file.string(), kMaxStateBytes);
    }
    return std::unexpected(error(kReadFailed, "cannot be read", read.error()));
  }
  std::string text = std::move(*read);
  if (auto checked = check_json(text, kCorrupt, "contains invalid JSON; existing bytes were preserved"); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return text;
}

std::expected<void, Error> write(const fs::path& file, std::string_view text) {
  if (auto checked = check_json(text, kWriteFailed, "new value is invalid JSON"); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // A write that comes after a factory reset began would bring the old profile's data back.
  const std::optional<orvex_fs::WriteGate::Pass> pass = orvex_fs::profile_writes().enter();
  if (!pass) return std::unexpected(error(kWriteFailed, "was not written", orvex_fs::kProfileClosed));
  const fs::path folder = file.parent_path();
  if (folder.empty()) return std::unexpected(error(kWriteFailed, "has no parent directory", file.string()));
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(error(kWriteFailed, "cannot create its directory", made));

  // Never replace what cannot be read back cleanly: a corrupt file, a link, a folder.
  if (auto current = read(file); !current) return std::unexpected(std::move(current.error()));

  // Temporaries of writers that died between creating and renaming them.
  (void)orvex_fs::sweep_leftovers(file);
  // The replacement forces the folder to the disk after the rename, and says when it could not.
  std::error_code folder_unsynced;
  if (auto replaced = orvex_fs::write_file_atomic_synced(file, text, 0600, folder_unsynced); !replaced) {
    const orvex_fs::ReplaceError& failed = replaced.error();
    if (failed.step == orvex_fs::ReplaceStep::create && failed.temporary.empty()) {
      return std::unexpected(error(kWriteFailed, "cannot create its temporary file", failed.error));
    }
    return std::unexpected(cleanup(failed.temporary, failed.error));
  }
  if (folder_unsynced) {
    return std::unexpected(error(kDurabilityUncertain,
                                 "was replaced but directory durability could not be confirmed; read before retrying",
                                 folder_unsynced));
  }
  return {};
}

Error cleanup(const fs::path& temporary, const std::error_code& cause) {
  std::string text = orvex_fs::os_error_text(cause);
  struct stat st {};
  if (!temporary.empty() && ::lstat(temporary.c_str(), &st) == 0 && ::unlink(temporary.c_str()) != 0 &&
      errno != ENOENT) {
    text += "; owned temporary-file cleanup also failed: " + orvex_fs::os_error_text(errno_code(errno));
  }
  return error(kWriteFailed, "was not replaced", text);
}

bool valid_instance_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<std::string, OpError> op_app_store_get(const AppCtx& ctx) { return get_at(ctx, std::nullopt); }

std::expected<void, OpError> op_app_store_set(const AppCtx& ctx, std::string_view text) {
  return set_at(ctx, std::nullopt, text);
}

std::expected<std::string, OpError> op_app_workspace_store_get(const AppCtx& ctx) {
  auto path = workspace_state::path(ctx);
  if (!path) return std::unexpected(env::coded(path.error()));
  auto text = read(*path);
  if (!text) return std::unexpected(coded(text.error()));
  return std::move(*text);
}

std::expected<void, OpError> op_app_workspace_store_set(const AppCtx& ctx, std::string_view text) {
  auto path = workspace_state::path(ctx);
  if (!path) return std::unexpected(env::coded(path.error()));
  if (auto written = write(*path, text); !written) return std::unexpected(coded(written.error()));
  return {};
}

std::expected<std::string, OpError> op_app_instance_get(const AppCtx& ctx, std::string_view name) {
  return get_at(ctx, name);
}

std::expected<void, OpError> op_app_instance_set(const AppCtx& ctx, std::string_view name, std::string_view text) {
  return set_at(ctx, name, text);
}

std::string op_app_secrets_get(const AppCtx& ctx, std::string_view name) {
  if (!ctx.manifest.secret_allowed(name)) return "null";
  std::optional<std::string> value = ctx.env->secret_get(owner(ctx), name);
  if (!value) return "null";
  return orvex_json::to_string(orvex_json::Value(std::move(*value)));
}

bool op_app_secrets_set(const AppCtx& ctx, std::string_view name, std::string_view value) {
  if (!ctx.manifest.secret_allowed(name)) return false;
  const std::string ns = owner(ctx);
  return value.empty() ? ctx.env->secret_delete(ns, name).has_value()
                       : ctx.env->secret_set(ns, name, value).has_value();
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_store_get", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_store_get(*call.state.get<AppCtx>()));
  });
  bodies.sync("op_app_store_set", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return nothing_answer(op_app_store_set(*call.state.get<AppCtx>(), call.args.text(0)));
  });
  bodies.sync("op_app_workspace_store_get", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_workspace_store_get(*call.state.get<AppCtx>()));
  });
  bodies.sync("op_app_workspace_store_set", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return nothing_answer(op_app_workspace_store_set(*call.state.get<AppCtx>(), call.args.text(0)));
  });
  bodies.sync("op_app_instance_get", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_instance_get(*call.state.get<AppCtx>(), call.args.text(0)));
  });
  bodies.sync("op_app_instance_set", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return nothing_answer(op_app_instance_set(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1)));
  });
  bodies.sync("op_app_secrets_get", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return orvex_v8::Value(op_app_secrets_get(*call.state.get<AppCtx>(), call.args.text(0)));
  });
  bodies.sync("op_app_secrets_set", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return orvex_v8::Value(op_app_secrets_set(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1)));
  });
}

}  // namespace orvex_app_host::package_state
