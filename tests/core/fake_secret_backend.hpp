/*
 * Keeps entries in a map keyed by account alone and ignores the service name. Each optional error,
 * once set, is returned by its operation before the map is consulted.
 */
#pragma once
// A credential store in memory whose answers can be forced per operation.
#include <map>
#include <optional>
#include <string>

#include "core/secret_store.hpp"

namespace norvane::test {

class FakeSecretBackend final : public core::SecretBackend {
public:
    std::map<std::string, std::string> items;   // account -> secret
    // Once set, each forces that kind of failure on every later call of its operation, and items
    // is left untouched.
    std::optional<core::SecretErrorKind> lookup_error, store_error, remove_error;

    core::SecretResult<std::string> lookup(std::string_view, std::string_view account) override {
        if (lookup_error) return std::unexpected(core::SecretError{*lookup_error, "forced lookup error"});
        auto it = items.find(std::string(account));
        // A missing entry gives not_found, the kind that lets get_or_create_device_id make a new
        // id.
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
        // Removing an absent entry is an error, not a silent success.
        if (items.erase(std::string(account)) == 0)
            return std::unexpected(core::SecretError{core::SecretErrorKind::not_found, "no entry"});
        return {};
    }
};

}  // namespace norvane::test
