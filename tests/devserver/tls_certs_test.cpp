// Run-time certificates: the server certificate chains to the CA made with it,
// names localhost and 127.0.0.1, and its key is the user's alone; the
// self-signed one chains to nothing.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "devserver/app/startup.h"
#include "devserver/doors/tls_certs.h"
#include "support/harness.h"

namespace pd::devserver {

using namespace pd::devserver::doors;
namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

X509* ReadCert(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  if (!f) return nullptr;
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return c;
}

// True when `leaf` verifies against `ca` as a TLS server certificate for `host`.
bool Verifies(const std::filesystem::path& ca, const std::filesystem::path& leaf,
              const std::string& host) {
  X509* ca_cert = ReadCert(ca);
  X509* cert = ReadCert(leaf);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = false;
  if (ca_cert && cert && store && ctx && X509_STORE_add_cert(store, ca_cert) == 1 &&
      X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    ok = X509_verify_cert(ctx) == 1;
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  X509_free(ca_cert);
  return ok;
}

TEST(TlsCerts, ServerCertificateChainsToItsCaForTheLoopbackNames) {
  auto dir = pd::testing::MakeTempDir("pd-tls");
  auto files = MakeCaAndServerCert(dir / "tls");
  ASSERT_TRUE(files) << files.error().message;
  auto self = MakeSelfSignedCert(dir / "self");
  ASSERT_TRUE(self) << self.error().message;
  struct Case {
    const char* name;
    std::filesystem::path ca, leaf;
    std::string host;
    bool ok;
  };
  const Case cases[] = {
      {"localhost", files->ca_cert, files->server_cert, "localhost", true},
      {"127.0.0.1", files->ca_cert, files->server_cert, "127.0.0.1", true},
      {"another name", files->ca_cert, files->server_cert, "example.com", false},
      {"another address", files->ca_cert, files->server_cert, "127.0.0.2", false},
      {"self-signed under the CA", files->ca_cert, self->server_cert, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verifies(c.ca, c.leaf, c.host), c.ok);
  }
  struct stat st {};
  ASSERT_EQ(::stat(files->server_key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

// One certificate per address: a data folder whose certificate names another
// address gets one for its own at the next start; one that names it is kept.
TEST(TlsCerts, TheBackEndsCertificateIsMadeForTheAddressItServes) {
  auto dir = pd::testing::MakeTempDir("pd-tls-address");
  auto first = app::EnsureCertificates(dir / "tls", "127.0.0.1");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(CertNamesAddress(first->server_cert, "127.0.0.1"));
  EXPECT_FALSE(CertNamesAddress(first->server_cert, "127.0.0.2"));
  const std::string made_first = ReadFile(first->server_cert);
  auto again = app::EnsureCertificates(dir / "tls", "127.0.0.1");
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadFile(again->server_cert), made_first);  // kept
  auto moved = app::EnsureCertificates(dir / "tls", "127.0.0.2");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_TRUE(CertNamesAddress(moved->server_cert, "127.0.0.2"));
  EXPECT_TRUE(Verifies(moved->ca_cert, moved->server_cert, "127.0.0.2"));
  EXPECT_FALSE(CertNamesAddress(dir / "nothing.pem", "127.0.0.2"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::devserver
