/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them to a folder as PEM. One
 * entry point makes a CA and a server certificate signed by it, the other a single certificate
 * signed by its own key; both go through MakeCert, which tells the cases apart by `issuer` and
 * `is_ca`. Files are written only once all the keys and certificates exist. The helpers write to
 * `error` without a null check, so the entry points give them a local string when the caller
 * passes none. The CA's key stays in memory and is freed on return.
 */
#include "devserver/tls_certs.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

#include "platform/file_util.h"

namespace pd {

namespace {

// One overload per OpenSSL type, so that Owned calls the matching free function; a new type used
// with Owned needs its own overload here.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

std::string OpenSslError(const char* what) {
  // Takes the oldest queued error, usually the root cause; the rest of the queue is then cleared
  // so that a later failure does not report it. With nothing queued the result is just `what`.
  unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + (code ? std::string(": ") + buf : std::string());
}

// `value` is in the syntax of OpenSSL's configuration files, but no configuration is attached, so
// it cannot refer to a section of one. X509_add_ext stores a copy, which is why `ext` still frees
// its own.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `subject_key`, issued by `issuer` (nullptr: self-signed)
// and signed with `issuer_key`.
Owned<X509> MakeCert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer,
                     EVP_PKEY* issuer_key, bool is_ca, const TlsCertOptions& options,
                     std::string* error) {
  Owned<X509> cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);  // v3
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  // The bytes are read big-endian, so this is the top bit of the number: a first byte of 0x9C
  // becomes 0x1C.
  serial_bytes[0] &= 0x7f;  // a positive serial
  Owned<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    *error = OpenSslError("serial");
    return nullptr;
  }
  // An hour of slack for a clock that is a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * options.valid_days);
  X509_set_pubkey(cert.get(), subject_key);
  // This pointer belongs to the certificate: the entry is added in place and nothing is freed
  // here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Copies the name, so a self-signed certificate must have its subject filled in before this
  // line.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* issuer_cert = issuer ? issuer : cert.get();

  // "hash" derives the identifier from the certificate's public key, so the key has to be set by
  // now.
  bool ok = AddExtension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  // Copied from the issuer's subject key identifier, which the issuer must already carry: "always"
  // makes a missing one an error.
  if (issuer)
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Names "a" and "b" give "DNS:a,DNS:b"; the comma goes in only before the second and later
    // entries.
    std::string san;
    auto add_name = [&san](std::string_view kind, const std::string& value) {
      if (!san.empty()) san.push_back(',');
      san.append(kind);
      san.append(value);
    };
    for (const auto& d : options.dns_names) add_name("DNS:", d);
    for (const auto& ip : options.ip_addresses) add_name("IP:", ip);
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_key_usage, "critical,digitalSignature");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth");
    // With neither names nor addresses the extension is left out instead of being added empty.
    if (!san.empty()) ok = ok && AddExtension(cert.get(), issuer_cert, NID_subject_alt_name, san);
  }
  if (!ok) {
    *error = OpenSslError("certificate extensions");
    return nullptr;
  }
  // The signature covers every field set above, so this has to stay the last change to the
  // certificate. X509_sign returns the signature's length, not 1, hence the comparison with 0.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    *error = OpenSslError("signing");
    return nullptr;
  }
  return cert;
}

// Encodes into memory first, so a failed encoding never touches the file. `write` must return 1
// for success, as the PEM_write_bio functions do.
bool WritePem(const std::filesystem::path& file, unsigned mode, std::string* error,
              const std::function<int(BIO*)>& write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) {
    *error = OpenSslError("PEM encoding");
    return false;
  }
  // Points into the BIO's own buffer, so it is valid only while `bio` lives.
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  AtomicWriteOptions options;
  options.mode = mode;
  return WriteFileAtomically(file, std::string_view(data, static_cast<size_t>(len)), options,
                             error);
}

bool WriteCert(const std::filesystem::path& file, X509* cert, std::string* error) {
  return WritePem(file, 0644, error, [cert](BIO* b) { return PEM_write_bio_X509(b, cert); });
}

bool WriteKey(const std::filesystem::path& file, EVP_PKEY* key, std::string* error) {
  // No cipher or passphrase is given, so the key is stored unencrypted and the file mode is what
  // restricts reading it.
  return WritePem(file, 0600, error, [key](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

Owned<EVP_PKEY> NewKey(std::string* error) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) *error = OpenSslError("key generation");
  return key;
}

}  // namespace

std::optional<TlsFiles> MakeCaAndServerCert(const std::filesystem::path& folder,
                                            const TlsCertOptions& options, std::string* error) {
  std::string local_error;
  std::string* err = error ? error : &local_error;
  if (!EnsureFolder(folder, err)) return std::nullopt;
  auto ca_key = NewKey(err);
  // Skipped when the first key failed, which keeps that failure's message in `err`.
  auto server_key = ca_key ? NewKey(err) : nullptr;
  if (!ca_key || !server_key) return std::nullopt;
  // Has to be complete before the server's certificate is made, which takes its issuer name and
  // authority key identifier from it.
  auto ca = MakeCert(ca_key.get(), options.ca_name, nullptr, ca_key.get(), true, options, err);
  if (!ca) return std::nullopt;
  auto server =
      MakeCert(server_key.get(), options.dns_names.empty() ? "localhost" : options.dns_names[0],
               ca.get(), ca_key.get(), false, options, err);
  if (!server) return std::nullopt;
  TlsFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  // Stops at the first failure; files already written stay in the folder.
  if (!WriteCert(files.ca_cert, ca.get(), err) ||
      !WriteCert(files.server_cert, server.get(), err) ||
      !WriteKey(files.server_key, server_key.get(), err)) {
    return std::nullopt;
  }
  return files;
}

std::optional<TlsFiles> MakeSelfSignedCert(const std::filesystem::path& folder,
                                           const TlsCertOptions& options, std::string* error) {
  std::string local_error;
  std::string* err = error ? error : &local_error;
  if (!EnsureFolder(folder, err)) return std::nullopt;
  auto key = NewKey(err);
  if (!key) return std::nullopt;
  // A leaf certificate signed by its own key: not a CA, so nothing chains to it.
  auto cert = MakeCert(key.get(), options.dns_names.empty() ? "localhost" : options.dns_names[0],
                       nullptr, key.get(), false, options, err);
  if (!cert) return std::nullopt;
  // The certificate is its own trust anchor, so both certificate paths name the same file and one
  // write serves them.
  TlsFiles files{folder / "self.pem", folder / "self.pem", folder / "self.key"};
  if (!WriteCert(files.server_cert, cert.get(), err) ||
      !WriteKey(files.server_key, key.get(), err)) {
    return std::nullopt;
  }
  return files;
}

}  // namespace pd
