// The browser tools that put something into a page: "formInput" (one field's value, never
// submitted), "fileUpload" (files from the upload roots onto a file input) and "uploadImage" (a
// screenshot the caller took, onto a file input or dropped on an element). What may be typed or
// sent is decided here; the page half sets the field or the files.
#pragma once

#include "desktop/browser/browser_parity/args.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::filling {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

// The page's `setField` reply with "tabId", "ref" and "submitted": false.
orvex_engine::Task<Result<orvex_json::Value>> form_input(Host& host, Caller caller, bool batch,
                                                         args::FormInputArgs args);
// {"tabId", "ref", "files", "bytes", "submitted": false}.
orvex_engine::Task<Result<orvex_json::Value>> file_upload(Host& host, Caller caller, bool batch,
                                                          args::FileUploadArgs args);
// {"tabId", "imageId", "filename", "into"}.
orvex_engine::Task<Result<orvex_json::Value>> upload_image(Host& host, Caller caller, bool batch,
                                                           args::UploadImageArgs args);

}  // namespace orvex_browser::browser_parity::filling
