// The log view's stored entries: read them all, or delete the file; and the view's download,
// saved as a new file in the user's download folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <glib.h>

#include "app/commands.hpp"
#include "connection/activity_log.hpp"
#include "core/paths.hpp"

namespace norvane::app {

namespace fs = std::filesystem;

namespace {

rt::Task<CommandResult> get_debug_logs(CommandContext, CommandCall) {
    auto entries = connection::read_debug_logs();
    if (!entries) co_return fail("Failed to load logs: " + entries.error());
    co_return nlohmann::json(std::move(*entries));
}

rt::Task<CommandResult> clear_debug_logs(CommandContext, CommandCall) {
    if (auto cleared = connection::clear_debug_log_file(); !cleared)
        co_return fail("Failed to clear logs: " + cleared.error());
    co_return nlohmann::json(nullptr);
}

rt::Task<CommandResult> save_debug_logs(CommandContext, CommandCall call) {
    auto text = arg_string(call, "text");
    if (!text) co_return fail(text.error());
    auto folder = ensure_download_folder(user_download_folder());
    if (!folder) co_return fail("Failed to save logs: " + folder.error());
    auto saved = write_new_file(*folder, log_file_stem(std::chrono::system_clock::now()), ".txt", *text);
    if (!saved) co_return fail("Failed to save logs: " + saved.error());
    co_return nlohmann::json(saved->string());
}

}  // namespace

fs::path user_download_folder() {
    // GLib reads the XDG user folders (user-dirs.dirs); without a download entry, ~/Downloads.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return dir ? fs::path(dir) : fs::path(g_get_home_dir()) / "Downloads";
}

Result<fs::path> ensure_download_folder(const fs::path& folder) {
    // An existing folder keeps its mode: it is the user's, and holds more than our logs.
    if (auto made = core::create_folder(folder, fs::perms::owner_all); !made) return fail(made.error());
    return folder;
}

std::string log_file_stem(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char buf[64];
    // ISO 8601 UTC with milliseconds; dashes for the colons, which some file systems refuse.
    std::snprintf(buf, sizeof buf, "vek-norvane-logs-%04d-%02d-%02dT%02d-%02d-%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

Result<fs::path> write_new_file(const fs::path& folder, std::string_view stem, std::string_view ext,
                                std::string_view content) {
    for (int n = 1; n <= 999; ++n) {
        std::string name(stem);
        if (n > 1) name += " (" + std::to_string(n) + ")";
        name += ext;
        const fs::path path = folder / name;
        // O_EXCL: an existing file (or link) of that name is never replaced.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
        for (std::size_t done = 0; done < content.size();) {
            const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                const int err = errno;
                ::close(fd);
                ::unlink(path.c_str());
                return fail(path.string() + ": " + std::strerror(err));
            }
            done += static_cast<std::size_t>(w);
        }
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(path.c_str());
            return fail(path.string() + ": " + std::strerror(err));
        }
        return path;
    }
    return fail("too many files named " + std::string(stem) + " in " + folder.string());
}

void register_log_commands(CommandRegistry& registry) {
    registry.set("get_debug_logs", get_debug_logs);
    registry.set("clear_debug_logs", clear_debug_logs);
    registry.set("save_debug_logs", save_debug_logs);
}

}  // namespace norvane::app
