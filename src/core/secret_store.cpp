/*
 * Keeps secrets by key, first in the installed SecretBackend under service kSecretService and
 * otherwise in a file "<key>.txt" in the configuration folder. The file is sealed with AES-256-GCM
 * under a key derived by HKDF-SHA256 from the machine identity and the user id. get reads the file
 * only when the backend returns no value. set writes the file only when the backend refuses, then
 * deletes any backend entry so it cannot hide the file's value; remove clears both places. The
 * process-wide backend is held under a mutex, and default_secret_store builds a new SecretStore
 * from it on each call.
 */
#include "core/secret_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "core/device_identity.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace norvane::core {
namespace {

// Log target of every message written here.
constexpr std::string_view kTarget = "norvane::auth";
// Sealed files begin with this marker, then a 12-byte nonce, the ciphertext and the 16-byte tag.
constexpr std::string_view kSealMarker = "NORVANE-SEALED-1\n";
// The AES-GCM nonce length. With the 16-byte tag, a sealed empty secret is the marker plus 28
// bytes.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Used when no backend is given. lookup, store and remove answer no_service, so get goes straight
// to the file, set writes the file, and remove touches only the file. unlock keeps the base
// class's default, which reports success.
class AbsentBackend final : public SecretBackend {
public:
    SecretResult<std::string> lookup(std::string_view, std::string_view) override { return none(); }
    SecretResult<void> store(std::string_view, std::string_view, std::string_view) override { return none(); }
    SecretResult<void> remove(std::string_view, std::string_view) override { return none(); }

private:
    static std::unexpected<SecretError> none() {
        return std::unexpected(SecretError{SecretErrorKind::no_service, "No credential store installed"});
    }
};

// Kinds where the keyring could not answer at all. They are used only to pick the wording of the
// log line before the file is tried.
bool is_passing(SecretErrorKind kind) {
    return kind == SecretErrorKind::unavailable || kind == SecretErrorKind::locked ||
           kind == SecretErrorKind::no_service;
}

// Debug-formats the path as a quoted, escaped string, so unusual characters in a path cannot break
// a log line.
std::string quoted(const std::filesystem::path& path) { return fmt::format("{:?}", path.string()); }

// HKDF-SHA256 over the machine identity, bound to the user id.
std::array<unsigned char, 32> file_key(std::string_view machine_identity) {
    // The same machine identity and uid always give the same 32 bytes, which lets a file sealed
    // earlier be opened later. Another user on the same machine gets a different key through the
    // info string.
    std::array<unsigned char, 32> key{};
    // A fixed salt: changing it would make every sealed file fail its tag check.
    std::string salt = "com.halvex.norvane fallback secret";
    std::string info = fmt::format("uid:{}", ::getuid());
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    // A failed fetch leaves ctx null, which makes ok false below instead of crashing.
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_KEY, const_cast<char*>(machine_identity.data()), machine_identity.size()),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
                           OSSL_PARAM_construct_end()};
    bool ok = ctx && EVP_KDF_derive(ctx, key.data(), key.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    // Thrown rather than returned; set turns the exception from seal_secret into an error text.
    if (!ok) throw std::runtime_error("Failed to derive the secret file key");
    return key;
}

struct CipherCtx {
    // EVP_CIPHER_CTX_new may return null, so seal_secret and open_secret_file test ctx before
    // using it. The destructor frees it on every return path.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Reads the whole file in 4096-byte chunks. On failure `error` is set and the bytes read so far,
// possibly none, are returned. Callers must test `error`, not emptiness, because an empty file is
// a valid result.
std::string read_whole(const std::filesystem::path& path, std::string& error) {
    std::string content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = fmt::format("Failed to read {}: {}", quoted(path), std::strerror(errno));
        return content;
    }
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            error = fmt::format("Failed to read {}: {}", quoted(path), std::strerror(errno));
            break;
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// Tightens the folder to the user alone (it holds secrets).
Result<void> private_folder(const std::filesystem::path& folder) {
    // Changes the mode only when group or other bits are set and this user owns the folder. A stat
    // or chmod failure returns the system's text, which stops set before anything is written.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return fail(std::strerror(errno));
    if ((st.st_mode & 077) != 0 && st.st_uid == ::getuid() && ::chmod(folder.c_str(), 0700) != 0)
        return fail(std::strerror(errno));
    return {};
}

// Anyone who can read a fallback file can open it: a file, or a folder above it, that others
// may read (as an earlier version or a hand copy may leave it) is narrowed to its owner before
// the file is read. A file owned by someone else is left alone and read as it is.
void narrow_to_owner(const std::filesystem::path& path, mode_t private_mode) {
    struct stat st {};
    // Nothing to do when stat fails, when the mode has no group or other bits, or when the path
    // belongs to another user.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0 || st.st_uid != ::getuid()) return;
    // Permission bits before the change, kept only for the log line; 0644 is logged as 644 and
    // becomes 600.
    const unsigned was = st.st_mode & 0777;
    if (::chmod(path.c_str(), private_mode) == 0)
        log::warn(kTarget, "🔒 {} could be read by other users (mode {:o}); narrowed to the owner ({:o})", quoted(path),
                  was, private_mode);
    else
        log::warn(kTarget, "⚠️  {} can be read by other users (mode {:o}) and could not be narrowed: {}", quoted(path),
                  was, std::strerror(errno));
}

void narrow_fallback_access(const std::filesystem::path& folder, const std::filesystem::path& file) {
    // The folder is narrowed before the file, and both before get reads the file.
    narrow_to_owner(folder, 0700);
    narrow_to_owner(file, 0600);
}

// Guards g_backend, which stays null until set_secret_backend is called; each SecretStore then
// falls back to AbsentBackend.
std::mutex g_backend_mutex;
std::shared_ptr<SecretBackend> g_backend;

}  // namespace

std::shared_ptr<SecretBackend> make_absent_secret_backend() { return std::make_shared<AbsentBackend>(); }

// First checks that a folder can be named at all, to give a fixed message, then creates the folder
// (0700) and returns it.
Result<std::filesystem::path> config_dir() {
    if (!config_dir_path()) return fail("Unable to determine config directory");
    return ensure_config_dir();
}

std::string seal_secret(std::string_view value, std::string_view machine_identity) {
    // A fresh random nonce per call makes two seals of the same value differ. The layout is
    // marker, nonce, ciphertext, tag, so a 5-byte value becomes 17 + 12 + 5 + 16 = 50 bytes.
    auto key = file_key(machine_identity);
    std::array<unsigned char, kNonceSize> nonce{};
    if (RAND_bytes(nonce.data(), nonce.size()) != 1) throw std::runtime_error("No random bytes");
    std::string out(kSealMarker);
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    // GCM is a stream mode, so the ciphertext has the plaintext's length and Final adds no bytes.
    std::string cipher(value.size(), '\0');
    std::array<unsigned char, kTagSize> tag{};
    CipherCtx c;
    int len = 0;
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                          reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size())) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, nullptr, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    if (!ok) throw std::runtime_error("Failed to seal the secret");
    out += cipher;
    out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return out;
}

Result<std::string> open_secret_file(std::string_view content, std::string_view machine_identity) {
    // Text without the marker is taken as the secret itself, provided it is valid UTF-8; binary
    // data without the marker is refused.
    if (!content.starts_with(kSealMarker)) {
        if (!is_valid_utf8(content)) return fail("The secret file holds neither sealed data nor UTF-8 text");
        return std::string(content);
    }
    content.remove_prefix(kSealMarker.size());
    // After the 17-byte marker at least 28 bytes must remain for nonce and tag; an empty secret
    // seals to exactly that.
    if (content.size() < kNonceSize + kTagSize) return fail("The secret file is truncated");
    auto nonce = content.substr(0, kNonceSize);
    auto tag = content.substr(content.size() - kTagSize);
    auto cipher = content.substr(kNonceSize, content.size() - kNonceSize - kTagSize);
    auto key = file_key(machine_identity);
    std::string plain(cipher.size(), '\0');
    CipherCtx c;
    int len = 0;
    // Copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer to the tag.
    std::string tag_copy(tag);
    bool ok = c.ctx &&
              EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(),
                                 reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                reinterpret_cast<const unsigned char*>(cipher.data()),
                                static_cast<int>(cipher.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag_copy.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, nullptr, &len) == 1;
    // The tag check in DecryptFinal fails for another machine identity or uid, or for any changed
    // byte. A foreign or damaged file is therefore reported, never returned as garbage.
    if (!ok) return fail("The secret file cannot be opened by this user on this machine");
    // Decrypted bytes must be UTF-8, like unsealed files.
    if (!is_valid_utf8(plain)) return fail("The secret file does not hold UTF-8 text");
    return plain;
}

SecretStore::SecretStore(Options options) : options_(std::move(options)) {
    // Missing options are filled in, so get, set and remove can call the backend and the folder
    // function without checks.
    if (!options_.backend) options_.backend = make_absent_secret_backend();
    if (!options_.folder) options_.folder = config_dir;
}

SecretResult<std::string> SecretStore::get(std::string_view key) const {
    log::debug(kTarget, "🔍 Attempting to retrieve '{}' (service: '{}')", key, kSecretService);
    // The keyring is always asked first, and any error, not only not_found, leads on to the file.
    auto found = options_.backend->lookup(kSecretService, key);
    if (found) {
        log::info(kTarget, "✅ Retrieved '{}' from OS keyring (service: '{}')", key, kSecretService);
        return found;
    }
    const SecretError& keyring = found.error();
    if (is_passing(keyring.kind))
        log::debug(kTarget, "⚠️  Keyring not available for '{}': {}. Checking file storage.", key, keyring.text);
    else
        log::debug(kTarget, "⚠️  Key '{}' not found in keyring: {}. Checking file fallback.", key, keyring.text);

    auto folder = options_.folder();
    // A folder that cannot be named or created is reported as failed, whatever the keyring said.
    if (!folder) return std::unexpected(SecretError{SecretErrorKind::failed, folder.error()});
    auto path = *folder / fmt::format("{}.txt", key);
    log::debug(kTarget, "📁 Checking file storage for '{}' at: {}", key, quoted(path));

    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // An error from status counts as a missing file.
    if (ec || !std::filesystem::exists(status)) {
        log::warn(kTarget, "❌ Key '{}' not found in storage (neither keyring nor file)", key);
        // With no file, a keyring that was locked, unavailable or failed keeps its kind, so
        // callers do not take the secret for absent. not_found, no_service and corrupt all become
        // not_found. A locked keyring and no file, for example, give locked with "Key not found in
        // storage (keyring locked: …)".
        switch (keyring.kind) {
            case SecretErrorKind::unavailable:
            case SecretErrorKind::locked:
            case SecretErrorKind::failed:
                return std::unexpected(
                    SecretError{keyring.kind, fmt::format("Key not found in storage (keyring {}: {})",
                                                          keyring.kind == SecretErrorKind::locked   ? "locked"
                                                          : keyring.kind == SecretErrorKind::failed ? "failed"
                                                                                                    : "unavailable",
                                                          keyring.text)});
            default: return std::unexpected(SecretError{SecretErrorKind::not_found, "Key not found in storage"});
        }
    }
    // Permissions are narrowed before reading, so a wide file is tightened even if it then cannot
    // be opened.
    narrow_fallback_access(*folder, path);
    std::string error;
    std::string content = read_whole(path, error);
    if (!error.empty()) return std::unexpected(SecretError{SecretErrorKind::failed, error});
    auto value = open_secret_file(content, options_.machine_identity);
    // Content that cannot be unsealed or decoded is corrupt rather than failed: asking again gives
    // the same result.
    if (!value) return std::unexpected(SecretError{SecretErrorKind::corrupt, value.error()});
    log::info(kTarget, "✅ Retrieved '{}' from file: {}", key, quoted(path));
    return *value;
}

Result<void> SecretStore::set(std::string_view key, std::string_view value) const {
    log::debug(kTarget, "🔐 Attempting to store '{}' (service: '{}')", key, kSecretService);
    // Keyring first; the file is written only when it refuses.
    auto stored = options_.backend->store(kSecretService, key, value);
    if (stored) {
        log::info(kTarget, "✅ Stored '{}' in OS keyring (service: '{}')", key, kSecretService);
        // An older fallback file would be read whenever the keyring cannot answer.
        if (auto folder = options_.folder()) {
            auto path = *folder / fmt::format("{}.txt", key);
            std::error_code ec;
            // Tested with symlink_status, so a link at the path, even a dangling one, is itself
            // deleted. If the folder cannot be named, this step is skipped and set still succeeds.
            if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
                if (std::filesystem::remove(path, ec) && !ec)
                    log::debug(kTarget, "Removed the older file of '{}': {}", key, quoted(path));
                else
                    log::warn(kTarget, "⚠️  Could not remove the older file of '{}' ({}): {}", key, quoted(path),
                              ec.message());
            }
        }
        return {};
    }
    // Kept for the error text in case the file write has to be undone later.
    const SecretError refused = stored.error();
    if (is_passing(refused.kind))
        log::warn(kTarget, "⚠️  Keyring not available for '{}': {}. Using file storage.", key, refused.text);
    else
        log::warn(kTarget, "⚠️  Failed to store '{}' in keyring, falling back to file", key);

    auto folder = options_.folder();
    if (!folder) return fail(folder.error());
    auto path = *folder / fmt::format("{}.txt", key);
    log::debug(kTarget, "📁 Writing '{}' to file: {}", key, quoted(path));
    // The folder is tightened to 0700 before the secret lands in it; a failure ends set here.
    if (auto ok = private_folder(*folder); !ok) return ok;
    // What the file held before, to put back should the write have to be undone.
    std::optional<std::string> previous;
    {
        std::error_code ec;
        // Read before writing, so an undo can put back the exact bytes; a read error aborts before
        // anything changes.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
            std::string error;
            previous = read_whole(path, error);
            if (!error.empty()) return fail(error);
        }
    }
    std::string sealed;
    try {
        // Exceptions from key derivation, random bytes or encryption become an error text.
        sealed = seal_secret(value, options_.machine_identity);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // The new file gets 0600 and replaces the old one whole, so a crash leaves either the old
    // sealed file or the new one.
    if (auto ok = replace_file_atomically(path, sealed, mode); !ok) return ok;
    log::info(kTarget, "✅ Stored '{}' in file: {}", key, quoted(path));
    log::info(kTarget, "🔒 {}", kFallbackFileProtection);

    // Reads ask the keyring first: an older entry of this key there would hide the new value.
    auto cleared = options_.backend->remove(kSecretService, key);
    // A successful removal, or an answer of not_found or no_service below, leaves the file as the
    // only holder of the value.
    if (cleared) {
        log::debug(kTarget, "Removed the older keyring entry of '{}'", key);
        return {};
    }
    if (cleared.error().kind == SecretErrorKind::not_found || cleared.error().kind == SecretErrorKind::no_service)
        return {};
    log::warn(kTarget, "⚠️  The keyring entry of '{}' could not be removed: {}. Undoing the file write.", key,
              cleared.error().text);
    // Undo: the earlier bytes go back, or the new file is deleted when there was none. Errors of
    // the undo itself are ignored, and the call fails either way.
    std::error_code ec;
    if (previous)
        (void)replace_file_atomically(path, *previous, mode);
    else
        std::filesystem::remove(path, ec);
    // The message names both the keyring's refusal and the failed removal, followed by advice when
    // the removal error has any.
    std::string text =
        fmt::format("the keyring refused the value ({}) and an older entry there could not be removed ({})",
                    refused.text, cleared.error().text);
    if (auto advice = secret_error_advice(cleared.error().kind); !advice.empty()) text += fmt::format(". {}", advice);
    return fail(text);
}

Result<void> SecretStore::remove(std::string_view key) const {
    log::debug(kTarget, "🗑️  Attempting to delete '{}' (service: '{}')", key, kSecretService);
    // Keyring first. A failure other than not_found or no_service is remembered but does not stop
    // the file from being removed.
    auto removed = options_.backend->remove(kSecretService, key);
    std::optional<SecretError> left_in_keyring;
    if (removed) {
        log::info(kTarget, "✅ Deleted '{}' from OS keyring", key);
    } else if (removed.error().kind == SecretErrorKind::not_found) {
        log::debug(kTarget, "⚠️  Failed to delete '{}' from keyring (may not exist): {}", key,
                   removed.error().text);
    } else if (removed.error().kind != SecretErrorKind::no_service) {
        // The secret may still be in the keyring: the delete did not happen.
        log::warn(kTarget, "⚠️  Failed to delete '{}' from keyring: {}", key, removed.error().text);
        left_in_keyring = removed.error();
    }

    auto folder = options_.folder();
    if (!folder) return fail(folder.error());
    auto path = *folder / fmt::format("{}.txt", key);
    std::error_code ec;
    // Tested with symlink_status, so a link is removed itself and a dangling link still counts as
    // present.
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        log::debug(kTarget, "File for '{}' does not exist: {}", key, quoted(path));
    } else {
        // A failed file removal returns at once with that error alone, even when a keyring error
        // was remembered.
        if (!std::filesystem::remove(path, ec) || ec)
            return fail(fmt::format("Failed to remove {}: {}", quoted(path), ec.message()));
        log::info(kTarget, "✅ Deleted '{}' from file: {}", key, quoted(path));
    }
    // The file is gone, but the keyring entry may remain, so this is reported as a failure, with
    // advice when its kind has any.
    if (left_in_keyring) {
        std::string text = fmt::format("the keyring could not delete it ({})", left_in_keyring->text);
        if (auto advice = secret_error_advice(left_in_keyring->kind); !advice.empty())
            text += fmt::format(". {}", advice);
        return fail(text);
    }
    return {};
}

// Passes straight through; AbsentBackend, and any backend without its own unlock, reports success.
SecretResult<void> SecretStore::unlock() const { return options_.backend->unlock(); }

void unlock_secret_store_for_user_action() {
    // Only a store that stays locked is logged; every other outcome, success included, passes
    // silently.
    auto unlocked = default_secret_store().unlock();
    if (!unlocked && unlocked.error().kind == SecretErrorKind::locked)
        log::warn(kTarget, "⚠️  The keyring stays locked: {}", unlocked.error().text);
}

std::string_view secret_error_advice(SecretErrorKind kind) {
    // Only locked and unavailable get advice. Every other kind yields an empty view, and callers
    // then append nothing.
    switch (kind) {
        case SecretErrorKind::locked: return "Unlock the login keyring in the desktop's passwords tool, then try again";
        case SecretErrorKind::unavailable: return "The keyring did not answer; try again in a moment";
        default: return {};
    }
}

void set_secret_backend(std::shared_ptr<SecretBackend> backend) {
    // Stores built earlier keep the backend they copied; only later default_secret_store calls see
    // the new one.
    std::lock_guard lock(g_backend_mutex);
    g_backend = std::move(backend);
}

SecretStore default_secret_store() {
    std::shared_ptr<SecretBackend> backend;
    {
        // The lock covers only copying the shared pointer; the store's calls run without it.
        std::lock_guard lock(g_backend_mutex);
        backend = g_backend;
    }
    // A new store per call, with config_dir as its folder and the machine id read anew each time.
    return SecretStore({std::move(backend), config_dir, get_machine_id()});
}

Result<std::string> secret_store_get(std::string_view key) {
    auto value = default_secret_store().get(key);
    // Flattens the error to its text, dropping the kind.
    if (!value) return fail(value.error().text);
    return *value;
}

Result<void> secret_store_set(std::string_view key, std::string_view value) {
    // Returns the store's result unchanged.
    return default_secret_store().set(key, value);
}

Result<void> secret_store_delete(std::string_view key) { return default_secret_store().remove(key); }

}  // namespace norvane::core
