/*
 * Makes EC keys and X.509 certificates with OpenSSL and puts them on disk as PEM files. Both
 * public makers follow the same path: make the folder, generate keys, build and sign certificates
 * with MakeCert, then write through WritePem into ReplaceFile, which swaps each file in by a
 * rename. Nothing is written before the keys and certificates exist, so a failure in OpenSSL up to
 * then leaves earlier files as they were. CertNamesAddress goes the other way and reads a
 * certificate back to look for an address in it.
 */
#include "devserver/doors/tls_certs.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

namespace pd::devserver::doors {

namespace {

// One deleter for the OpenSSL types used here; overload resolution picks the matching free
// function. Another type held in Owned needs its own overload.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

// Reports the oldest error in the thread's OpenSSL queue and empties the rest, so that a later
// failure is not explained by a stale entry. With an empty queue the message is just `what`.
std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + (code ? std::string(": ") + buf : std::string());
}

// Builds an extension from OpenSSL's configuration syntax, for example "critical,CA:TRUE", and
// appends it. The context names issuer and subject because "hash" and "keyid" are worked out from
// those certificates; no configuration database stands behind it. X509_add_ext stores a copy, so
// `ext` is still freed here.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `subject_key`, issued by `issuer` (nullptr: self-signed)
// and signed with `issuer_key`.
Result<Owned<X509>> MakeCert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer,
                             EVP_PKEY* issuer_key, bool is_ca, const TlsCertOptions& options) {
  Owned<X509> cert(X509_new());
  if (!cert) return Fail(OpenSslError("new certificate"));
  X509_set_version(cert.get(), 2);  // v3
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  serial_bytes[0] &= 0x7f;  // a positive serial
  Owned<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return Fail(OpenSslError("serial"));
  }
  // An hour of slack for a clock that is a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Counted from now in seconds: the default 825 days are 71,280,000. The CA and the server
  // certificate get the same span.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * options.valid_days);
  // Must come before the extensions, since the "hash" key identifier is computed from this public
  // key. The certificate takes its own reference, and the caller still owns the key.
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate has its own subject as issuer, so the subject name must be filled in
  // by now.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* issuer_cert = issuer ? issuer : cert.get();

  bool ok = AddExtension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  // Copies the key identifier out of the issuer's certificate. "always" makes this fail when the
  // issuer has none, which is why the line above adds one to CAs too.
  if (issuer)
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    // Each step is guarded by ok, so the first failure skips the remaining extensions and its
    // error is the one reported below.
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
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
    if (!san.empty()) ok = ok && AddExtension(cert.get(), issuer_cert, NID_subject_alt_name, san);
  }
  if (!ok) return Fail(OpenSslError("certificate extensions"));
  // The signature covers everything set above, so a change to the certificate after this point
  // would invalidate it.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return Fail(OpenSslError("signing"));
  return cert;
}

std::string Errno(std::string_view what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

// Writes `data` beside `file` with `mode`, flushes it and renames it over `file`.
Result<void> ReplaceFile(const std::filesystem::path& file, std::string_view data, unsigned mode) {
  // The temporary name lies in the same folder, hence on the same file system, where rename
  // replaces the target in one step. The process number keeps two processes from writing into the
  // same temporary file.
  std::filesystem::path tmp = file;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(Errno("cannot create", tmp));
  // The umask may have narrowed the mode; make it exactly what was asked.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  // write may take fewer bytes than offered, so the view shrinks by what was taken until it is
  // empty. A call interrupted by a signal is tried again.
  while (ok && !data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) data.remove_prefix(static_cast<size_t>(n));
  }
  // Flushed before the rename; otherwise a crash could leave the new name pointing at contents
  // that had not reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // The message is built before close, which may overwrite errno.
  std::string why = ok ? std::string() : Errno("cannot write", tmp);
  if (::close(fd) != 0 && ok) why = Errno("cannot close", tmp);
  if (why.empty() && ::rename(tmp.c_str(), file.c_str()) != 0)
    why = Errno("cannot rename over", file);
  if (!why.empty()) {
    ::unlink(tmp.c_str());
    return Fail(why);
  }
  return Ok();
}

Result<void> WritePem(const std::filesystem::path& file, unsigned mode,
                      const std::function<int(BIO*)>& write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return Fail(OpenSslError("PEM encoding"));
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the bytes must be on disk before `bio` goes out of
  // scope.
  return ReplaceFile(file, std::string_view(data, static_cast<size_t>(len)), mode);
}

Result<void> WriteCert(const std::filesystem::path& file, X509* cert) {
  return WritePem(file, 0644, [cert](BIO* b) { return PEM_write_bio_X509(b, cert); });
}

Result<void> WriteKey(const std::filesystem::path& file, EVP_PKEY* key) {
  // No cipher and no passphrase are given, so the key is stored unencrypted and the 0600 mode is
  // what keeps other users from reading it.
  return WritePem(file, 0600, [key](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

Result<Owned<EVP_PKEY>> NewKey() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpenSslError("key generation"));
  return key;
}

Result<void> EnsureFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder made here holds a private key: it is the user's alone.
  if (std::filesystem::create_directories(folder, ec)) {
    // create_directories returns true only when it made the folder; one that was already there
    // keeps its permissions.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  if (ec) return Fail("cannot create folder " + folder.string() + ": " + ec.message());
  return Ok();
}

}  // namespace

Result<TlsFiles> MakeCaAndServerCert(const std::filesystem::path& folder,
                                     const TlsCertOptions& options) {
  PD_TRY(EnsureFolder(folder));
  // The CA's key lives in this variable alone and is freed on return. A later run therefore makes
  // a new CA, and clients must take the new ca.pem.
  PD_TRY_ASSIGN(auto ca_key, NewKey());
  PD_TRY_ASSIGN(auto server_key, NewKey());
  PD_TRY_ASSIGN(auto ca,
                MakeCert(ca_key.get(), options.ca_name, nullptr, ca_key.get(), true, options));
  PD_TRY_ASSIGN(
      auto server,
      MakeCert(server_key.get(), options.dns_names.empty() ? "localhost" : options.dns_names[0],
               ca.get(), ca_key.get(), false, options));
  TlsFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  PD_TRY(WriteCert(files.ca_cert, ca.get()));
  PD_TRY(WriteCert(files.server_cert, server.get()));
  PD_TRY(WriteKey(files.server_key, server_key.get()));
  return files;
}

bool CertNamesAddress(const std::filesystem::path& cert_file, const std::string& ip) {
  Owned<BIO> in(BIO_new_file(cert_file.c_str(), "r"));
  if (!in) {
    ERR_clear_error();
    return false;
  }
  Owned<X509> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    ERR_clear_error();
    return false;
  }
  // The address as the four bytes a certificate holds.
  unsigned char want[4];
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) !=
      4)
    return false;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return false;
    want[i] = static_cast<unsigned char>(parts[i]);
  }
  // Decodes the extension into a new list that the caller must free. It is null when the
  // certificate has no such extension.
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type != GEN_IPADD) continue;
    const ASN1_OCTET_STRING* a = n->d.iPAddress;
    // An IPv6 entry holds 16 bytes; the length test passes over it before memcmp looks at the
    // data.
    found = a->length == 4 && std::memcmp(a->data, want, 4) == 0;
  }
  GENERAL_NAMES_free(names);
  return found;
}

Result<TlsFiles> MakeSelfSignedCert(const std::filesystem::path& folder,
                                    const TlsCertOptions& options) {
  PD_TRY(EnsureFolder(folder));
  PD_TRY_ASSIGN(auto key, NewKey());
  // A leaf certificate signed by its own key: not a CA, so nothing chains to it.
  PD_TRY_ASSIGN(auto cert,
                MakeCert(key.get(), options.dns_names.empty() ? "localhost" : options.dns_names[0],
                         nullptr, key.get(), false, options));
  // The certificate is its own issuer, so one file fills both certificate fields.
  TlsFiles files{folder / "self.pem", folder / "self.pem", folder / "self.key"};
  PD_TRY(WriteCert(files.server_cert, cert.get()));
  PD_TRY(WriteKey(files.server_key, key.get()));
  return files;
}

}  // namespace pd::devserver::doors
