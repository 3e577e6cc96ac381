/*
 * Accept and reject for incoming calls, both as page commands and as direct functions. Both stop
 * ringing before anything else can fail. Accept turns the stored sign-in's Teams app address into
 * a msteams deep link carrying the call id and opens it; reject sends the rejection over the
 * connection. Ringing stops through a replaceable stopper kept under a mutex, falling back to the
 * audio module when none is set.
 */
#include "app/call_actions.hpp"

#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <nlohmann/json.hpp>

#include "app/open_url.hpp"
#include "audio/player.hpp"
#include "connection/activity_log.hpp"
#include "connection/outgoing.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"
#include "core/records/backend.hpp"

namespace norvane::app {
namespace {

std::mutex stopper_mutex;
// The slot is a function-local static; every read and write of it happens under stopper_mutex.
RingtoneStopper& stopper_slot() {
    static RingtoneStopper stop;
    return stop;
}

void stop_ringing(const std::optional<std::string>& call_id) {
    // The stopper is copied under the lock and called after it is released, so a stopper that
    // calls set_ringtone_stopper does not deadlock on the same mutex.
    RingtoneStopper stop;
    {
        std::lock_guard lock(stopper_mutex);
        stop = stopper_slot();
    }
    // With no stopper set: given a call id, only that call's ringing ends; without one, the
    // ringtone stops altogether.
    if (stop)
        stop(call_id);
    else if (call_id)
        audio::end_call_ringing(*call_id);
    else
        audio::stop_ringtone();
}

// A box edge of "╔" followed by 62 "═".
const std::string kTop = "╔" + [] {
    std::string s;
    for (int i = 0; i < 62; ++i) s += "═";
    return s;
}();
// Skips the byte length of "╔" (three UTF-8 bytes, not one char) so that "╚" replaces it in front
// of the same 62 "═".
const std::string kBottom = "╚" + kTop.substr(std::string_view("╔").size());

// Local time with milliseconds, "%Y-%m-%d %H:%M:%S.mmm".
std::string local_timestamp_millis() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    // Epoch milliseconds modulo 1000, zero-padded to three digits: 7 ms prints as ".007".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("{}.{:03d}", buf, static_cast<int>(ms));
}

// None, or Some("...") quoted and escaped the way the activation's lines show the same address
// (control characters as \u{..}), taken from the record debug form that defines it.
std::string debug_optional(const std::optional<std::string>& v) {
    if (!v) return "None";
    const std::string record = core::debug_text(core::ErrorResponse{*v});
    constexpr std::string_view head = "ErrorResponse { error: ";
    // Relies on the debug text starting with exactly `head` and ending in two characters; for
    // `ErrorResponse { error: "x" }` this keeps `"x"` and gives `Some("x")`.
    return "Some(" + record.substr(head.size(), record.size() - head.size() - 2) + ")";
}

// A missing callId is reported with arg_string's error text; on success the page receives null.
rt::Task<CommandResult> accept_call_command(CommandContext ctx, CommandCall call) {
    auto id = arg_string(call, "callId");
    if (!id) co_return fail(id.error());
    if (auto r = accept_call(*ctx.app, *id); !r) co_return fail(r.error());
    co_return nullptr;
}

rt::Task<CommandResult> reject_call_command(CommandContext ctx, CommandCall call) {
    auto id = arg_string(call, "callId");
    if (!id) co_return fail(id.error());
    if (auto r = reject_call(*ctx.app, *id); !r) co_return fail(r.error());
    co_return nullptr;
}

}  // namespace

// Passing an empty function brings back the fallback to the audio module.
void set_ringtone_stopper(RingtoneStopper stop) {
    std::lock_guard lock(stopper_mutex);
    stopper_slot() = std::move(stop);
}

void end_call_ringing(const std::string& call_id) { stop_ringing(call_id); }

void stop_call_ringtone() { stop_ringing(std::nullopt); }

Result<std::string> teams_deep_link(std::string_view teams_app_url, std::string_view call_id) {
    constexpr std::string_view https = "https://";
    if (!teams_app_url.starts_with(https)) return fail("Invalid Teams URL scheme: " + std::string(teams_app_url));
    std::string link;
    for (size_t pos = 0;;) {
        size_t hit = teams_app_url.find(https, pos);
        if (hit == std::string_view::npos) {
            link.append(teams_app_url.substr(pos));
            break;
        }
        link.append(teams_app_url.substr(pos, hit - pos)).append("msteams://");
        pos = hit + https.size();
    }
    // Invalid UTF-8 in the call id is replaced rather than making dump throw.
    const std::string context = nlohmann::json{{"subEntityId", "accept-call:" + std::string(call_id)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    return link + "?context=" + boost::urls::encode(context, boost::urls::unreserved_chars);
}

// Ringing stops first, so the user gets silence even when there is no sign-in, no Teams address, a
// non-https address or a failure to open the link. Each of these returns an error.
Result<> accept_call(platform::AppHandle& app, const std::string& call_id) {
    console_line("✅ Call " + call_id + " accepted - opening Teams client to handle call");
    connection::debug_log_entry(app, "info", "[" + connection::mask_for_log(call_id) + "] Call accepted");
    end_call_ringing(call_id);

    auto loaded = core::stored_sign_in();
    if (!loaded) {
        console_error("❌ " + loaded.error());
        return fail(loaded.error());
    }
    const auto& address = loaded->teams_app_url;
    console_line("📋 DEBUG: Generating deeplink for call: " + call_id);
    console_line("  - Auth token teams_app_url: " + debug_optional(address));
    if (!address) {
        console_error("⚠️  No Teams app URL configured");
        return fail("No Teams app URL configured");
    }
    auto link = teams_deep_link(*address, call_id);
    if (!link) {
        console_error("⚠️  Rejecting Teams URL with unexpected scheme: " + *address);
        return fail(link.error());
    }
    console_line("🔗 Opening Teams app with context: " + *link);
    if (auto opened = open_url_checked(app, *link); !opened) {
        console_error("❌ Failed to open Teams app: " + opened.error());
        return fail("Failed to open Teams app: " + opened.error());
    }
    console_line("✅ Teams app opened successfully - call will be accepted in client");
    return {};
}

// Ringing stops before the rejection is sent, so a failed send still leaves the call silent. The
// send's error text is passed back behind "Failed to reject call: ".
Result<> reject_call(platform::AppHandle& app, const std::string& call_id) {
    const std::string stamp = local_timestamp_millis();
    console_line("");
    console_line(kTop);
    console_line("║ 🎯 REJECT CALL COMMAND INVOKED");
    console_line("║ Timestamp: " + stamp);
    console_line("║ Call ID: " + call_id);
    console_line("║ Source: page bridge command (frontend or notification window)");
    console_line(kBottom);
    connection::debug_log_entry(app, "info", "[" + connection::mask_for_log(call_id) + "] Call rejected");
    console_line("🔇 Stopping ringtone...");
    end_call_ringing(call_id);
    console_line("📤 Calling websocket::send_reject_call()...");
    if (auto sent = connection::send_reject_call(call_id); !sent) {
        console_error("");
        console_error(kTop);
        console_error("║ ❌ REJECT CALL FAILED");
        console_error("║ Error: " + sent.error());
        console_error(kBottom);
        console_error("");
        return fail("Failed to reject call: " + sent.error());
    }
    console_line("");
    console_line(kTop);
    console_line("║ ✅ REJECT CALL COMMAND COMPLETED");
    console_line("║ Call ID: " + call_id);
    console_line("║ Status: Message sent to WebSocket");
    console_line(kBottom);
    console_line("");
    return {};
}

// The page command names are "accept_call" and "reject_call"; both read the "callId" argument.
void register_call_commands(CommandRegistry& registry) {
    registry.set("accept_call", accept_call_command);
    registry.set("reject_call", reject_call_command);
}

}  // namespace norvane::app
