#pragma once
// The seam to the desktop's credential store. The Secret Service implementation is in
// platform/linux/secret; the secret store keeps its fallback file behind it.

#include <expected>
#include <string>
#include <string_view>

namespace norvane::core {

// How a credential store call went wrong. A store that is present but cannot answer right now
// (locked, a call that failed) must never be taken as "nothing stored". A store that can never
// keep a secret as it stands (no bus, no provider, no default collection) counts as none.
enum class SecretErrorKind {
    not_found,    // the store answered: nothing under this key
    unavailable,  // the store is there but could not answer now
    locked,       // the store is there but locked: the user has to unlock it
    no_service,   // no usable credential store: no bus, no provider, no default collection
    failed,       // the store refused the operation, or a file could not be read
    corrupt,      // a stored value that can never be read (sealed elsewhere, not UTF-8)
};

struct SecretError {
    SecretErrorKind kind;
    std::string text;
};

template <typename T = void>
using SecretResult = std::expected<T, SecretError>;

// The credential store, by service and account. lookup, store and remove never ask the user
// anything: a locked store answers `locked`. Only unlock may raise a prompt.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // Asks the user to unlock the store when it is locked (a bounded wait); done when it was
    // not locked. Meant for a user's own action, never for a background retry.
    virtual SecretResult<void> unlock() { return {}; }
    virtual SecretResult<std::string> lookup(std::string_view service, std::string_view account) = 0;
    virtual SecretResult<void> store(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // not_found when nothing was stored.
    virtual SecretResult<void> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace norvane::core
