#pragma once
// A certificate authority made at test time with the openssl command, and a
// server certificate it signed for 127.0.0.1 and localhost: what an operator
// who runs a CA of their own gives the launcher (TrustedCAFile) and nginx.
// Nothing of it is kept after the object goes: no key is ever committed.
// Construction and destruction belong to one thread; the paths may be read
// from any.
#include <filesystem>

#include "tests/Support/TempDir.h"

namespace TestSupport {

class TestCa {
 public:
  // Throws std::runtime_error (with openssl's output) when a step fails.
  TestCa();

  // The CA's certificate (PEM): the file a client is told to trust.
  const std::filesystem::path& CaFile() const { return caCert_; }
  // The server's certificate and key (PEM), for nginx's ssl_certificate and
  // ssl_certificate_key.
  const std::filesystem::path& ServerCertificate() const { return serverCert_; }
  const std::filesystem::path& ServerKey() const { return serverKey_; }

 private:
  TempDir dir_;
  std::filesystem::path caCert_, caKey_, serverCert_, serverKey_;
};

// One CA for the whole test process, made when first asked for: servers of
// different tests may then be trusted through one file.
const TestCa& SharedTestCa();

}  // namespace TestSupport
