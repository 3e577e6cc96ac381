/*
 * Builds this program's autostart entry from its configured id, name and description with the
 * argument "--minimized", and hands it to the platform layer. An empty path means the running
 * executable, and an error locating it is returned unchanged.
 */
#include "app/autostart.hpp"

#include "app/config.hpp"
#include "app/program_paths.hpp"

namespace norvane::app {

namespace fs = std::filesystem;

namespace {

Result<fs::path> program_or_running(const fs::path& program) {
    if (!program.empty()) return program;
    return running_program();
}

}  // namespace

platform::AutostartEntry autostart_entry(const fs::path& program) {
    return {std::string(config::identifier),
            std::string(config::product_name),
            std::string(config::description),
            program,
            {"--minimized"}};
}

Result<> enable_autostart(const fs::path& program) {
    auto exe = program_or_running(program);
    if (!exe) return fail(exe.error());
    return platform::enable_autostart(autostart_entry(*exe));
}

Result<bool> refresh_autostart(const fs::path& program) {
    auto exe = program_or_running(program);
    if (!exe) return fail(exe.error());
    return platform::refresh_autostart(autostart_entry(*exe));
}

// Only the application id is needed to find the entry to remove.
Result<> disable_autostart() { return platform::disable_autostart(config::identifier); }

}  // namespace norvane::app
