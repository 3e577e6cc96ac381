#pragma once
// Helpers for tests that start their own servers (a session bus, a notification server,
// a virtual display): start and stop by process id, read the first line a server prints,
// isolated user folders, and waiting for a condition with a generous time-out.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvane::notify::testing {

// Starts `argv` (looked up on PATH); its standard output goes to *out_fd when given.
inline GPid spawn(const std::vector<std::string>& argv, int* out_fd = nullptr) {
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                  nullptr, &pid, nullptr, out_fd, nullptr, nullptr))
        return 0;
    return pid;
}

inline void stop(GPid pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Starts `argv` and returns its pid and the first line it prints (empty when none came).
inline std::pair<GPid, std::string> spawn_and_read_line(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    int fd = -1;
    const GPid pid = spawn(argv, &fd);
    std::string line;
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        char c;
        while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
        ::close(fd);
    }
    return {pid, line};
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// HOME and the XDG folders under `root` (runtime folder mode 0700): nothing touches the
// real user's files.
inline void isolate_user_folders(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
}

// A private session bus: its pid and address (address empty when it did not start).
inline std::pair<GPid, std::string> start_session_bus() {
    return spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
}

}  // namespace norvane::notify::testing
