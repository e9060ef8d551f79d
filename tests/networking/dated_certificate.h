// Certificates with a chosen validity period, for tests of what a client does
// with a peer certificate that has expired or is not valid yet. Made with the
// OpenSSL library at run time: the openssl command of the build machines
// (OpenSSL 3.0) cannot date a certificate in the past, and a committed one
// would change its meaning on the day it expires.
//
//   makeDatedCertificate(dir + "/old", dir + "/ca", {-30 * kDay, -kDay}, false);
//
// writes dir/old.crt and dir/old.key: a new P-256 key and a certificate for
// IP 127.0.0.1 signed with dir/ca.crt and dir/ca.key, valid from 30 days ago
// until yesterday.
#ifndef OXLEN_TESTS_NETWORKING_DATED_CERTIFICATE_H
#define OXLEN_TESTS_NETWORKING_DATED_CERTIFICATE_H

#include <cstdio>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace oxlen {
namespace testing_util {

constexpr long kDay = 24L * 60 * 60;

// Seconds from now, either side.
struct Validity {
    long notBefore;
    long notAfter;
};

namespace dated {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using File = std::unique_ptr<FILE, FileCloser>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

} // namespace dated

// Writes `path`.crt and `path`.key. `issuer` is the path, without the
// endings, of the .crt and .key that sign it; empty: the certificate signs
// itself. A CA certificate (keyCertSign) when `ca`, else one for IP 127.0.0.1.
// False on any failure.
inline bool makeDatedCertificate(const std::string& path, const std::string& issuer,
                                 Validity validity, bool ca) {
    using namespace dated;
    static long serial = 1000;
    Key key(EVP_EC_gen("P-256"));
    Certificate cert(X509_new());
    if (!key || !cert) return false;
    Certificate issuerCert;
    Key issuerKey;
    if (!issuer.empty()) {
        File c(std::fopen((issuer + ".crt").c_str(), "r"));
        File k(std::fopen((issuer + ".key").c_str(), "r"));
        if (!c || !k) return false;
        issuerCert.reset(PEM_read_X509(c.get(), nullptr, nullptr, nullptr));
        issuerKey.reset(PEM_read_PrivateKey(k.get(), nullptr, nullptr, nullptr));
        if (!issuerCert || !issuerKey) return false;
    }
    X509* signer = issuerCert ? issuerCert.get() : cert.get();
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::string cn = ca ? "Dated-CA-" + path.substr(path.rfind('/') + 1) : "127.0.0.1";
    bool ok = X509_set_version(cert.get(), 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.notBefore) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.notAfter) != nullptr &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                         0) == 1 &&
              X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1 &&
              X509_set_pubkey(cert.get(), key.get()) == 1;
    if (ca) {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1") &&
             addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    }
    EVP_PKEY* signingKey = issuerKey ? issuerKey.get() : key.get();
    if (!ok || X509_sign(cert.get(), signingKey, EVP_sha256()) == 0) return false;
    File c(std::fopen((path + ".crt").c_str(), "w"));
    File k(std::fopen((path + ".key").c_str(), "w"));
    return c && k && PEM_write_X509(c.get(), cert.get()) == 1 &&
           PEM_write_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

} // namespace testing_util
} // namespace oxlen

#endif // OXLEN_TESTS_NETWORKING_DATED_CERTIFICATE_H
