#include "platform/linux/secret/secret_service_backend.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/secret_store.hpp"

namespace norvane::platform::secret {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.halvex.norvane.Secret",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Nobody provides (or can be started to provide) the Secret Service on this bus.
bool is_no_service(const GError* e) {
    return e->domain == G_DBUS_ERROR &&
           (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
            e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

SecretError take_error(GError* e, SecretErrorKind otherwise) {
    SecretError out{is_no_service(e) ? SecretErrorKind::no_service : otherwise,
                    e->message ? e->message : "unknown error"};
    g_error_free(e);
    return out;
}

// A service without a default collection cannot keep anything we store: that counts as no
// credential store (the fallback file is used), and the user is told once why.
SecretError no_default_collection() {
    static std::once_flag told;
    std::call_once(told, [] {
        log::warn("norvane::auth",
                  "⚠️  The Secret Service has no default keyring, so secrets are kept in a file in the "
                  "configuration folder. {} To keep them in the keyring, create a login keyring in the "
                  "desktop's passwords tool.",
                  core::kFallbackFileProtection);
    });
    return SecretError{SecretErrorKind::no_service, "The keyring has no default collection"};
}

// Whether the service can answer at all: a default collection that exists and is unlocked.
SecretResult<void> check_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (error) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
    if (!collection) return std::unexpected(no_default_collection());
    bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return std::unexpected(SecretError{SecretErrorKind::locked, "The default keyring is locked"});
    return {};
}

// A session without a bus has no Secret Service at all.
SecretResult<void> session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        SecretError out{SecretErrorKind::no_service,
                        fmt::format("No session bus: {}", error && error->message ? error->message : "unknown")};
        if (error) g_error_free(error);
        return std::unexpected(out);
    }
    g_object_unref(bus);
    return {};
}

class SecretServiceBackend final : public SecretBackend {
public:
    SecretResult<std::string> lookup(std::string_view service, std::string_view account) override {
        if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
        std::string s(service), a(account);
        GError* error = nullptr;
        gchar* secret =
            secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
        if (secret) {
            std::string value(secret);
            secret_password_free(secret);
            return value;
        }
        if (auto usable = check_default_collection(); !usable) return std::unexpected(usable.error());
        return std::unexpected(SecretError{SecretErrorKind::not_found, "No matching entry found in the keyring"});
    }

    SecretResult<void> store(std::string_view service, std::string_view account, std::string_view value) override {
        if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
        std::string s(service), a(account), v(value);
        std::string label = fmt::format("Norvane secret '{}' ({})", a, s);
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                                 &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (ok && !error) return {};
        SecretError refused = error ? take_error(error, SecretErrorKind::failed)
                                    : SecretError{SecretErrorKind::failed, "The keyring refused the entry"};
        // Missing or locked default collection: say so, the store's own error hides it.
        if (refused.kind == SecretErrorKind::failed)
            if (auto usable = check_default_collection(); !usable) return std::unexpected(usable.error());
        return std::unexpected(refused);
    }

    SecretResult<void> remove(std::string_view service, std::string_view account) override {
        if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
        std::string s(service), a(account);
        GError* error = nullptr;
        gboolean removed =
            secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
        if (removed) return {};
        if (auto usable = check_default_collection(); !usable) return std::unexpected(usable.error());
        return std::unexpected(SecretError{SecretErrorKind::not_found, "No matching entry found in the keyring"});
    }
};

}  // namespace

std::shared_ptr<SecretBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace norvane::platform::secret
