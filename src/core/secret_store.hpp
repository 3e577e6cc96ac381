#pragma once
// The secret store: the sign-in token and the device identifier, kept in the desktop's
// credential store (the Secret Service) under the service "com.halvex.norvane" with the key
// as account, and in a protected file "<key>.txt" in the configuration folder when the
// credential store refuses or fails.
//
// Every call asks the credential store and the file system afresh and blocks its caller.
// get, set and remove never raise a prompt (a locked keyring answers "locked"); only unlock
// does, and only a user's own action calls it. NEVER call these on the GTK main thread; call
// them from a run-time task or a worker thread.
//
// Fallback file: mode 0600 in a 0700 folder, replaced atomically; a file or folder found
// readable by others is narrowed to the owner before the file is read. Its content is sealed
// with AES-256-GCM under a key derived from the machine identity, a constant of the program
// and the user id. Every local user can derive that key, so the seal only keeps a copy from
// opening on another machine or under another uid: the file's mode is what protects it. A
// file without the seal's marker holds plain UTF-8 text (files written by earlier
// installations) and is still read.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret_backend.hpp"

namespace norvane::core {

inline constexpr std::string_view kSecretService = "com.halvex.norvane";
inline constexpr std::string_view kAuthTokenKey = "auth_token";
inline constexpr std::string_view kDeviceIdKey = "device_id";

// What protects a fallback file, in the words the log uses wherever it says a secret went to one.
inline constexpr std::string_view kFallbackFileProtection =
    "A secret kept in a file is protected only by the file's mode (0600: readable by this user alone). "
    "Its sealing key is derived from the machine identifier, a constant of the program and the user id, "
    "so anyone who can read the file can open it.";

// Answers every call with no_service: the store's state before a real backend is installed.
std::shared_ptr<SecretBackend> make_absent_secret_backend();

// Per-user folders ($XDG_CONFIG_HOME/norvane); created when missing.
Result<std::filesystem::path> config_dir();

class SecretStore {
public:
    struct Options {
        std::shared_ptr<SecretBackend> backend;
        // Folder of the fallback files; created when missing.
        std::function<Result<std::filesystem::path>()> folder;
        // Machine identity the file key is derived from (with the user id).
        std::string machine_identity;
    };
    explicit SecretStore(Options options);

    // The value; not_found only when the credential store answered "nothing stored" (or has
    // no service at all) and there is no fallback file; unavailable or locked when it could
    // not answer and there is no file. A file that cannot be read is `failed`, one whose
    // content can never be read is `corrupt`.
    //
    // A key is held by one store at a time (set keeps it so), so whichever holds it has the
    // value written last.
    SecretResult<std::string> get(std::string_view key) const;
    // Into the credential store, removing an older fallback file; else into the file, removing
    // an older credential. When the older credential cannot be removed the file is put back
    // as it was and the write fails: the older value would hide the new one.
    Result<void> set(std::string_view key, std::string_view value) const;
    // Deletes the credential, then the file. Either one left behind is an error.
    Result<void> remove(std::string_view key) const;
    // Asks the user to unlock a locked credential store (a bounded wait).
    SecretResult<void> unlock() const;

private:
    Options options_;
};

// The process-wide store: the installed backend (see set_secret_backend), config_dir and
// the machine identifier.
void set_secret_backend(std::shared_ptr<SecretBackend> backend);
SecretStore default_secret_store();

// What the user can do about a credential store that cannot answer; empty for other kinds.
std::string_view secret_error_advice(SecretErrorKind kind);

// At the start of a user's own action (start-up, Reconnect, activation): a locked keyring is
// offered for unlocking once, so the action's reads need not prompt. Background retries
// never call this.
void unlock_secret_store_for_user_action();

Result<std::string> secret_store_get(std::string_view key);
Result<void> secret_store_set(std::string_view key, std::string_view value);
Result<void> secret_store_delete(std::string_view key);

// Sealed file content (exposed for tests). `open_secret_file` returns the value of a sealed
// or plain file; a sealed file that does not open under this identity is an error.
std::string seal_secret(std::string_view value, std::string_view machine_identity);
Result<std::string> open_secret_file(std::string_view content, std::string_view machine_identity);

}  // namespace norvane::core
