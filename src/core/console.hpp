#pragma once
// Console lines: one whole line per call, never interleaved between threads.
#include <string>
#include <string_view>

namespace norvane {

// Control characters (C0, DEL, C1) written visibly: "\n", "\r", "\t", else "\u{1b}". Lines
// carry text from links, servers and replies; a raw line feed or escape sequence in it could
// forge lines or recolour the terminal. Applied to every console line, log event and log entry.
std::string escape_controls(std::string_view text);

void console_line(std::string_view text);   // standard output
void console_error(std::string_view text);  // standard error

}  // namespace norvane
