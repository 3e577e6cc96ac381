#pragma once
// The UTF-8 checks under the names the connection code uses.

#include "core/utf8.hpp"

namespace norvane::connection {

using core::is_valid_utf8;
using core::utf8_lossy;
using core::utf8_sequence_length;

}  // namespace norvane::connection
