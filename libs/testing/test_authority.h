// A certificate authority made for one test, and a server certificate it signed for the loopback
// addresses 127.0.0.1 and 127.0.0.2, as PEM files for an HTTPS peer such as `Nginx` with
// `Options::tls`. Nothing trusts the authority unless the test says so.
//
//   const orvex_testing::TestAuthority pki = orvex_testing::TestAuthority::make(dir.path());
//   options.tls = orvex_testing::Nginx::Options::Tls{.certificate = pki.chain, .key = pki.key};
//
// In orvex_testing_ws, with the pieces it is made of (test_pki.h).
#pragma once

#include <filesystem>

namespace orvex_testing {

struct TestAuthority {
  std::filesystem::path authority;    // the authority's certificate (PEM)
  std::filesystem::path certificate;  // the server's certificate (PEM)
  std::filesystem::path chain;        // the server's certificate, then the authority's
  std::filesystem::path key;          // the server's private key

  // Makes the files in `dir`; throws std::runtime_error when they cannot be made.
  static TestAuthority make(const std::filesystem::path& dir);
};

}  // namespace orvex_testing
