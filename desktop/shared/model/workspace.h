// Workspaces: the person's projects, each with its source folders, the packages developed in it,
// its backlog of work items with the one that is active, and a background file.
//
// A workspace is also written as members of an enclosing object (a closed workspace in the
// settings document keeps the workspace's keys inline, followed by its own): write it with
// `orvex_json::encode_members`, and read it by flattening it into the enclosing record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shared/model/work.h"
#include "libs/platform/json/record.h"

namespace orvex_desktop_model {

// The kind of a source folder that names none: a folder on this machine.
std::string local_kind();

// The git facts of a source folder.
struct WorktreeInfo {
  std::string repo;    // the main working tree; the same for every worktree of the repository
  std::string branch;  // "HEAD" when detached
  std::optional<std::string> remote;  // the "origin" remote's URL
  bool primary_checkout = false;      // the folder is the main working tree, not a linked worktree
  std::uint32_t dirty = 0;            // changed files: staged, unstaged and untracked
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;

  static auto json_record() {
    using orvex_json::field;
    using S = WorktreeInfo;
    auto if_zero = [](std::uint32_t n) { return n == 0; };
    return orvex_json::record<S>(
        "WorktreeInfo", field("repo", &S::repo), field("branch", &S::branch), field("remote", &S::remote),
        field("primaryCheckout", &S::primary_checkout, false).skip_if(orvex_json::if_false),
        field("dirty", &S::dirty, 0u).skip_if(if_zero), field("ahead", &S::ahead, 0u).skip_if(if_zero),
        field("behind", &S::behind, 0u).skip_if(if_zero));
  }
  friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

// One folder of a workspace.
struct WorkspaceSource {
  std::string kind = local_kind();  // the workbench makes only "local"; other words are kept as they are
  std::string path;                 // absolute
  bool primary = false;             // the working directory of new terminals and package runs
  std::optional<WorktreeInfo> git;  // present exactly when the folder lies inside a git repository

  static auto json_record() {
    using orvex_json::field;
    using S = WorkspaceSource;
    return orvex_json::record<S>("WorkspaceSource", field("kind", &S::kind, local_kind()), field("path", &S::path),
                                 field("primary", &S::primary, false), field("git", &S::git));
  }
  friend bool operator==(const WorkspaceSource&, const WorkspaceSource&) = default;
};

// A package developed in a workspace, linked again when the person switches back to it.
struct WorkspacePackage {
  std::string id;
  std::string path;  // the source folder it was linked from

  static auto json_record() {
    using orvex_json::field;
    using S = WorkspacePackage;
    return orvex_json::record<S>("WorkspacePackage", field("id", &S::id), field("path", &S::path));
  }
  friend bool operator==(const WorkspacePackage&, const WorkspacePackage&) = default;
};

// The image or video file a workspace shows behind its windows.
struct Background {
  std::string kind;
  std::string path;  // the local file

  static auto json_record() {
    using orvex_json::field;
    using S = Background;
    return orvex_json::record<S>("Background", field("kind", &S::kind), field("path", &S::path));
  }
  friend bool operator==(const Background&, const Background&) = default;
};

struct Workspace {
  std::string id;    // "ws-" and a number; stable and never reused
  std::string name;  // what the person calls it; never an identity
  bool custom_name = false;     // chosen by somebody: automatic naming leaves it alone
  bool folder_trusted = false;  // the person has trusted the workspace's folder
  std::vector<std::string> previous_names;  // oldest first
  std::vector<WorkspaceSource> sources;
  std::optional<Background> background;
  std::vector<WorkItem> backlog;
  std::optional<std::string> active_item;  // the id of the active backlog item
  std::vector<WorkspacePackage> packages;

  // The name without white space at either end, or the id when that leaves nothing.
  std::string display_name() const;
  // The first source flagged primary, else the first source; null when there are none.
  const WorkspaceSource* primary() const;
  // The path of the primary source.
  std::optional<std::string> primary_path() const;
  // The branch of the primary source's git facts.
  std::optional<std::string> branch() const;
  // The first backlog item whose id is the active item's; null when there is none.
  const WorkItem* active_work() const;
  // The provider's reference of the active item's ticket, when there is one and it is not empty.
  std::optional<std::string> ticket_ref() const;
  // The first backlog item that mirrors the same ticket as the given source; items made in the
  // workbench never match.
  const WorkItem* work_by_source(const WorkSource& source) const;

  static auto json_record() {
    using orvex_json::field;
    using orvex_json::if_empty;
    using S = Workspace;
    return orvex_json::record<S>(
        "Workspace", field("id", &S::id), field("name", &S::name),
        field("customName", &S::custom_name, false).skip_if(orvex_json::if_false),
        field("folderTrusted", &S::folder_trusted, false).skip_if(orvex_json::if_false),
        field("previousNames", &S::previous_names, orvex_json::defaulted).skip_if(if_empty),
        field("sources", &S::sources, orvex_json::defaulted), field("background", &S::background),
        field("backlog", &S::backlog, orvex_json::defaulted).skip_if(if_empty),
        field("activeItem", &S::active_item).also_read_as("activeTicket"),
        field("packages", &S::packages, orvex_json::defaulted).skip_if(if_empty));
  }
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

}  // namespace orvex_desktop_model
