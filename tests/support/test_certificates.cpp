#include "support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace testing_support {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is given so that extensions such as the authority key identifier can read the
  // signer; for the self-signed CA the signer is the certificate itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The certificate is valid from an hour ago to seven days ahead, so a clock running slightly
  // behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

template <class Write>
bool WritePem(const std::filesystem::path& path, Write write) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = write(f);
  // fclose is checked too, because buffered PEM output may first fail when it is flushed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

std::optional<TestCertificates> MakeTestCertificates(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error is ignored; a folder that could not be made shows up as a failed fopen in WritePem.
  std::filesystem::create_directories(folder, ec);
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return std::nullopt;
  Cert ca = MakeCert(ca_key.get(), "QUORVEL Test CA", nullptr, ca_key.get(), 1, true);
  if (!ca) return std::nullopt;
  Cert server = MakeCert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
  if (!server) return std::nullopt;

  TestCertificates out{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  const bool ok = WritePem(out.ca_file, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()) == 1; }) &&
                  WritePem(out.cert_file, [&](std::FILE* f) { return PEM_write_X509(f, server.get()) == 1; }) &&
                  WritePem(out.key_file, [&](std::FILE* f) {
                    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
                  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace testing_support
