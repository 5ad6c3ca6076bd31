/*
 * Runs openssl three times in a temporary folder: for a self-signed CA, for a server key with its
 * signing request, and for the certificate. The last step reads what the first two wrote, so it
 * must come last.
 */
#include "tests/Support/TestCa.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"

namespace TestSupport {

namespace {

// Needs the subcommand as first argument: with the program name put in front it becomes args[1],
// which the error names.
void Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  const RunResult made = RunChild({.args = args});
  if (made.exitCode != 0) throw std::runtime_error("openssl " + args[1] + " failed: " + made.err);
}

}  // namespace

TestCa::TestCa()
    : dir_("vantor-ca"),
      caCert_(dir_ / "ca.pem"),
      caKey_(dir_ / "ca.key"),
      serverCert_(dir_ / "server.pem"),
      serverKey_(dir_ / "server.key") {
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509", "-days", "2", "-subj", "/CN=Vantor test CA", "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                                 "-keyout", caKey_.string(), "-out", caCert_.string()};
  // Index 2 falls right after "req -x509", so no option is split from its value.
  ca.insert(ca.begin() + 2, ecKey.begin(), ecKey.end());
  Openssl(ca);
  const std::filesystem::path request = dir_ / "server.csr";
  std::vector<std::string> csr = {"req", "-new", "-subj", "/CN=127.0.0.1", "-keyout", serverKey_.string(),
                                  "-out", request.string()};
  csr.insert(csr.begin() + 2, ecKey.begin(), ecKey.end());
  Openssl(csr);
  const std::filesystem::path extensions = dir_.Write(
      "server.ext",
      "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Signing drops a request's extensions by default, so the address and name clients check come
  // from the extension file.
  Openssl({"x509", "-req", "-in", request.string(), "-CA", caCert_.string(), "-CAkey", caKey_.string(),
           "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out", serverCert_.string()});
}

const TestCa& SharedTestCa() {
  // If construction throws, the next call tries again.
  static const TestCa ca;
  return ca;
}

}  // namespace TestSupport
