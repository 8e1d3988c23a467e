// Certificates for a local HTTPS back end: a CA made at run time and a server
// certificate for localhost signed by it. The reference back end makes them on
// its first run; the tests make them for their loopback servers. A client trusts
// the server by taking ca_cert as its CA file, with every check left on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace pd::devserver::doors {

struct TlsFiles {
  std::filesystem::path ca_cert;      // PEM; what a client trusts
  std::filesystem::path server_cert;  // PEM; the server's certificate
  std::filesystem::path server_key;   // PEM; the server's private key (mode 0600)
};

struct TlsCertOptions {
  // Names the server certificate is valid for (subject alternative names).
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1"};
  int valid_days = 825;
  std::string ca_name = "prizedraw local CA";
};

// Writes "ca.pem", "server.pem" and "server.key" into `folder` (created when
// missing; existing files are replaced): an EC P-256 CA and a server
// certificate signed by it. The CA's private key is not kept. Each file is
// replaced whole (written beside it, then renamed), so a reader never finds one
// half written.
Result<TlsFiles> MakeCaAndServerCert(const std::filesystem::path& folder,
                                     const TlsCertOptions& options = {});

// Whether the certificate in `cert_file` (PEM) names the IPv4 address `ip` among
// its subject alternative names; false for a file that cannot be read.
bool CertNamesAddress(const std::filesystem::path& cert_file, const std::string& ip);

// Writes "self.pem" and "self.key" into `folder`: a self-signed certificate for
// the same names, trusted by nobody (tests of certificate refusal). ca_cert is
// the certificate itself.
Result<TlsFiles> MakeSelfSignedCert(const std::filesystem::path& folder,
                                    const TlsCertOptions& options = {});

}  // namespace pd::devserver::doors
