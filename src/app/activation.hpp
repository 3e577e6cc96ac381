#pragma once
// Signing the device in with an activation code: stop the running connection, post the code
// with the device description, store the sign-in and the backend address, connect afresh.

#include <string_view>

#include "app/commands.hpp"
#include "core/result.hpp"

namespace norvane::app {

// Backend addresses must be https; plain http only for loopback hosts (tests, local
// development), since the activation reply carries the bearer token.
Result<> check_backend_address(std::string_view backend_url);

// activate_device.
void register_activation_commands(CommandRegistry& registry);

}  // namespace norvane::app
