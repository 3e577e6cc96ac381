/*
 * Creates a self-signed CA with a P-256 key and writes its certificate as PEM to ca_file_ under
 * dir_. issue() signs fresh server certificates with that CA key and returns the certificate and
 * its own key as PEM strings. The raw OpenSSL key and certificate live in Impl and are freed in
 * its destructor. ScopedEnv sets an environment variable for its lifetime and then restores the
 * previous value, or unsets it when there was none.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace norvane::test {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) fail("key generation");
    return key;
}

// The context names the issuer so extensions derived from it can be built; for the CA the
// certificate is its own issuer. X509_add_ext stores a copy appended at the end (-1), so the
// extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& common_name, long serial) {
    X509* cert = X509_new();
    // 2 is the zero-based encoding of X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // The certificate is valid from one hour before creation to 24 hours after.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    return cert;
}

template <typename Write>
std::string pem(Write write) {
    // The callback writes into a memory BIO, and its bytes are copied into the string before the
    // BIO is freed.
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

}  // namespace

struct TestCa::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Impl() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
    impl_->key = new_key();
    impl_->cert = new_cert(impl_->key, "Norvane Test CA", 1);
    // Issuer equals subject, making the certificate self-signed; it is signed with its own key
    // below.
    X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
    add_ext(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
    if (!X509_sign(impl_->cert, impl_->key, EVP_sha256())) fail("sign CA");
    ca_file_ = dir_ / "ca.pem";
    std::ofstream(ca_file_) << pem([&](BIO* b) { PEM_write_bio_X509(b, impl_->cert); });
}

TestCa::~TestCa() = default;

ServerCertificate TestCa::issue(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses) const {
    // The counter is shared by every TestCa, so the first issued certificate gets serial 101 and
    // the next 102, whichever CA issues them.
    static long serial = 100;
    EVP_PKEY* key = new_key();
    // The common name is the first DNS name, or "server" when none is given.
    X509* cert = new_cert(key, dns_names.empty() ? "server" : dns_names.front(), ++serial);
    X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
    std::string san;
    // For example, dns_names {"localhost"} and one IP give "DNS:localhost,IP:" followed by the
    // address; with no names and no IPs the extension is left out.
    for (const auto& n : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + n;
    for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!san.empty()) add_ext(cert, impl_->cert, NID_subject_alt_name, san);
    add_ext(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
    if (!X509_sign(cert, impl_->key, EVP_sha256())) fail("sign server certificate");
    // The private key is written without encryption.
    ServerCertificate out{pem([&](BIO* b) { PEM_write_bio_X509(b, cert); }), pem([&](BIO* b) {
                              PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
                          })};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is kept only when the variable exists, so an unset variable and an empty one
    // are told apart on restore.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace norvane::test
