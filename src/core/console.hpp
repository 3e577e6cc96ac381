#pragma once
// Console lines: one whole line per call, never interleaved between threads.
#include <string_view>

namespace norvane {

void console_line(std::string_view text);    // standard output
void console_error(std::string_view text);   // standard error

}  // namespace norvane
