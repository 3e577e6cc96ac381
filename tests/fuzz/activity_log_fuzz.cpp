// The activity log file (debug.log) as the log view reads it back.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "connection/activity_log.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

namespace {

// A data folder of the target's own, removed at exit.
const std::filesystem::path& log_file() {
    static const std::filesystem::path file = [] {
        char tmpl[] = "/tmp/norvane-fuzz-log-XXXXXX";
        const std::filesystem::path dir = ::mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        static const std::filesystem::path cleanup = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(cleanup, ec);
        });
        return *connection::debug_log_path();
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& file = log_file();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto entries = connection::read_debug_logs();
    fuzz::require(entries.has_value(), "a readable log file is refused");
    return 0;
}
