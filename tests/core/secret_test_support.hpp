#pragma once
// Test helpers of the secret store: a credential store in memory whose answers can be forced
// per operation, and a fixture with a store over it whose fallback files go to a temp folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/secret_store.hpp"
#include "support/temp_dir.hpp"

namespace norvane::test {

class FakeSecretBackend final : public core::SecretBackend {
public:
    std::map<std::string, std::string> items;  // account -> secret
    std::optional<core::SecretErrorKind> lookup_error, store_error, remove_error;

    core::SecretResult<std::string> lookup(std::string_view, std::string_view account) override {
        if (lookup_error) return std::unexpected(core::SecretError{*lookup_error, "forced lookup error"});
        auto it = items.find(std::string(account));
        if (it == items.end()) return std::unexpected(core::SecretError{core::SecretErrorKind::not_found, "no entry"});
        return it->second;
    }
    core::SecretResult<void> store(std::string_view, std::string_view account, std::string_view secret) override {
        if (store_error) return std::unexpected(core::SecretError{*store_error, "forced store error"});
        items[std::string(account)] = std::string(secret);
        return {};
    }
    core::SecretResult<void> remove(std::string_view, std::string_view account) override {
        if (remove_error) return std::unexpected(core::SecretError{*remove_error, "forced remove error"});
        if (items.erase(std::string(account)) == 0)
            return std::unexpected(core::SecretError{core::SecretErrorKind::not_found, "no entry"});
        return {};
    }
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SecretStoreFixture : public ::testing::Test {
protected:
    // Fallback files in the temp folder; the file key derived from `identity`.
    core::SecretStore store(std::string identity = "machine-a") const {
        std::filesystem::path folder = dir_.path();
        return core::SecretStore(
            {backend_, [folder]() -> Result<std::filesystem::path> { return folder; }, std::move(identity)});
    }
    std::filesystem::path file(const std::string& key) const { return dir_ / (key + ".txt"); }

    TempDir dir_;
    std::shared_ptr<FakeSecretBackend> backend_ = std::make_shared<FakeSecretBackend>();
};

}  // namespace norvane::test
