#pragma once
// Addresses handed to the system's URL opener. Only web pages and Teams links may leave the
// program this way: a page or a server must never make us open a local file, run a script
// address or start some other registered handler.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/app_handle.hpp"

namespace norvane::app {

// Why `url` may not be opened, or nothing when its scheme is http, https or msteams (any case).
std::optional<std::string> url_refusal(std::string_view url);

// Checks the address, then hands it to the system's default handler without waiting for it.
// The error is the refusal or the opener's own text.
Result<> open_url_checked(platform::AppHandle& app, std::string_view url);

}  // namespace norvane::app
