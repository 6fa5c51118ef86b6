#include "desktop/codemode/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/codemode/fs/guard.h"
#include "desktop/codemode/fs/target.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs {

using orvex_fs::MissingFolders;
using orvex_json::Object;
using orvex_json::Value;

namespace {

Value path_and_bytes(const Target& target, std::size_t bytes) {
  Object reply;
  reply.push_back("path", target.text);
  reply.push_back("bytes", static_cast<std::uint64_t>(bytes));
  return reply;
}

Value path_only(const Target& target) {
  Object reply;
  reply.push_back("path", target.text);
  return reply;
}

// The guard in force, as the helpers take it.
const Guard* guarding(const std::optional<Guard>& guard) { return guard ? &*guard : nullptr; }

// Under a guard, the refusal of the entry that `target` names in its open folder, when it exists:
// it is an own place or another name of an own file, or, with `moving`, a folder holding one.
std::optional<ApiError> judge_named(const Guard* guard, const Target& target, const orvex_fs::Entry& entry,
                                    bool moving) {
  if (guard == nullptr) return std::nullopt;
  struct stat st {};
  if (stat_entry(entry, false, st) != 0) return std::nullopt;  // not there: nothing of anyone's
  if (auto refused = guard->file(target, st, entry.folder.get(), entry.name.c_str())) return refused;
  if (moving) return guard->holder(target, st);
  return std::nullopt;
}

// "<from> to <to>", what the messages of a move or a copy name.
std::string both(const Target& from, const Target& to) { return from.text + " to " + to.text; }

// Copies what is left of `from` into `to`, answering the number of bytes or the errno.
std::expected<std::uint64_t, int> copy_bytes(int from, int to) {
  std::uint64_t copied = 0;
  // The kernel copies without a round trip through this process where the file system allows.
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return copied;
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    if (!unsupported || copied > 0) return std::unexpected(errno);
    break;
  }
  std::string buffer(kReadBuffer, '\0');
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return copied;
    if (!orvex_fs::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return std::unexpected(errno != 0 ? errno : EIO);
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

Result<Value> write(const WriteArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<Guard> guard = Guard::in_force();
  auto entry = guarded_entry_of(guarding(guard), *target, MissingFolders::create, "cannot create", parent_text(*target));
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto refused = judge_named(guarding(guard), *target, *entry, false)) return std::unexpected(std::move(*refused));
  if (auto written = replace_whole(*target, *entry, args.content); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return path_and_bytes(*target, args.content.size());
}

Result<Value> append(const WriteArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<Guard> guard = Guard::in_force();
  auto entry = guarded_entry_of(guarding(guard), *target, MissingFolders::refuse, "cannot open", target->text);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Only a regular file is appended to: a pipe or a device is refused before it is opened, and
  // once more if one was put there meanwhile.
  struct stat st {};
  if (stat_entry(*entry, false, st) == 0 && special(st.st_mode)) {
    return std::unexpected(not_regular(target->text, st.st_mode));
  }
  auto file = open_file(*entry, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK);
  if (!file) return std::unexpected(failure("cannot open", target->text, file.error()));
  if (::fstat(file->get(), &st) != 0) return std::unexpected(failure("cannot open", target->text, errno));
  // What was opened is judged, before a byte is written to it.
  if (guard) {
    if (auto refused = guard->file(*target, st, file->get())) return std::unexpected(std::move(*refused));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(target->text, st.st_mode));
  if (!orvex_fs::write_all(file->get(), args.content)) {
    return std::unexpected(failure("cannot append to", target->text, errno != 0 ? errno : EIO));
  }
  // A delayed write error (on network file systems) shows at close.
  if (const int closed = file->close(); closed != 0) {
    return std::unexpected(failure("cannot append to", target->text, closed));
  }
  return path_and_bytes(*target, args.content.size());
}

Result<Value> touch(const PathArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto reply = [&](bool created) {
    Object o;
    o.push_back("path", target->text);
    o.push_back("created", created);
    return Value(std::move(o));
  };
  const std::optional<Guard> guard = Guard::in_force();
  if (auto found = stat_target(*target, true, guarding(guard))) return reply(false);
  else if (found.error().code != kCode) return std::unexpected(std::move(found.error()));
  auto entry = guarded_entry_of(guarding(guard), *target, MissingFolders::create, "cannot create", parent_text(*target));
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Emptied only once what was opened is judged: a name made meanwhile may be another one's.
  auto file = open_file(*entry, O_WRONLY | O_CREAT | O_NONBLOCK);
  if (!file) return std::unexpected(failure("cannot create", target->text, file.error()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return std::unexpected(failure("cannot create", target->text, errno));
  if (guard) {
    if (auto refused = guard->file(*target, st, file->get())) return std::unexpected(std::move(*refused));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(target->text, st.st_mode));
  if (::ftruncate(file->get(), 0) != 0) return std::unexpected(failure("cannot create", target->text, errno));
  return reply(true);
}

Result<Value> mkdir(const PathArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const bool recursive = args.recursive.value_or(true);
  const std::optional<Guard> guard = Guard::in_force();
  auto entry = guarded_entry_of(guarding(guard), *target, recursive ? MissingFolders::create : MissingFolders::refuse,
                                "cannot create", target->text);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto refused = judge_named(guarding(guard), *target, *entry, false)) return std::unexpected(std::move(*refused));
  if (::mkdirat(entry->folder.get(), entry->name.c_str(), 0777) != 0) {
    const int error = errno;
    struct stat st {};
    const bool folder_there = error == EEXIST && stat_entry(*entry, false, st) == 0 && S_ISDIR(st.st_mode);
    if (!recursive || !folder_there) return std::unexpected(failure("cannot create", target->text, error));
  }
  return path_only(*target);
}

namespace {

// A tree removed in part says how much of it is gone.
ApiError removed_in_part(ApiError failed, std::uint64_t removed) {
  failed.message += removed == 0 ? "; nothing in it was removed"
                    : removed == 1 ? "; 1 entry in it was removed before that"
                                   : "; " + std::to_string(removed) + " entries in it were removed before that";
  return failed;
}

}  // namespace

Result<Value> remove(const PathArgs& args) {
  // The entry itself: a link is removed, never what it leads to, and never descended through.
  auto target = resolve_entry(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<Guard> guard = Guard::in_force();
  auto found = stat_target(*target, false, guarding(guard));
  if (!found) return std::unexpected(std::move(found.error()));
  // A folder that holds one of the own places is refused before anything in it is removed.
  if (guard) {
    if (auto refused = guard->holder(*target, found->st)) return std::unexpected(std::move(*refused));
  }
  const orvex_fs::Entry& entry = found->entry;
  int error = 0;
  std::uint64_t removed = 0;
  const bool tree = S_ISDIR(found->st.st_mode) && args.recursive.value_or(false);
  if (!S_ISDIR(found->st.st_mode)) {
    error = ::unlinkat(entry.folder.get(), entry.name.c_str(), 0) == 0 ? 0 : errno;
  } else if (tree) {
    // Each folder of the tree is judged as it is opened: the tree's own folder must be the one
    // judged above (not one put in its place since), and none may hold an own place.
    std::optional<ApiError> refused;
    const orvex_fs::FileId judged = orvex_fs::id_of(found->st);
    error = orvex_fs::remove_tree_at(entry.folder.get(), entry.name, &removed,
                                     [&](int opened_fd, const struct stat& opened, bool top) {
                                       if (top && orvex_fs::id_of(opened) != judged) {
                                         refused = ApiError(kCode, "cannot remove " + target->text +
                                                                       ": it was replaced while it was being removed");
                                       } else if (guard) {
                                         // A folder met on the way may be a mount of an own one.
                                         refused = guard->file(*target, opened, opened_fd);
                                         if (!refused) refused = guard->holder(*target, opened);
                                       }
                                       return refused ? EPERM : 0;
                                     });
    if (refused) return std::unexpected(removed_in_part(std::move(*refused), removed));
  } else {
    error = ::unlinkat(entry.folder.get(), entry.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  }
  if (error != 0) {
    ApiError failed = failure("cannot remove", target->text, error);
    return std::unexpected(tree ? removed_in_part(std::move(failed), removed) : std::move(failed));
  }
  return path_only(*target);
}

Result<Value> rename(const MoveArgs& args) {
  // Both entries themselves, as rename(2) takes them: a link is moved, or replaced, as the link.
  auto from = resolve_entry(args.path);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = resolve_entry(args.to);
  if (!to) return std::unexpected(std::move(to.error()));
  // Both ends are judged as what is moved: a folder holding an own place is not moved away, and
  // nothing is moved over one.
  const std::optional<Guard> guard = Guard::in_force();
  auto source = guarded_entry_of(guarding(guard), *from, MissingFolders::refuse, "cannot move", both(*from, *to));
  if (!source) return std::unexpected(std::move(source.error()));
  if (auto refused = judge_named(guarding(guard), *from, *source, true)) return std::unexpected(std::move(*refused));
  auto destination = guarded_entry_of(guarding(guard), *to, MissingFolders::refuse, "cannot move", both(*from, *to));
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (auto refused = judge_named(guarding(guard), *to, *destination, true)) return std::unexpected(std::move(*refused));
  if (::renameat(source->folder.get(), source->name.c_str(), destination->folder.get(), destination->name.c_str()) !=
      0) {
    return std::unexpected(failure("cannot move", both(*from, *to), errno));
  }
  // Between the judgment and the rename another process may have put an own place (or a folder
  // holding one) at the source's name: what the rename moved is judged once it stands at its new
  // name, and put back when it is one.
  if (auto refused = judge_named(guarding(guard), *to, *destination, true)) {
    const bool back = ::renameat2(destination->folder.get(), destination->name.c_str(), source->folder.get(),
                                  source->name.c_str(), RENAME_NOREPLACE) == 0;
    refused->message += back ? "; it was put back where it was"
                             : "; it could not be put back (" + orvex_fs::os_error_text(errno) + ")";
    return std::unexpected(std::move(*refused));
  }
  Object reply;
  reply.push_back("from", from->text);
  reply.push_back("to", to->text);
  return reply;
}

Result<Value> copy(const MoveArgs& args) {
  auto from = resolve(args.path);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = resolve(args.to);
  if (!to) return std::unexpected(std::move(to.error()));
  const std::optional<Guard> guard = Guard::in_force();
  const auto fail = [&](int error) { return std::unexpected(failure("cannot copy", both(*from, *to), error)); };
  // Under a guard the source is judged before the destination's folders are made, and again as
  // the file that is opened.
  if (guard) {
    if (auto early = entry_of(*from)) {
      if (auto refused = guard->folder(*from, early->folder.get())) return std::unexpected(std::move(*refused));
      if (auto refused = judge_named(&*guard, *from, *early, false)) return std::unexpected(std::move(*refused));
    }
  }
  auto destination = guarded_entry_of(guarding(guard), *to, MissingFolders::create, "cannot create", parent_text(*to));
  if (!destination) return std::unexpected(std::move(destination.error()));
  auto source = guarded_entry_of(guarding(guard), *from, MissingFolders::refuse, "cannot copy", both(*from, *to));
  if (!source) return std::unexpected(std::move(source.error()));
  struct stat src {};
  // A pipe or a device has no contents to copy, and is not opened: opening a pipe would let a
  // writer waiting for a reader go on.
  if (stat_entry(*source, false, src) == 0 && special(src.st_mode)) {
    return std::unexpected(not_regular(from->text, src.st_mode));
  }
  auto in = open_file(*source, O_RDONLY | O_NONBLOCK);
  if (!in) return fail(in.error());
  if (::fstat(in->get(), &src) != 0) return fail(errno);
  if (guard) {
    if (auto refused = guard->file(*from, src, in->get())) return std::unexpected(std::move(*refused));
  }
  if (S_ISDIR(src.st_mode)) return fail(EISDIR);
  if (!S_ISREG(src.st_mode)) return std::unexpected(not_regular(from->text, src.st_mode));

  // Only a regular file is written: a pipe or a device is refused before it is opened, and once
  // more if one was put there meanwhile (without O_NONBLOCK a pipe with no reader would hold the
  // thread at the open).
  struct stat dst {};
  if (stat_entry(*destination, false, dst) == 0 && special(dst.st_mode)) {
    return std::unexpected(not_regular(to->text, dst.st_mode));
  }
  auto out = open_file(*destination, O_WRONLY | O_CREAT | O_NONBLOCK);
  if (!out) return fail(out.error());
  if (::fstat(out->get(), &dst) != 0) return fail(errno);
  // What was opened to be written is judged before it is emptied.
  if (guard) {
    if (auto refused = guard->file(*to, dst, out->get())) return std::unexpected(std::move(*refused));
  }
  if (!S_ISREG(dst.st_mode)) return std::unexpected(not_regular(to->text, dst.st_mode));
  Object reply;
  reply.push_back("from", from->text);
  reply.push_back("to", to->text);
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    // A file copied onto itself already holds what it would get; emptying it first would lose it.
    reply.push_back("bytes", static_cast<std::uint64_t>(src.st_size));
    return reply;
  }
  if (::ftruncate(out->get(), 0) != 0) return fail(errno);
  auto copied = copy_bytes(in->get(), out->get());
  if (!copied) return fail(copied.error());
  if (::fchmod(out->get(), src.st_mode & 0777) != 0) return fail(errno);
  if (const int closed = out->close(); closed != 0) return fail(closed);
  reply.push_back("bytes", *copied);
  return reply;
}

Result<Value> list_dir(const ListArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<Guard> guard = Guard::in_force();
  auto entry = guarded_entry_of(guarding(guard), *target, MissingFolders::refuse, "cannot list", target->text);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto folder = open_file(*entry, O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(failure("cannot list", target->text, folder.error()));
  if (guard) {
    struct stat st {};
    if (::fstat(folder->get(), &st) != 0) return std::unexpected(failure("cannot list", target->text, errno));
    if (auto refused = guard->file(*target, st, folder->get())) return std::unexpected(std::move(*refused));
  }
  // The listing takes a descriptor of its own and closes it.
  const int listed = ::dup(folder->get());
  DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
  if (listing == nullptr) {
    const int error = errno;
    if (listed >= 0) ::close(listed);
    return std::unexpected(failure("cannot list", target->text, error));
  }

  struct Item {
    std::string name;
    std::string_view kind;
    std::uint64_t size;
  };
  std::vector<Item> items;
  while (const dirent* child = ::readdir(listing)) {
    const std::string_view name(child->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    Item item{orvex_json::lossy_utf8(name), "unknown", 0};
    if (::fstatat(listed, child->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      item.kind = S_ISDIR(st.st_mode) ? "dir" : "file";
      item.size = static_cast<std::uint64_t>(st.st_size);
    }
    items.push_back(std::move(item));
  }
  ::closedir(listing);
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

  orvex_json::Array entries;
  entries.reserve(items.size());
  for (Item& item : items) {
    Object o;
    o.push_back("name", std::move(item.name));
    o.push_back("kind", item.kind);
    o.push_back("size", item.size);
    entries.emplace_back(std::move(o));
  }
  Object reply;
  reply.push_back("path", target->text);
  reply.push_back("entries", std::move(entries));
  return reply;
}

Result<Value> stat(const ListArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<Guard> guard = Guard::in_force();
  auto found = stat_target(*target, true, guarding(guard));
  if (!found) return std::unexpected(std::move(found.error()));
  const struct stat& st = found->st;
  Object reply;
  reply.push_back("path", target->text);
  reply.push_back("kind", S_ISDIR(st.st_mode) ? "dir" : "file");
  reply.push_back("size", static_cast<std::uint64_t>(st.st_size));
  reply.push_back("modifiedUnix",
                  st.st_mtim.tv_sec >= 0 ? Value(static_cast<std::uint64_t>(st.st_mtim.tv_sec)) : Value(nullptr));
  reply.push_back("readonly", (st.st_mode & 0222) == 0);
  return reply;
}

Result<Value> exists(const ListArgs& args) {
  const auto target = resolve(args.path);
  bool there = false;
  if (target) {
    const std::optional<Guard> guard = Guard::in_force();
    auto found = stat_target(*target, true, guarding(guard));
    // Whether an own place is there is not told either.
    if (!found && found.error().code != kCode) return std::unexpected(std::move(found.error()));
    there = found.has_value();
  }
  Object reply;
  reply.push_back("exists", there);
  return reply;
}

namespace {

template <class Args, Result<Value> (*Operation)(const Args&)>
Result<Value> decoded(Value args) {
  auto record = orvex_wm_types::error::parse<Args>(std::move(args));
  if (!record) return std::unexpected(std::move(record.error()));
  return Operation(*record);
}

struct Command {
  std::string_view name;
  Result<Value> (*run)(Value);
};

constexpr Command kCommands[] = {
    {"fs.read", &decoded<ReadArgs, &read>},          {"fs.write", &decoded<WriteArgs, &write>},
    {"fs.append", &decoded<WriteArgs, &append>},     {"fs.patch", &decoded<PatchArgs, &patch>},
    {"fs.touch", &decoded<PathArgs, &touch>},        {"fs.mkdir", &decoded<PathArgs, &mkdir>},
    {"fs.remove", &decoded<PathArgs, &remove>},      {"fs.rename", &decoded<MoveArgs, &rename>},
    {"fs.copy", &decoded<MoveArgs, &copy>},          {"fs.listDir", &decoded<ListArgs, &list_dir>},
    {"fs.stat", &decoded<ListArgs, &stat>},          {"fs.exists", &decoded<ListArgs, &exists>},
};

}  // namespace

std::optional<Result<Value>> command(std::string_view name, Value args) {
  for (const Command& c : kCommands) {
    if (c.name == name) return c.run(std::move(args));
  }
  return std::nullopt;
}

bool serves(std::string_view name) {
  return std::ranges::any_of(kCommands, [&](const Command& c) { return c.name == name; });
}

}  // namespace orvex_codemode_host::fs
