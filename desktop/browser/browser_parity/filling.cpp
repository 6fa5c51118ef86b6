#include "desktop/browser/browser_parity/filling.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/browser/api.h"
#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/forms.h"
#include "desktop/browser/browser_parity/gif.h"
#include "desktop/browser/browser_parity/images.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/browser_parity/summary.h"
#include "desktop/browser/browser_parity/uploads.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::filling {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

using errors::failed;

bool ok_of(const Value& reply) { return page::is_true(reply, "ok"); }

// The page half's `setFiles` with its one argument object.
orvex_engine::Task<std::expected<Value, ApiError>> set_files(Host& host, const std::string& tab, Object argument) {
  Array arguments;
  arguments.emplace_back(std::move(argument));
  co_return co_await page::call(host, tab, "setFiles", std::move(arguments));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out.append(out.empty() ? "" : ", ").append(name);
  return out;
}

}  // namespace

orvex_engine::Task<Result<Value>> form_input(Host& host, Caller caller, bool batch, args::FormInputArgs args) {
  Result<std::optional<std::string>> summarised = summary::check("form_input", args.action_summary);
  if (!summarised) co_return failed(std::move(summarised).error());
  std::expected<std::string, ApiError> tab = co_await page::reach(host, caller, batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  // A password is typed only into a page of the person's own machine.
  const bool allow_password = forms::on_local_site(host, *tab);
  Array arguments;
  arguments.emplace_back(args.ref);
  arguments.push_back(std::move(args.value));
  arguments.emplace_back(allow_password);
  std::expected<Value, ApiError> reply = co_await page::call(host, *tab, "setField", std::move(arguments));
  if (!reply) co_return failed(std::move(reply).error());
  if (!ok_of(*reply) || !reply->is_object()) co_return failed(forms::field_refusal(args.ref, *reply));
  if (*summarised) {
    summary::caption(host, *tab, "form_input", std::nullopt, **summarised);
    summary::audit(host, caller, *tab, "form_input", **summarised);
  }
  co_await gif::after_action(host, *tab, summarised->value_or(""));
  Object& out = reply->as_object();
  out.set("tabId", Value(*tab));
  out.set("ref", Value(args.ref));
  out.set("submitted", Value(false));
  co_return std::move(*reply);
}

orvex_engine::Task<Result<Value>> file_upload(Host& host, Caller caller, bool batch, args::FileUploadArgs args) {
  std::expected<std::string, ApiError> tab = co_await page::reach(host, caller, batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  if (args.paths.empty()) co_return failed(ApiError(code::invalid_args, "fileUpload needs at least one path"));
  const std::vector<std::filesystem::path> roots = files_adapter::upload_roots(host);
  const bool for_the_person = caller.holds<Caller::Console>();
  auto read = [paths = args.paths, roots, for_the_person] {
    return files_adapter::read_uploads(paths, roots, for_the_person);
  };
  Result<std::vector<files_adapter::Upload>> uploads = co_await orvex_engine::blocking(std::move(read));
  if (!uploads) co_return failed(std::move(uploads).error());

  const std::string stamp = std::to_string(now_ms());
  Array files;
  std::vector<std::string> names;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < uploads->size(); ++i) {
    files_adapter::Upload& upload = (*uploads)[i];
    const std::string stage_id = "u" + stamp + "-" + std::to_string(i);
    bytes += upload.bytes.size();
    std::expected<void, ApiError> staged = co_await forms::stage(host, *tab, stage_id, std::move(upload.bytes));
    if (!staged) co_return failed(std::move(staged).error());
    files.emplace_back(Object{{"stage", Value(stage_id)}, {"name", Value(upload.name)}, {"type", Value(upload.mime)}});
    names.push_back(upload.name);
  }
  std::expected<Value, ApiError> reply =
      co_await set_files(host, *tab, Object{{"ref", Value(args.ref)}, {"files", Value(std::move(files))}});
  if (!reply) co_return failed(std::move(reply).error());
  if (!ok_of(*reply)) co_return failed(forms::files_refusal(args.ref, *reply));
  summary::audit(host, caller, *tab, "file_upload", "Attaches " + joined(names));
  Array listed;
  for (std::string& name : names) listed.emplace_back(std::move(name));
  co_return Value(Object{{"tabId", Value(*tab)},
                         {"ref", Value(args.ref)},
                         {"files", Value(std::move(listed))},
                         {"bytes", Value(bytes)},
                         {"submitted", Value(false)}});
}

orvex_engine::Task<Result<Value>> upload_image(Host& host, Caller caller, bool batch, args::UploadImageArgs args) {
  std::expected<std::string, ApiError> tab = co_await page::reach(host, caller, batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  if (args.ref.has_value() == args.coordinate.has_value()) {
    co_return failed(ApiError(code::invalid_args,
                              "uploadImage takes exactly one of ref (a file input) or coordinate (a drop target)"));
  }
  State* state = parity(host);
  if (state == nullptr) co_return failed(api::NoParityState{}.to_api_error());
  std::optional<images::Entry> image = state->images.get(args.image_id, caller.grant_requester());
  if (!image) {
    co_return failed(ApiError("image_expired", args.image_id +
                                                   " is not a screenshot you took in the last few minutes. Take a new "
                                                   "screenshot and retry once."));
  }
  std::string filename = args.filename ? std::string(orvex_text::trim(*args.filename)) : std::string();
  if (filename.empty()) filename = "image.png";
  const std::string stage_id = "i" + std::to_string(now_ms());
  std::expected<void, ApiError> staged = co_await forms::stage(host, *tab, stage_id, std::move(image->png));
  if (!staged) co_return failed(std::move(staged).error());
  Object argument;
  argument.push_back("files", Value(Array{Value(Object{{"stage", Value(stage_id)}, {"name", Value(filename)}, {"type", Value("image/png")}})}));
  if (args.ref) {
    argument.push_back("ref", Value(*args.ref));
  } else {
    argument.push_back("x", Value(args.coordinate->x));
    argument.push_back("y", Value(args.coordinate->y));
  }
  std::expected<Value, ApiError> reply = co_await set_files(host, *tab, std::move(argument));
  if (!reply) co_return failed(std::move(reply).error());
  if (!ok_of(*reply)) co_return failed(forms::files_refusal(args.ref, *reply));
  summary::audit(host, caller, *tab, "upload_image", "Attaches the screenshot " + filename);
  const Value* into = reply->find("into");
  co_return Value(Object{{"tabId", Value(*tab)},
                         {"imageId", Value(args.image_id)},
                         {"filename", Value(filename)},
                         {"into", into != nullptr ? *into : Value()}});
}

}  // namespace orvex_browser::browser_parity::filling
