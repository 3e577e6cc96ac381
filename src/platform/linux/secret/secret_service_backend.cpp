/*
 * Keeps secrets in the desktop's Secret Service through libsecret. Each operation checks the
 * session bus, opens the service synchronously and, where it reads or deletes, searches every
 * collection by service and account attributes. Locked items are skipped, and their presence is
 * reported as locked only when nothing usable was found. not_found is returned only after the
 * default collection is shown to exist and be unlocked, so a missing or locked keyring is reported
 * as that instead. Only unlock lets the service prompt the user, and Deadline cancels that prompt
 * after kUnlockPromptLimit.
 */
#include "platform/linux/secret/secret_service_backend.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/secret_store.hpp"

namespace norvane::platform::secret {

using core::SecretBackend;
using core::SecretError;
using core::SecretErrorKind;
using core::SecretResult;

namespace {

// SECRET_SCHEMA_DONT_MATCH_NAME makes searches match on the two attributes alone, not on the
// schema name; the null entry ends the attribute list.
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
    // Any of these three D-Bus errors means no process owns, or can be started to own, the Secret
    // Service name.
    return e->domain == G_DBUS_ERROR &&
           (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
            e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// Takes ownership of e and frees it; the message is copied first.
SecretError take_error(GError* e, SecretErrorKind otherwise) {
    SecretError out{is_no_service(e) ? SecretErrorKind::no_service : otherwise,
                    e->message ? e->message : "unknown error"};
    g_error_free(e);
    return out;
}

// A service without a default collection cannot keep anything we store: that counts as no
// credential store (the fallback file is used), and the user is told once why.
SecretError no_default_collection() {
    // The warning is logged once per process, however often a keyring without a default collection
    // is hit.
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

// The longest a user's action waits for the unlock prompt to be answered; then the prompt is
// withdrawn and the store counts as locked.
constexpr std::chrono::seconds kUnlockPromptLimit{120};

// Cancels a call that is still running when the limit runs out (a prompt nobody answers).
class Deadline {
public:
    // The predicate never turns true, so the wait ends only on a stop request or when limit runs
    // out; only the second case cancels.
    Deadline(GCancellable* cancellable, std::chrono::seconds limit)
        : thread_([cancellable, limit](std::stop_token stop) {
              std::mutex m;
              std::condition_variable_any cv;
              std::unique_lock lock(m);
              cv.wait_for(lock, stop, limit, [] { return false; });
              // stop_requested tells a stop from a timeout, so a call that finished in time is
              // never cancelled.
              if (!stop.stop_requested()) g_cancellable_cancel(cancellable);
          }) {}

private:
    // Destroying the jthread requests stop and joins, so leaving the Deadline's scope ends the
    // timer without cancelling.
    std::jthread thread_;
};

struct Service {
    SecretService* service = nullptr;
    ~Service() {
        if (service) g_object_unref(service);
    }
};

SecretResult<void> open_service(Service& out) {
    GError* error = nullptr;
    // SECRET_SERVICE_OPEN_SESSION opens a session with the service as well, which libsecret needs
    // to pass secret values.
    out.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!out.service) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
    return {};
}

// The default collection, or none when the service has no default keyring.
SecretResult<SecretCollection*> default_collection(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // Null with no error is a valid answer (no default alias), so only the error is checked; the
    // caller owns any returned collection.
    if (error) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
    return collection;
}

// Whether the service can answer at all: a default collection that exists and is unlocked.
// Asks nothing of the user.
SecretResult<void> check_default_collection(SecretService* service) {
    // The collection reference is released here, after its locked state is read.
    auto collection = default_collection(service);
    if (!collection) return std::unexpected(collection.error());
    if (!*collection) return std::unexpected(no_default_collection());
    bool locked = secret_collection_get_locked(*collection);
    g_object_unref(*collection);
    if (locked) return std::unexpected(SecretError{SecretErrorKind::locked, "The default keyring is locked"});
    return {};
}

// A session without a bus has no Secret Service at all.
SecretResult<void> session_bus() {
    GError* error = nullptr;
    // The connection is only checked and then released; each operation opens the service
    // separately.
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

// The items of this service and account in every collection, locked ones included. Without
// SECRET_SEARCH_UNLOCK the search never raises a prompt.
struct Items {
    GList* list = nullptr;
    ~Items() { g_list_free_full(list, g_object_unref); }
};

SecretResult<void> search(SecretService* service, const std::string& s, const std::string& a, bool load_secrets,
                          Items& out) {
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every matching item, not just the first; LOAD_SECRETS also loads
    // the values of unlocked items.
    int flags = SECRET_SEARCH_ALL;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    out.list =
        secret_service_search_sync(service, schema(), attributes, static_cast<SecretSearchFlags>(flags), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
    return {};
}

SecretError locked_item() { return SecretError{SecretErrorKind::locked, "The keyring holding the entry is locked"}; }

class SecretServiceBackend final : public SecretBackend {
public:
    // The first unlocked item with a value wins: for [locked A, unlocked B] B's secret is
    // returned, and for [locked A] alone the result is locked.
    SecretResult<std::string> lookup(std::string_view service, std::string_view account) override {
        if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
        Service svc;
        if (auto ok = open_service(svc); !ok) return std::unexpected(ok.error());
        Items items;
        if (auto ok = search(svc.service, std::string(service), std::string(account), true, items); !ok)
            return std::unexpected(ok.error());
        bool any_locked = false;
        for (GList* l = items.list; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                any_locked = true;
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // The value is copied by length, so bytes after an embedded zero are kept.
            std::string out(bytes ? bytes : "", bytes ? length : 0);
            secret_value_unref(value);
            return out;
        }
        if (any_locked) return std::unexpected(locked_item());
        // Nothing matched, so a missing or locked default keyring is reported as itself rather
        // than as not_found.
        if (auto usable = check_default_collection(svc.service); !usable) return std::unexpected(usable.error());
        return std::unexpected(SecretError{SecretErrorKind::not_found, "No matching entry found in the keyring"});
    }

    SecretResult<void> store(std::string_view service, std::string_view account, std::string_view value) override {
        if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
        Service svc;
        if (auto ok = open_service(svc); !ok) return std::unexpected(ok.error());
        // Storing into a missing or locked default collection makes the service prompt ("choose
        // a password for the new keyring", "unlock"): find that out first, without a prompt.
        if (auto usable = check_default_collection(svc.service); !usable) return std::unexpected(usable.error());
        std::string s(service), a(account), v(value);
        std::string label = fmt::format("Norvane secret '{}' ({})", a, s);
        GError* error = nullptr;
        // The item goes into the default collection with the two attributes; libsecret updates an
        // item with the same attributes there instead of adding a second one.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                                 &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        // Success needs both a true result and no error.
        if (ok && !error) return {};
        return std::unexpected(error ? take_error(error, SecretErrorKind::failed)
                                     : SecretError{SecretErrorKind::failed, "The keyring refused the entry"});
    }

    SecretResult<void> remove(std::string_view service, std::string_view account) override {
        if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
        Service svc;
        if (auto ok = open_service(svc); !ok) return std::unexpected(ok.error());
        Items items;
        if (auto ok = search(svc.service, std::string(service), std::string(account), false, items); !ok)
            return std::unexpected(ok.error());
        // Every unlocked match is deleted, and the first failed delete stops the loop; for
        // [unlocked A, locked B] A is deleted and the result is locked.
        bool removed = false, any_locked = false;
        for (GList* l = items.list; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                any_locked = true;
                continue;
            }
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &error)) return std::unexpected(take_error(error, SecretErrorKind::failed));
            removed = true;
        }
        if (any_locked) return std::unexpected(locked_item());
        if (removed) return {};
        if (auto usable = check_default_collection(svc.service); !usable) return std::unexpected(usable.error());
        return std::unexpected(SecretError{SecretErrorKind::not_found, "No matching entry found in the keyring"});
    }

    // Unlocks the default collection, raising the service's unlock prompt if needed; this is the
    // only operation that lets a prompt appear.
    SecretResult<void> unlock() override {
        if (auto bus = session_bus(); !bus) return std::unexpected(bus.error());
        Service svc;
        if (auto ok = open_service(svc); !ok) return std::unexpected(ok.error());
        auto collection = default_collection(svc.service);
        if (!collection) return std::unexpected(collection.error());
        if (!*collection) return std::unexpected(no_default_collection());
        SecretCollection* c = *collection;
        if (!secret_collection_get_locked(c)) {
            g_object_unref(c);
            return {};
        }
        log::info("norvane::auth", "🔓 The login keyring is locked: asking the user to unlock it");
        GCancellable* cancellable = g_cancellable_new();
        // The list holds c without a reference of its own, so it is freed with g_list_free and c
        // is released separately.
        GList* objects = g_list_append(nullptr, c);
        GList* unlocked = nullptr;
        GError* error = nullptr;
        {
            // The scope ends as soon as the unlock returns, which stops the timer before it can
            // cancel.
            Deadline deadline(cancellable, kUnlockPromptLimit);
            secret_service_unlock_sync(svc.service, objects, cancellable, &unlocked, &error);
        }
        // A non-empty unlocked list means the collection was unlocked, whatever error came with
        // it.
        const bool done = unlocked != nullptr;
        g_list_free_full(unlocked, g_object_unref);
        g_list_free(objects);
        g_object_unref(c);
        // Nothing else cancels this cancellable, so a cancelled one means the deadline ran out.
        const bool timed_out = g_cancellable_is_cancelled(cancellable);
        g_object_unref(cancellable);
        if (done) {
            if (error) g_error_free(error);
            log::info("norvane::auth", "✅ The login keyring was unlocked");
            return {};
        }
        // take_error maps a no-service error to no_service; any other failure counts as still
        // locked.
        if (error && !timed_out && is_no_service(error)) return std::unexpected(take_error(error, SecretErrorKind::unavailable));
        if (error) g_error_free(error);
        return std::unexpected(SecretError{SecretErrorKind::locked, timed_out ? "Nobody answered the keyring's unlock prompt"
                                                                              : "The keyring was not unlocked"});
    }
};

}  // namespace

std::shared_ptr<SecretBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace norvane::platform::secret
