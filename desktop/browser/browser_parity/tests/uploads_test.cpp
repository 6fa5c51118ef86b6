// Upload sources on real files in a temp folder: which paths a caller may upload and in which
// order the checks refuse, a file swapped for a link while uploads are read, the private scratch
// folder and the files written there, the upload roots from the settings, and the content types.
#include "desktop/browser/browser_parity/uploads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/windows/tests/registry_host.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_browser::browser_parity::files_adapter {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string text_of(const Result<std::vector<Upload>>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  std::string out;
  for (const Upload& upload : *answer) {
    out += upload.name + " " + upload.mime + " " + std::to_string(upload.bytes.size()) + ";";
  }
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A temp folder with a workspace folder "proj" (a file, a folder, a pipe and a link out of it),
// its sibling "proj-old" and a folder "outside" with a secret; TMPDIR points into it, so the
// scratch folder is "<temp>/tmp/orvex-browser".
struct Files {
  orvex_testing::TempDir temp{"orvex-uploads"};
  orvex_testing::SavedEnv env{"TMPDIR"};
  fs::path base = fs::canonical(temp.path());
  fs::path proj = base / "proj";
  fs::path outside = base / "outside";
  // The memory, kept inside the workspace folder: one of Orvex's own places all the same.
  orvex_testing::SetEnv memory{{{"ORVEX_MEMORY_ENGINE", (proj / "memory").string()}}};

  Files() {
    fs::create_directories(proj / "sub");
    fs::create_directories(base / "proj-old");
    fs::create_directories(outside);
    fs::create_directories(base / "tmp");
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    orvex_testing::write_file(proj / "notes.txt", "hello");
    orvex_testing::write_file(proj / "REPORT.PDF", "%PDF");
    orvex_testing::write_file(base / "proj-old" / "old.txt", "old");
    orvex_testing::write_file(outside / "secret.txt", "secret");
    fs::create_symlink(outside / "secret.txt", proj / "link.txt");
    orvex_testing::write_file(proj / "memory" / "dag.jsonl", "my bank PIN is 4711 Platypus");
    fs::create_symlink(proj / "memory" / "dag.jsonl", proj / "ledger.txt");
    EXPECT_EQ(::mkfifo((proj / "pipe").c_str(), 0600), 0);
  }

  std::vector<fs::path> roots() const { return {proj}; }
  Result<std::vector<Upload>> read(const Strings& paths) const { return read_uploads(paths, roots()); }
};

TEST(ReadUploads, ChecksEveryPathBeforeReadingAny) {
  Files f;
  const std::string p = f.proj.string();
  struct Case {
    const char* name;
    Strings paths;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"files inside the workspace folder",
       {p + "/notes.txt", p + "/REPORT.PDF"},
       "notes.txt text/plain 5;REPORT.PDF application/pdf 4;"},
      {"the same file through a folder and back", {p + "/sub/../notes.txt"}, "notes.txt text/plain 5;"},
      {"no path", {}, "invalid_args: fileUpload needs at least one path"},
      {"a relative path, though the file exists",
       {p + "/notes.txt", "proj/notes.txt"},
       "invalid_args: proj/notes.txt is not an absolute path"},
      {"a missing file", {p + "/gone.txt"}, "not_found: " + p + "/gone.txt: No such file or directory"},
      {"climbing out with ..",
       {p + "/../outside/secret.txt"},
       "upload_refused: " + p +
           "/../outside/secret.txt is outside the files this session may upload: the workspace's folders and Orvex's "
           "own screenshots. Ask the person to put it in the workspace."},
      {"a link out of the root",
       {p + "/link.txt"},
       "upload_refused: " + p +
           "/link.txt is outside the files this session may upload: the workspace's folders and Orvex's own "
           "screenshots. Ask the person to put it in the workspace."},
      {"the sibling whose name the root begins",
       {f.base.string() + "/proj-old/old.txt"},
       "upload_refused: " + f.base.string() +
           "/proj-old/old.txt is outside the files this session may upload: the workspace's folders and Orvex's own "
           "screenshots. Ask the person to put it in the workspace."},
      {"a folder", {p + "/sub"}, "invalid_args: " + p + "/sub is not a file"},
      {"the root itself", {p}, "invalid_args: " + p + " is not a file"},
      {"a pipe, opened without waiting for a writer", {p + "/pipe"}, "invalid_args: " + p + "/pipe is not a file"},
      {"the first failure decides", {p + "/sub", "relative"}, "invalid_args: " + p + "/sub is not a file"},
      {"a file of Orvex's own inside the workspace folder",
       {p + "/notes.txt", p + "/memory/dag.jsonl"},
       "forbidden: " + p + "/memory/dag.jsonl is inside Orvex's own folder (" + p +
           "/memory); scripts cannot read or write it"},
      {"a link to one",
       {p + "/ledger.txt"},
       "forbidden: " + p + "/ledger.txt (resolved to " + p + "/memory/dag.jsonl) is inside Orvex's own folder (" + p +
           "/memory); scripts cannot read or write it"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(f.read(c.paths)), c.answer) << c.name;
  // The person's host uploads what it names inside the workspace, Orvex's own files too.
  EXPECT_EQ(text_of(read_uploads(Strings{p + "/memory/dag.jsonl"}, f.roots(), true)), "dag.jsonl application/octet-stream 28;");
}

TEST(ReadUploads, TheTotalStaysUnderTenMebibytes) {
  Files f;
  orvex_testing::write_file(f.proj / "under.bin", std::string(kMaxUploadBytes - 1, 'x'));
  orvex_testing::write_file(f.proj / "exact.bin", std::string(kMaxUploadBytes, 'x'));
  orvex_testing::write_file(f.proj / "over.bin", std::string(kMaxUploadBytes + 1, 'x'));
  orvex_testing::write_file(f.proj / "six-a.bin", std::string(6 * 1024 * 1024, 'a'));
  orvex_testing::write_file(f.proj / "six-b.bin", std::string(6 * 1024 * 1024, 'b'));
  const std::string p = f.proj.string();
  const std::string too_large =
      "too_large: the files come to more than 10 MB; one fileUpload sends under 10 MB in total";

  const Result<std::vector<Upload>> under = f.read({p + "/under.bin"});
  ASSERT_TRUE(under) << text_of(under);
  EXPECT_EQ(under->front().bytes.size(), kMaxUploadBytes - 1);
  EXPECT_EQ(text_of(f.read({p + "/exact.bin"})), too_large);
  EXPECT_EQ(text_of(f.read({p + "/over.bin"})), too_large);
  EXPECT_EQ(text_of(f.read({p + "/six-a.bin", p + "/six-b.bin"})), too_large);
  // The sum counts, not each file: the pipe after the second file is never reached.
  EXPECT_EQ(text_of(f.read({p + "/six-a.bin", p + "/six-b.bin", p + "/pipe"})), too_large);
}

// The name is turned between a file of the workspace and a link to the secret outside it while
// uploads are read: whatever the moment of the swap, the secret is never read. A path checked and
// then opened again by name would follow a link put there in between.
TEST(ReadUploads, AFileSwappedForALinkIsNeverFollowed) {
  Files f;
  const fs::path name = f.proj / "swapped.txt";
  orvex_testing::write_file(name, "inside");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path link = f.proj / ".link-next";
    const fs::path file = f.proj / ".file-next";
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2 == 0) {
        ::unlink(link.c_str());
        if (::symlink((f.outside / "secret.txt").c_str(), link.c_str()) == 0) ::rename(link.c_str(), name.c_str());
      } else {
        orvex_testing::write_file(file, "inside");
        ::rename(file.c_str(), name.c_str());
      }
    }
  });
  int read_inside = 0;
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const Result<std::vector<Upload>> answer = f.read({name.string()});
    if (answer) {
      ASSERT_EQ(answer->size(), 1U);
      EXPECT_EQ(answer->front().bytes, "inside");
      EXPECT_EQ(answer->front().name, "swapped.txt");
      ++read_inside;
    } else {
      EXPECT_TRUE(answer.error().code == "upload_refused" || answer.error().code == "io_error" ||
                  answer.error().code == "not_found")
          << text_of(answer);
      ++refused;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(read_inside + refused, 3000);
}

TEST(WriteScratch, TheScratchFolderIsPrivate) {
  Files f;
  const fs::path scratch = f.base / "tmp" / "orvex-browser";
  EXPECT_EQ(scratch_folder(), scratch);

  const Result<fs::path> written = write_scratch("shot-1.png", "png bytes");
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, scratch / "shot-1.png");
  EXPECT_EQ(orvex_testing::read_file(*written), "png bytes");
  EXPECT_EQ(mode_of(scratch), 0700U);
  EXPECT_EQ(mode_of(*written), 0600U);

  // Written again under the same name: replaced whole.
  ASSERT_TRUE(write_scratch("shot-1.png", "new"));
  EXPECT_EQ(orvex_testing::read_file(*written), "new");
  // Kept: the file there (another process's, say) stays, and the bytes take the next free name.
  const Result<fs::path> second = write_scratch("shot-1.png", "second", Taken::Keep);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, scratch / "shot-1-2.png");
  const Result<fs::path> third = write_scratch("shot-1.png", "third", Taken::Keep);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(*third, scratch / "shot-1-3.png");
  EXPECT_EQ(orvex_testing::read_file(*written), "new");
  EXPECT_EQ(orvex_testing::read_file(*second), "second");

  // A link planted at a name is replaced itself; what it points to stays as it was.
  fs::create_symlink(f.outside / "secret.txt", scratch / "planted.png");
  ASSERT_TRUE(write_scratch("planted.png", "mine"));
  EXPECT_FALSE(fs::is_symlink(scratch / "planted.png"));
  EXPECT_EQ(orvex_testing::read_file(scratch / "planted.png"), "mine");
  EXPECT_EQ(orvex_testing::read_file(f.outside / "secret.txt"), "secret");

  // A name that is no plain file name stays out of other folders.
  const Result<fs::path> climbing = write_scratch("../escaped.png", "x");
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().code, "io_error");
  EXPECT_EQ(climbing.error().message,
            "could not write " + (scratch / "../escaped.png").string() + ": Invalid argument");
  EXPECT_FALSE(fs::exists(f.base / "tmp" / "escaped.png"));
}

TEST(WriteScratch, AnOpenOrRedirectedScratchFolderIsNotUsedAsItIs) {
  {
    // Left open by an earlier run: closed to everyone else first.
    Files f;
    const fs::path scratch = f.base / "tmp" / "orvex-browser";
    fs::create_directory(scratch);
    ::chmod(scratch.c_str(), 0777);
    ASSERT_TRUE(write_scratch("a.png", "x"));
    EXPECT_EQ(mode_of(scratch), 0700U);
  }
  {
    // A link in its place (someone else's redirect): refused, nothing written where it points.
    Files f;
    const fs::path scratch = f.base / "tmp" / "orvex-browser";
    fs::create_directory_symlink(f.outside, scratch);
    const Result<fs::path> written = write_scratch("a.png", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "io_error");
    EXPECT_TRUE(written.error().message.starts_with("could not create " + scratch.string() + ": "))
        << written.error().message;
    EXPECT_FALSE(fs::exists(f.outside / "a.png"));
  }
}

TEST(WriteFile, MakesTheFoldersAndReplacesTheFile) {
  Files f;
  const fs::path file = f.base / "ws" / "orvex-recordings" / "run.gif";
  ASSERT_TRUE(write_file(file, "GIF89a"));
  EXPECT_EQ(orvex_testing::read_file(file), "GIF89a");
  ASSERT_TRUE(write_file(file, "GIF89b"));
  EXPECT_EQ(orvex_testing::read_file(file), "GIF89b");

  // A folder on the way that is a file.
  const Result<void> blocked = write_file(f.proj / "notes.txt" / "x.gif", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "io_error");
  EXPECT_TRUE(blocked.error().message.starts_with("could not create " + (f.proj / "notes.txt").string() + ": "))
      << blocked.error().message;
}

// The roots from the settings of a registry host (HOME is its own temp folder).
struct Roots {
  Files f;
  orvex_windows::testing::RegistryHost r;

  void set_active_folders(const std::vector<fs::path>& folders) {
    auto saved = r.settings->update([&](orvex_settings::settings::Settings& s) {
      orvex_desktop_model::Workspace ws;
      ws.id = "ws";
      ws.name = "ws";
      for (std::size_t i = 0; i < folders.size(); ++i) {
        orvex_desktop_model::WorkspaceSource source;
        source.path = folders[i].string();
        source.primary = i == 0;
        ws.sources.push_back(std::move(source));
      }
      orvex_desktop_model::Workspace other;
      other.id = "other";
      other.name = "other";
      orvex_desktop_model::WorkspaceSource source;
      source.path = f.outside.string();
      other.sources.push_back(std::move(source));
      s.workspaces = {other, ws};
      s.active_workspace = "ws";
    });
    ASSERT_TRUE(saved);
  }
};

TEST(UploadRoots, TheActiveWorkspacesFoldersThenTheScratchFolder) {
  Roots t;
  const fs::path scratch = t.f.base / "tmp" / "orvex-browser";
  fs::create_directories(t.f.base / "second");
  // A folder recorded through a link is answered canonical; a missing one is left out.
  fs::create_directory_symlink(t.f.base / "second", t.f.base / "second-link");
  t.set_active_folders({t.f.proj, t.f.base / "second-link", t.f.base / "missing"});

  EXPECT_EQ(upload_roots(*t.r.host), (std::vector<fs::path>{t.f.proj, t.f.base / "second"}));
  ASSERT_TRUE(write_scratch("a.png", "x"));
  EXPECT_EQ(upload_roots(*t.r.host), (std::vector<fs::path>{t.f.proj, t.f.base / "second", scratch}));
}

TEST(UploadRoots, TheHomeFolderIsNeverARootByFallingBackToIt) {
  Roots t;
  const fs::path scratch = t.f.base / "tmp" / "orvex-browser";
  EXPECT_EQ(upload_roots(*t.r.host), std::vector<fs::path>{});
  ASSERT_TRUE(write_scratch("a.png", "x"));
  EXPECT_EQ(upload_roots(*t.r.host), std::vector<fs::path>{scratch});
  // A file of the home folder is refused.
  orvex_testing::write_file(t.r.home.path() / "diary.txt", "dear");
  const Result<std::vector<Upload>> home_file =
      read_uploads(Strings{(t.r.home.path() / "diary.txt").string()}, upload_roots(*t.r.host));
  ASSERT_FALSE(home_file);
  EXPECT_EQ(home_file.error().code, "upload_refused");
}

TEST(UploadRoots, AScratchFolderOpenToOthersIsNoRoot) {
  Roots t;
  const fs::path scratch = t.f.base / "tmp" / "orvex-browser";
  fs::create_directory(scratch);
  ::chmod(scratch.c_str(), 0777);
  EXPECT_EQ(upload_roots(*t.r.host), std::vector<fs::path>{});
}

TEST(MimeOf, ByTheLastExtensionInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"REPORT.PDF", "application/pdf"},
      {"a.txt", "text/plain"},
      {"README.md", "text/plain"},
      {"a.htm", "text/html"},
      {"a.Html", "text/html"},
      {"a.csv", "text/csv"},
      {"a.json", "application/json"},
      {"a.zip", "application/zip"},
      {"archive.tar.gz", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"notes.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {".png", "image/png"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_of(name), type) << name;
}

}  // namespace
}  // namespace orvex_browser::browser_parity::files_adapter
