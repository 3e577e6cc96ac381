#pragma once
// Console lines: one whole line per call, never interleaved between threads.
#include <string>
#include <string_view>

namespace norvane {

// Control characters (C0, DEL, C1) and Unicode direction controls (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069) written visibly: "\n", "\r", "\t", else "\u{1b}",
// "\u{202e}". Lines carry text from links, servers and replies; a raw line feed, escape
// sequence or direction override in it could forge lines, recolour the terminal or reorder
// what the line shows. Applied to every console line, log event and log entry.
std::string escape_controls(std::string_view text);

void console_line(std::string_view text);   // standard output
void console_error(std::string_view text);  // standard error

}  // namespace norvane
