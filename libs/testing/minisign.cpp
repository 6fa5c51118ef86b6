#include "libs/testing/minisign.h"

#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"

namespace orvex_testing {
namespace {

void run_minisign(std::vector<std::string> args) {
  orvex_process::Spawn spawn{.program = "minisign", .search_path = true, .args = std::move(args)};
  auto run = orvex_process::run_collecting(std::move(spawn), std::chrono::seconds(60));
  if (!run) {
    throw std::runtime_error("minisign could not start (scripts/install-deps installs it): " + run.error().message());
  }
  if (!run->status) throw std::runtime_error("minisign did not finish");
  if (!WIFEXITED(*run->status) || WEXITSTATUS(*run->status) != 0) {
    throw std::runtime_error("minisign failed: " + orvex_process::status_text(*run->status) + "\n" + run->out +
                             run->err);
  }
}

}  // namespace

std::string MinisignKey::id() const {
  const std::string first = public_key.substr(0, public_key.find('\n'));
  return first.substr(first.rfind(' ') + 1);
}

MinisignKey Minisign::key(const std::string& name) {
  const std::filesystem::path pub = folder_ / (name + ".pub");
  const std::filesystem::path sec = folder_ / (name + ".key");
  run_minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()});
  return MinisignKey{read_file(pub), sec};
}

std::string Minisign::sign(const MinisignKey& key, std::string_view document, bool legacy,
                           const std::string& trusted_comment) {
  const std::filesystem::path doc = folder_ / ("signed-" + std::to_string(++documents_));
  write_file(doc, document);
  const std::string out = doc.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", key.secret.string(), "-m", doc.string(), "-x", out};
  if (legacy) args.push_back("-l");
  if (!trusted_comment.empty()) args.insert(args.end(), {"-t", trusted_comment});
  run_minisign(std::move(args));
  return read_file(out);
}

}  // namespace orvex_testing
