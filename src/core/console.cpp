#include "core/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace norvane {
namespace {
std::mutex console_mutex;

void write_line(std::FILE* stream, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::lock_guard lock(console_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}
}  // namespace

void console_line(std::string_view text) { write_line(stdout, text); }
void console_error(std::string_view text) { write_line(stderr, text); }

}  // namespace norvane
