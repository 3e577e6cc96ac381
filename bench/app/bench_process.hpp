/*
 * Helpers for benchmark harnesses: they read whole files, measure time spans in milliseconds,
 * start a program with its output logged and stop it again, format numbers, and read the system
 * load. Starting a program exits the whole harness with status 1 if it fails, so callers never see
 * a failed start.
 */
#pragma once
// Helpers both benchmarks use: files, time spans, starting and stopping programs, the load.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace norvane::bench {

using Clock = std::chrono::steady_clock;

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    const pid_t pid = norvane::test::spawn_logged(argv, log);
    // A pid of 0 is taken as a failed start.
    if (pid == 0) {
        std::cerr << "cannot start " << argv[0] << "\n";
        std::exit(1);
    }
    return pid;
}

inline void stop(pid_t pid) {
    // Pids of 0 or below are skipped, since kill would then signal a whole process group or every
    // process.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Up to 100 polls 50 ms apart, about 5 s of grace, before SIGKILL; both paths reap the child.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

inline std::string fixed(double v, const char* fmt) {
    char buf[64];
    // `fmt` must take exactly one double; anything past 63 characters is cut off.
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

inline std::string load_average() {
    std::string s = read_file("/proc/loadavg");
    // This keeps the first three fields, up to the third space: "0.52 0.48 0.40 1/345 6789" gives
    // "0.52 0.48 0.40".
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

}  // namespace norvane::bench
