/*
 * Resolves the user's XDG base folders, creates the application's folders and opens files with
 * owner-only permissions. `data_dir_path` and `config_dir_path` build paths from HOME or the XDG
 * variables. The `ensure_*` functions also create those folders, and the data and log folders are
 * narrowed to 0700. `replace_file_atomically` writes through a hidden temporary file in the
 * target's folder and renames it into place. `remove_stale_temp_files` deletes temporaries of that
 * exact name pattern that were left behind.
 */
#include "core/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace norvane::core {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> home_folder() {
    // HOME is used only when it is absolute; otherwise the password entry of the real user id is
    // tried.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
    // No usable HOME: ask the password database, as a login shell would.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the limit is indeterminate, so a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> xdg_base(const char* variable, const char* fallback_under_home) {
    // A relative or empty XDG value is ignored, as the XDG base directory specification requires.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
    if (auto home = home_folder()) return *home / fallback_under_home;
    return std::nullopt;
}

// Creates the folder 0700, or narrows an existing one of ours to 0700.
Result<void> private_folder(const fs::path& dir);

}  // namespace

Result<fs::path> user_config_home() {
    if (auto base = xdg_base("XDG_CONFIG_HOME", ".config")) return *base;
    return fail("Failed to get config directory");
}

Result<fs::path> user_data_home() {
    if (auto base = xdg_base("XDG_DATA_HOME", ".local/share")) return *base;
    return fail("Failed to get data directory");
}

// An unset or empty variable gives the two standard folders. Order is kept, and empty or relative
// entries are dropped, so "/a::rel:/b" yields /a and /b.
std::vector<fs::path> system_data_dirs() {
    const char* v = std::getenv("XDG_DATA_DIRS");
    std::string list = v && *v ? v : "/usr/local/share:/usr/share";
    std::vector<fs::path> dirs;
    for (std::size_t start = 0; start <= list.size();) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start && list[start] == '/') dirs.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

Result<fs::path> config_dir_path() {
    auto base = user_config_home();
    if (!base) return base;
    return *base / kAppFolder;
}

Result<fs::path> data_dir_path() {
    auto base = user_data_home();
    if (!base) return base;
    return *base / kAppFolder;
}

// An existing directory returns at once, with its mode left unchanged. Parents get default
// permissions, and only the last component is made with `mode`, which the umask can still narrow.
Result<void> create_folder(const fs::path& dir, fs::perms mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path()) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return fail(fmt::format("Failed to create folder {}: {}", dir.parent_path().string(), ec.message()));
    }
    // EEXIST is tolerated because another process may create the folder at the same moment. The
    // check that follows then catches a plain file sitting at that path.
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return fail(fmt::format("Failed to create folder {}: {}", dir.string(), std::strerror(errno)));
    if (!fs::is_directory(dir, ec))
        return fail(fmt::format("Failed to create folder {}: {}", dir.string(), std::strerror(ENOTDIR)));
    return {};
}

namespace {

Result<void> private_folder(const fs::path& dir) {
    if (auto made = create_folder(dir, fs::perms::owner_all); !made) return made;
    struct stat st {};
    // Only a folder owned by this user with group or other bits set is narrowed. A folder owned by
    // someone else is left as it is without an error.
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::getuid() &&
        ::chmod(dir.c_str(), 0700) != 0)
        return fail(fmt::format("Failed to protect folder {}: {}", dir.string(), std::strerror(errno)));
    return {};
}

}  // namespace

Result<fs::path> ensure_config_dir() {
    auto dir = config_dir_path();
    if (!dir) return dir;
    // The config folder gets 0700 only when it is newly made; an existing one keeps its mode.
    if (auto made = create_folder(*dir, fs::perms::owner_all); !made) return fail(std::move(made.error()));
    return dir;
}

Result<fs::path> ensure_data_dir() {
    auto dir = data_dir_path();
    if (!dir) return dir;
    if (auto made = private_folder(*dir); !made) return fail(std::move(made.error()));
    return dir;
}

// Both the data folder and its "log" child are made private, in that order.
Result<fs::path> ensure_log_dir() {
    auto dir = ensure_data_dir();
    if (!dir) return dir;
    fs::path log = *dir / "log";
    if (auto made = private_folder(log); !made) return fail(std::move(made.error()));
    return log;
}

Result<int> open_private_file(const fs::path& path, int flags) {
    // A new file is created 0600 and close-on-exec. The caller owns the returned descriptor and
    // must close it.
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("Failed to open {}: {}", path.string(), std::strerror(errno)));
    struct stat st {};
    // An existing regular file of ours that others can read is narrowed to 0600. A failed fchmod
    // is ignored, and the descriptor is still returned.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::getuid())
        (void)::fchmod(fd, 0600);
    return fd;
}

// Ensures the data folder but does not create the file.
Result<fs::path> debug_log_path() {
    auto dir = ensure_data_dir();
    if (!dir) return dir;
    return *dir / "debug.log";
}

Result<void> replace_file_atomically(const fs::path& path, std::string_view content, fs::perms mode) {
    std::error_code ec;
    fs::path target = path;
    // A symlink is resolved so the link survives and its target is replaced. If resolution fails,
    // the rename replaces the link itself.
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    const auto failed = [&](int err) {
        return fail(fmt::format("Failed to write {}: {}", path.string(), std::strerror(err)));
    };
    // The temporary sits in the target's own folder so the rename stays on one file system and
    // replaces the file in one step.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(err);
    };
    // fchmod sets `mode` exactly, regardless of the umask.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon(errno);
    // The loop handles short writes and retries after EINTR.
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename means the name never points at content that is not yet on disk.
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(err);
    }
    // Syncing the folder makes the rename itself durable; a failure here is ignored because the
    // new file is already in place.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Matches the names `replace_file_atomically` creates: a dot, the name, a dot, then six letters or
// digits. For "config.json", ".config.json.a1B2c3" is 19 characters, which is 11 + 8.
std::size_t remove_stale_temp_files(const fs::path& folder, std::span<const std::string> names) {
    const auto is_temp_name = [&](const std::string& file) {
        for (const auto& name : names) {
            // mkstemp's six letters or digits follow "." + name + "."
            if (file.size() != name.size() + 8 || file[0] != '.' || file.compare(1, name.size(), name) != 0 ||
                file[name.size() + 1] != '.')
                continue;
            bool random_part = true;
            for (std::size_t i = name.size() + 2; i < file.size(); ++i)
                random_part = random_part && std::isalnum(static_cast<unsigned char>(file[i]));
            if (random_part) return true;
        }
        return false;
    };
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        // is_regular_file follows links, so the symlink test keeps links to regular files from
        // being removed.
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
        if (!is_temp_name(it->path().filename().string())) continue;
        // Iteration stops at the first directory error; entries that fail to remove are skipped
        // and not counted.
        if (fs::remove(it->path(), status_ec)) ++removed;
    }
    return removed;
}

}  // namespace norvane::core
