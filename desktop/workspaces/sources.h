// The folders of a workspace: adding a further one, making one the primary folder, and the folder
// of the first, default workspace.
//
// A folder a person types is expanded at a leading "~/" and canonicalised; it is stored as a
// source of kind "local" with its canonical path as text and no git facts (the next git refresh
// reads them).
#pragma once

#include <string>
#include <string_view>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces {

// Appends the folder to the workspace with exactly this id as a further, not primary source, in
// one settings update: {"added": canonical path}. The folder need not be a directory, and a
// folder the workspace already has is appended again. Errors: "not_found" "cannot resolve
// <expanded folder>: <system error>"; "not_found" "no workspace <id>" (nothing is saved); the
// store's save error.
Result<orvex_json::Value> add_source(Host& host, std::string_view id, std::string_view folder);

// "workspace.addSource" {"id": exact id, "folder"}.
Result<orvex_json::Value> add_source_command(Host& host, orvex_json::Value args);

namespace sources {

// Makes the folder the workspace's primary source: the sources become the new one, then the old
// ones that were neither primary nor on the same path, in their order. {"id", "folder"}, also
// left in the diagnostics trace ("workspace" "folderSet"). Errors, in order: "not_found" "cannot
// resolve <expanded folder>: <system error>"; "invalid_args" "<folder> is not a folder";
// "invalid_args" "the root of the disk cannot be a workspace's folder" (nothing is saved for any
// of these); the store's save error; "not_found" "no workspace <id>".
Result<orvex_json::Value> set_folder(Host& host, std::string_view id, std::string_view folder);

// The folder of the first workspace: the working directory unless it is the root of the disk,
// else $HOME when it is not blank, else ".".
std::string default_folder();

}  // namespace sources

// "workspace.setFolder" {"id": exact id, "folder"}.
Result<orvex_json::Value> set_folder_command(Host& host, orvex_json::Value args);

}  // namespace orvex_workspaces::workspaces
