#pragma once
#include <expected>
#include <string>

namespace norvane {

// Fallible operations return a value or a human-readable error text.
template <typename T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace norvane
