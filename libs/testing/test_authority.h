// A certificate authority made for one test with the openssl program, and a server certificate it
// signed for the loopback addresses 127.0.0.1 and 127.0.0.2, for an HTTPS peer such as `Nginx`
// with `Options::tls`. Nothing trusts the authority unless the test says so.
//
//   const orvex_testing::TestAuthority pki = orvex_testing::TestAuthority::make(dir.path());
//   options.tls = orvex_testing::Nginx::Options::Tls{.certificate = pki.chain, .key = pki.key};
//
// Header only.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "libs/testing/programs.h"

namespace orvex_testing {

struct TestAuthority {
  std::filesystem::path authority;    // the authority's certificate (PEM)
  std::filesystem::path certificate;  // the server's certificate (PEM)
  std::filesystem::path chain;        // the server's certificate, then the authority's
  std::filesystem::path key;          // the server's private key

  // Makes the files in `dir`; throws std::runtime_error when openssl fails.
  static TestAuthority make(const std::filesystem::path& dir) {
    const std::string d = shell_quoted(dir.string());
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,IP:127.0.0.2\n"
                                         "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string steps[] = {
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Orvex test authority'"
                    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                    " -keyout ca.key -out ca.pem",
        "cd " + d + " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr",
        "cd " + d + " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                    " -extfile server.ext -out server.pem",
        "cd " + d + " && cat server.pem ca.pem > chain.pem",
    };
    for (const std::string& step : steps) {
      if (!run_capture(step + " 2>&1")) throw std::runtime_error("test authority: could not run: " + step);
    }
    return TestAuthority{.authority = dir / "ca.pem",
                         .certificate = dir / "server.pem",
                         .chain = dir / "chain.pem",
                         .key = dir / "server.key"};
  }
};

}  // namespace orvex_testing
