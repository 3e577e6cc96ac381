#pragma once
// Answering a ringing call from the desktop: accept hands it to Teams through a deep link
// that names the call, reject tells the backend on the live connection. Both stop the
// ringtone before anything can fail.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "core/result.hpp"
#include "platform/app_handle.hpp"

namespace norvane::app {

// The Teams link for `call_id`: the stored Teams address (it must begin with "https://";
// every "https://" in it becomes "msteams://"), then "?context=" and the percent-encoded
// JSON {"subEntityId":"accept-call:<call_id>"}. Error: "Invalid Teams URL scheme: " + address.
Result<std::string> teams_deep_link(std::string_view teams_app_url, std::string_view call_id);

Result<> accept_call(platform::AppHandle& app, const std::string& call_id);
Result<> reject_call(platform::AppHandle& app, const std::string& call_id);

// What ends a call's ringing (default: the process-wide player); nullopt ends every call's.
// Tests install a recorder; an empty function restores the default.
using RingtoneStopper = std::function<void(const std::optional<std::string>& call_id)>;
void set_ringtone_stopper(RingtoneStopper stop);
// The call rings no more; the ringtone goes on while another call still rings.
void end_call_ringing(const std::string& call_id);
// Silences every ringing call (logout).
void stop_call_ringtone();

// accept_call, reject_call.
void register_call_commands(CommandRegistry& registry);

}  // namespace norvane::app
