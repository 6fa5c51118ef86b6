// `op_app_fetch`: one HTTP request made on a package's behalf.
//
// A request reaches a host only when the package's manifest lists it (`permissions.http`), a grant
// of the person covers it, or the person allows it on a "net.fetch" card; every redirect hop must
// pass the same check, without a card. A named OAuth connection puts its bearer token into the
// request without the token reaching the script; the client's redirect rule keeps it from any
// other origin. The answer is built by fetch_response.h once the response head is in.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "desktop/telemetry/trace.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::fetch {

// The whole exchange, from connecting until the body has been read.
inline constexpr std::chrono::seconds kTimeLimit{30};
inline constexpr int kMaxRedirects = 10;

// The script's `init`, read leniently: a key of the wrong JSON type counts as absent, and a text
// that is not JSON (the empty text included) as no options at all.
struct Options {
  std::string method = "GET";  // upper-cased (full Unicode case mapping)
  std::vector<orvex_http::Header> headers;  // the string members of `headers`, in order
  std::optional<std::string> body;
  std::optional<std::string> auth;  // the OAuth connection whose bearer token is sent
  bool binary = false;              // `true` and only `true`
};
Options options_of(std::string_view init);

// The error's text followed by each of its causes not already in it, after ": ".
std::string with_causes(const orvex_http::Error& error);

// Everything one call needs, taken from the instance on the isolate's thread.
struct Call {
  std::shared_ptr<env::AppHostEnv> env;
  std::shared_ptr<const orvex_wm_types::manifest::AppManifest> manifest;
  std::optional<std::string> workspace;  // the id of the workspace the instance serves
  std::optional<orvex_telemetry::trace::TraceCtx> trace;  // the instance's one open request trace
  std::string url;
  std::string init;
};

// The call's answer (fetch_response.h) or its failure: plain errors, the coded error of an access
// token that could not be had or of the blob store's refusal.
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> run(Call call);

// Gives `op_app_fetch` its body: the call runs off the isolate (offload.h).
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::fetch
