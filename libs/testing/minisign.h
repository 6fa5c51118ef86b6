// Minisign keys and signatures made by Debian's real `minisign` program (a test dependency that
// scripts/install-deps installs), in a folder of the caller's: for the tests of the tools
// registry's signature check and of everything that believes a signed registry.
//
//   orvex_testing::Minisign signer(dir.path());
//   orvex_testing::MinisignKey key = signer.key("release");
//   std::string signature = signer.sign(key, document);          // "ED": the prehashed form
//
// Every failure of the program throws std::runtime_error with its output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvex_testing {

struct MinisignKey {
  std::string public_key;  // the whole text of the public key file
  std::filesystem::path secret;
  // The key id as the key file's comment names it ("minisign public key 6D1FD89F...").
  std::string id() const;
};

class Minisign {
 public:
  explicit Minisign(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // A new key pair without a password, its files named after `name`.
  MinisignKey key(const std::string& name);
  // The signature file's text for the document: "ED" (over its BLAKE2b-512) unless `legacy`
  // ("Ed", over the bytes); the trusted comment minisign makes unless one is given.
  std::string sign(const MinisignKey& key, std::string_view document, bool legacy = false,
                   const std::string& trusted_comment = "");

 private:
  std::filesystem::path folder_;
  int documents_ = 0;
};

}  // namespace orvex_testing
