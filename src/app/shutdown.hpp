#pragma once
// Ending the user's use of the device: Logout tells the backend and forgets the sign-in but
// keeps the program running; Quit tells the backend, keeps the sign-in and ends the program.

#include <memory>
#include <string_view>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "core/result.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app {

enum class ShutdownKind { Logout, Quit };

std::string_view shutdown_kind_name(ShutdownKind kind);

// Only Logout can fail (the stored sign-in could not be cleared). Quit asks the application
// to exit with code 0 after a 100 ms grace period for the last frame to go out. Logout ends
// the connection task of `state` after that grace period, stops a ringing call, closes the
// calls' windows and reports the connection as disconnected.
rt::Task<Result<>> shutdown_application(std::shared_ptr<platform::AppHandle> app, ShutdownKind kind, AppState state);

// logout, close_application.
void register_shutdown_commands(CommandRegistry& registry);

}  // namespace norvane::app
