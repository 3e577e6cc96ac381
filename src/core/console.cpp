#include "core/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace norvane {
namespace {
std::mutex console_mutex;

void write_line(std::FILE* stream, std::string_view text) {
    std::string line = escape_controls(text);
    line.push_back('\n');
    std::lock_guard lock(console_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}
}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: terminals read some of them as escape sequences too
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void console_line(std::string_view text) { write_line(stdout, text); }
void console_error(std::string_view text) { write_line(stderr, text); }

}  // namespace norvane
