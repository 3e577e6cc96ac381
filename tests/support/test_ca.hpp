#pragma once
// A throw-away certificate authority for TLS tests: a CA certificate (written to a PEM file
// that the client trusts through SSL_CERT_FILE) and server certificates it signs for chosen
// names. Keys are P-256, certificates valid from an hour ago for a day.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace norvane::test {

struct ServerCertificate {
    std::string cert_pem;  // the leaf only
    std::string key_pem;
};

class TestCa {
public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // PEM file holding the CA certificate.
    const std::filesystem::path& ca_file() const { return ca_file_; }
    // A server certificate for these DNS names and IP addresses.
    ServerCertificate issue(const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ip_addresses) const;

    struct Impl;

private:
    TempDir dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<Impl> impl_;
};

// Sets an environment variable for the lifetime of the object, restoring the old value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace norvane::test
