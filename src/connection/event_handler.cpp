/*
 * Routes each decoded ActionCable message for this device to its handler. Call-ending and clearing
 * messages stop the call's ringtone and close its window. An incoming call or test notification
 * reads the settings once, may start a ringtone, and shows a window through the client's
 * CallAlerts. A ringtone update saves the settings under their lock. The three messages that end
 * the session tell the front end through an emitted event and return a session error; every other
 * type returns an empty result, so the session goes on.
 */
#include "connection/event_handler.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connection/activity_log.hpp"
#include "connection/cable_address.hpp"
#include "connection/outgoing.hpp"
#include "connection/websocket_client.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"
#include "core/decimal.hpp"
#include "core/json/text.hpp"
#include "core/records/cable.hpp"
#include "core/settings.hpp"

namespace norvane::connection {

using nlohmann::json;

namespace {

constexpr std::string_view kVersion = NORVANE_VERSION;
// Handed to the player as its timeout, in seconds.
constexpr std::uint64_t kRingtoneTimeoutSeconds = 30;
// Every test notification uses this call id. A new one can then close the previous window, and the
// delayed close finds the window it opened.
constexpr std::string_view kTestCallId = "test_notification";

// The value under `key` when `obj` is an object holding a string there.
const std::string* text_at(const json& obj, std::string_view key) {
    // Null for a non-object, a missing key or a non-string value. The pointer points into obj and
    // is valid only while obj lives.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Same lookup as text_at, but for any JSON type; the caller checks the type itself.
const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string text_or(const json& obj, std::string_view key, std::string_view fallback) {
    const std::string* s = text_at(obj, key);
    return s ? *s : std::string(fallback);
}

void entry(WebSocketClient& client, std::string_view type, std::string_view message) {
    debug_log_entry(*client.app_handle, type, message);
}

void emit(WebSocketClient& client, std::string_view event, const json& payload) {
    (void)client.app_handle->emit(event, payload);
}

// Call identifier of the five call messages: data.call_id, else data.server_call_id.
std::string call_rule_id(const json& message) {
    // A call_id that is present but not a string gives "N/A" without trying server_call_id,
    // because only a missing key moves on. For example, {"data":{"server_call_id":"s1"}} gives
    // "s1".
    const json* data = member(message, "data");
    if (!data || !data->is_object()) return "N/A";
    const json* id = member(*data, "call_id");
    if (!id) id = member(*data, "server_call_id");
    return id && id->is_string() ? id->get<std::string>() : "N/A";
}

// Call identifier of the two clearing messages.
std::string clear_rule_id(const json& message) {
    // Tries data.server_call_id, then data.reference_id. If the chosen id is not a string, or data
    // is missing, it falls back to the top-level reference_id, else "N/A".
    if (const json* data = member(message, "data"); data && data->is_object()) {
        const json* id = member(*data, "server_call_id");
        if (!id) id = member(*data, "reference_id");
        if (id && id->is_string()) return id->get<std::string>();
    }
    return text_or(message, "reference_id", "N/A");
}

// One row per ending message type. marker prefixes the console line, entry_type is the debug log
// level, and raw_line prints the whole message first.
struct CallEnding {
    std::string_view type;
    std::string_view label;  // the call messages' label; empty for the clearing messages
    std::string_view marker;
    std::string_view entry_type;
    bool raw_line;
};

// handle_cable_message scans this table before every other type, in order. A row with an empty
// label takes the clearing path in handle_call_ending.
constexpr CallEnding kCallEndings[] = {
    {"call_answered", "Call answered", "✅ ", "info", true},     {"call_rejected", "Call rejected", "❌ ", "info", true},
    {"call_missed", "Call missed", "📵 ", "info", false},        {"call_ended", "Call ended", "📴 ", "info", false},
    {"call_failed", "Call failed", "⚠️  ", "error", false}, {"notification_cleared", "", "✅ ", "info", true},
    {"notification_cancelled", "", "🚫 ", "info", true},
};

void handle_call_ending(WebSocketClient& client, const json& message, const CallEnding& kind) {
    if (kind.raw_line) console_line(fmt::format("📥 Raw {} data: {}", kind.type, core::json::dump_compact(message)));
    std::string line;
    std::string call_id;
    if (!kind.label.empty()) {
        call_id = call_rule_id(message);
        line = caller_log_line(call_id, kind.label, message);
    } else {
        call_id = clear_rule_id(message);
        std::string caller = caller_display_text(message);
        if (kind.type == "notification_cleared") {
            line = fmt::format("[{}] Call cleared (answered elsewhere){}", mask_for_log(call_id), caller);
        } else {
            // Takes data.reason first, then the top-level reason; a non-string value at either
            // place is skipped, leaving "unknown".
            std::string reason = "unknown";
            const json* data = member(message, "data");
            if (const std::string* r = data ? text_at(*data, "reason") : nullptr)
                reason = *r;
            else if (const std::string* top = text_at(message, "reason"))
                reason = *top;
            line = fmt::format("[{}] Call cancelled: {}{}", mask_for_log(call_id), reason, caller);
        }
    }
    console_line(std::string(kind.marker) + line);
    entry(client, kind.entry_type, line);
    // Runs with whatever id was derived, "N/A" included. The ringtone is ended before the window
    // is closed.
    client.alerts->end_ringing(call_id);
    client.alerts->close_call(call_id);
}

// What a frame that rings reads from the settings file, read once for the whole frame; the
// defaults when the file cannot be read.
core::Settings settings_snapshot() { return core::load_settings().value_or(core::default_settings()); }

// The ringtone of an incoming call or a test notification: the configured one, else the
// bundled default.
Result<void> start_ringtone(WebSocketClient& client, std::string_view call_id, const core::Settings& settings) {
    // A configured path wins. Only without one is the bundled default asked for; if neither
    // exists, the player gets no path.
    std::optional<std::string> path = settings.ringtone_path;
    if (!path) {
        if (auto found = client.alerts->default_ringtone()) path = found->string();
    }
    // Keeps the volume within [0, 1], so a stored 1.4 plays at 1.0.
    return client.alerts->play_ringtone(call_id, path, std::clamp(settings.ringtone_volume, 0.0f, 1.0f),
                                        std::optional<std::string>(settings.audio_device), kRingtoneTimeoutSeconds);
}

// How a call's notification that could not be shown is reported, at once or later.
void report_show_failure(platform::AppHandle& app, const std::string& error) {
    // Used both for an immediate failure and for a failure reported later through the callback, so
    // the two read the same.
    console_error("❌ Failed to create notification window: " + error);
    debug_log_entry(app, "error", "Failed to create notification window: " + error);
}

void handle_incoming_call(WebSocketClient& client, const json& message) {
    console_line("📥 Raw incoming_call data: " + core::json::dump_compact(message));
    auto event = core::read_incoming_call_event(message);
    // A message that cannot be read as an incoming call is dropped after its raw line is printed,
    // with no alert.
    if (!event) return;
    const core::Settings settings = settings_snapshot();
    const core::IncomingCallData& data = event->data;
    const auto& contact = event->resolved_contact;

    std::string call_id = data.call_id.value_or("unknown");
    std::string from = data.from.value_or("Unknown");
    std::string to = data.to.value_or("Unknown");

    // With a contact, its name is used, else the number, even when the message carries
    // caller_name. Without a contact, a non-empty caller_name wins. Otherwise the number is used,
    // or "Anonymous" when the number is empty or "Unknown" (the value a missing from becomes).
    std::string caller_name;
    if (contact) {
        caller_name = contact->name ? *contact->name : from;
    } else if (data.caller_name && !data.caller_name->empty()) {
        caller_name = *data.caller_name;
    } else {
        caller_name = (from.empty() || from == "Unknown") ? "Anonymous" : from;
    }

    std::optional<std::string> action_url;
    // The contact's action URL replaces the message's only when the contact's metadata sets one.
    if (contact && contact->metadata && contact->metadata->action_url)
        action_url = contact->metadata->action_url;
    else
        action_url = data.action_url;

    if (action_url) {
        console_line("🔗 Action URL available: " + *action_url);
        // A URL without an http or https scheme is dropped. It is then neither opened here nor
        // passed on to the notification.
        if (!action_url->starts_with("https://") && !action_url->starts_with("http://")) {
            console_error("⚠️  Rejecting action URL with unsafe scheme: " + *action_url);
            action_url.reset();
        } else if (settings.auto_open_action_url && settings.auto_open_trigger == "immediately") {
            std::uint32_t delay = settings.auto_open_delay_seconds;
            console_line(fmt::format("🔗 Opening action URL immediately (delay: {}s): {}", delay, *action_url));
            rt::spawn(open_action_url_task(client.app_handle, *action_url, delay));
        }
    }

    std::string line = fmt::format("[{}] Incoming call ({}, {})", mask_for_log(call_id), from, caller_name);
    console_line(fmt::format("📞 {} → {}", line, to));
    entry(client, "info", line);

    // A ringtone failure is logged, but the notification is still shown.
    if (settings.sound_enabled) {
        if (auto played = start_ringtone(client, call_id, settings); !played) {
            console_error("Failed to play ringtone: " + played.error());
            entry(client, "error", "Failed to play ringtone: " + played.error());
        }
    }

    CallNotificationData call;
    call.caller_name = caller_name;
    call.from = from;
    call.to = to;
    call.call_id = call_id;
    call.action_url = action_url;
    if (contact) {
        if (contact->metadata) call.email = contact->metadata->email;
        call.company = contact->company;
        call.contact_type = contact->type;
        call.avatar_url = contact->avatar_url;
    }
    // The callback reports failures that arrive after show_notification returns; the returned
    // result covers immediate ones.
    auto shown = client.alerts->show_notification(
        call, settings, [app = client.app_handle](const std::string& error) { report_show_failure(*app, error); });
    if (shown)
        console_line("📱 Notification window created: " + *shown);
    else
        report_show_failure(*client.app_handle, shown.error());
}

void handle_test_notification(WebSocketClient& client, const json& message) {
    const std::string* text = text_at(message, "message");
    console_line(fmt::format("🧪 [v{}] Test notification: {}", kVersion, text ? *text : "N/A"));

    // The acknowledgement goes out only when an outgoing sender exists; without one it is skipped
    // with no message.
    std::string reply = device_action_frame_text("test_notification_received", client.device_id);
    if (OutgoingSender sender = OUTGOING_SENDER.copy()) {
        if (sender->send(std::move(reply)))
            console_line("📤 Sent test_notification_received to backend");
        else
            console_error("Failed to send test_notification_received: channel closed");
    }

    const core::Settings settings = settings_snapshot();
    if (settings.sound_enabled) {
        if (auto played = start_ringtone(client, kTestCallId, settings); !played)
            console_error("Failed to play ringtone: " + played.error());
    }

    client.alerts->close_call(kTestCallId);  // an earlier test notification still up

    CallNotificationData call;
    call.caller_name = "Test Notification";
    call.from = text ? *text : "Test notification";
    call.to = "You";
    call.call_id = std::string(kTestCallId);
    auto shown = client.alerts->show_notification(call, settings, [](const std::string& error) {
        console_error("❌ Failed to create test notification window: " + error);
    });
    if (shown) {
        console_line("📱 Test notification window created: " + *shown);
        // The window is closed after the lifetime set in the client's session timings, whether or
        // not the user acted on it.
        rt::spawn(close_test_window_task(client.alerts, client.timings.test_window_lifetime));
    } else {
        console_error("❌ Failed to create test notification window: " + shown.error());
    }
}

void handle_ringtone_update(WebSocketClient& client, const json& message) {
    console_line("🔔 Ringtone update received from server");
    if (const std::string* path = text_at(message, "ringtone_path")) {
        // The server names a ringtone; a path could point the player anywhere on disk.
        if (!is_bare_ringtone_name(*path)) {
            console_error("⚠️  Ignoring ringtone update that is not a bare file name: " + *path);
        } else {
            // Load, change and save under the settings lock so a concurrent setter loses nothing.
            bool loaded = false;
            // loaded shows whether the callback ran. A failure before loading prints nothing; a
            // failure after loading prints the save error.
            auto saved = core::modify_settings([&](core::Settings& settings) {
                loaded = true;
                settings.ringtone_path = *path;
            });
            if (!saved) {
                if (loaded) console_error("Failed to save ringtone settings: " + saved.error());
            } else {
                console_line("✅ Ringtone updated to: " + *path);
                // Only after a successful save is the player prepared and the front end told the
                // new name.
                client.alerts->prepare_ringtone();
                emit(client, "ringtone-updated", json{{"ringtone_path", *path}});
            }
        }
    }
    // Handled apart from ringtone_path, so one message can change both, each saved on its own. A
    // volume that is not a number is ignored.
    if (const json* volume = member(message, "volume"); volume && volume->is_number()) {
        double v = volume->get<double>();
        bool loaded = false;
        auto saved = core::modify_settings([&](core::Settings& settings) {
            loaded = true;
            settings.ringtone_volume = std::clamp(static_cast<float>(v), 0.0f, 1.0f);
        });
        if (!saved) {
            if (loaded) console_error("Failed to save volume settings: " + saved.error());
        } else {
            console_line("✅ Volume updated to: " + core::shortest_decimal(v, core::DecimalForm::plain));
        }
    }
}

}  // namespace

bool is_bare_ringtone_name(std::string_view name) {
    // Rejects empty, ".", "..", names over 255 bytes, and any slash, backslash, colon, control
    // byte or DEL. "ring.mp3" passes and "../x" fails on '/'. Bytes are compared unsigned, so
    // UTF-8 letters pass.
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F || c == ':') return false;
    }
    return true;
}

std::string caller_display_text(const json& message) {
    // Reads from data when the message has that key, else from the message itself.
    const json* d = member(message, "data");
    const json& src = d ? *d : message;
    std::string name;
    if (const std::string* n = text_at(src, "caller_name"); n && !n->empty()) name = *n;
    std::string number;
    // from_number is used only when from is absent, so "from": null does not fall back. Empty and
    // "N/A" numbers are dropped.
    const json* num = member(src, "from");
    if (!num) num = member(src, "from_number");
    if (num && num->is_string()) {
        const auto& s = num->get_ref<const std::string&>();
        if (!s.empty() && s != "N/A") number = s;
    }
    // Gives " (+1555, Ann)", " (+1555)", " (Ann)" or an empty string, so callers can append it
    // directly.
    if (!number.empty() && !name.empty()) return fmt::format(" ({}, {})", number, name);
    if (!number.empty()) return fmt::format(" ({})", number);
    if (!name.empty()) return fmt::format(" ({})", name);
    return {};
}

std::string caller_log_line(std::string_view call_id, std::string_view label, const json& message) {
    return fmt::format("[{}] {}{}", mask_for_log(call_id), label, caller_display_text(message));
}

rt::Task<void> open_action_url_task(std::shared_ptr<platform::AppHandle> app, std::string url,
                                    std::uint32_t delay_seconds) {
    // A zero delay opens at once, with no sleep.
    if (delay_seconds > 0) co_await rt::sleep_for(std::chrono::seconds(delay_seconds));
    // The opener runs on the main thread; the task does not wait there for it.
    app->in_window_turn([app, url = std::move(url)] {
        if (auto opened = app->open_url(url); opened)
            console_line("✅ Action URL opened successfully (immediately)");
        else
            console_error("⚠️  Failed to open action URL: " + opened.error());
    });
}

rt::Task<void> close_test_window_task(std::shared_ptr<CallAlerts> alerts, std::chrono::steady_clock::duration lifetime) {
    co_await rt::sleep_for(lifetime);
    alerts->close_test_window(kTestCallId);
}

SessionResult<> handle_cable_message(WebSocketClient& client, const json& message) {
    // Messages without a string target, or aimed at this device, go on; all others are dropped
    // with an empty result.
    if (const std::string* target = text_at(message, "target_device_id"); target && *target != client.device_id) {
        console_line(fmt::format("📭 Ignoring message targeted at device {} (we are {})", *target,
                                 short_device_id(client.device_id)));
        return {};
    }
    const std::string* type_ptr = text_at(message, "type");
    // A message without a string type is ignored.
    if (!type_ptr) return {};
    const std::string& type = *type_ptr;
    // The message as text, only for the lines that print it.
    auto raw = [&message] { return core::json::dump_compact(message); };

    // Call endings are matched before the chain below, and each returns an empty result once
    // handled.
    for (const auto& kind : kCallEndings) {
        if (type == kind.type) {
            handle_call_ending(client, message, kind);
            return {};
        }
    }
    if (type == "incoming_call") {
        handle_incoming_call(client, message);
    } else if (type == "call_state_changed") {
        console_line("🔄 Call state changed: " + text_or(message, "state", "N/A"));
    } else if (type == "ringtone_update") {
        handle_ringtone_update(client, message);
    } else if (type == "settings_updated") {
        console_line("ℹ️  Settings managed locally - ignoring backend update");
    } else if (type == "test_notification") {
        handle_test_notification(client, message);
    } else if (type == "desktop_connected") {
        console_line("🖥️  Desktop norvane connected");
    } else if (type == "desktop_disconnected") {
        console_line("🖥️  Desktop norvane disconnected");
    } else if (type == "device_disconnected") {
        console_line("🚫 Device disconnected by server");
        entry(client, "warning", "Device disconnected by server — will reconnect");
        emit(client, "force-disconnect",
             json{{"message", "Device disconnected by server"}, {"reason", "device_disconnected"}});
        // The front end hears of the disconnect before the session error ends this session.
        return session_error(SessionEnd::DeviceDisconnected, "Device disconnected by server");
    } else if (type == "force_disconnect") {
        console_line("📥 Raw force_disconnect data: " + raw());
        std::string text = text_or(message, "message", "This device has been disconnected remotely");
        std::string reason = text_or(message, "reason", "remote_disconnect");
        console_line(fmt::format("⛔ Force disconnect: {} ({})", text, reason));
        entry(client, "warning", "Force disconnect: " + text);
        emit(client, "force-disconnect", json{{"message", text}, {"reason", reason}});
        return session_error(SessionEnd::ForceDisconnect, "Force disconnect: " + text);
    } else if (type == "force_logout") {
        std::string text = text_or(message, "message", "Device removed — please reactivate");
        console_line("🔒 Force logout: " + text);
        entry(client, "error", "Force logout: " + text);
        // A failure to clear the token is printed, but the event and the session end still follow.
        if (auto cleared = core::clear_auth_token(); !cleared)
            console_error("Failed to clear token on force logout: " + cleared.error());
        emit(client, "force-logout", json{{"message", text}});
        return session_error(SessionEnd::ForceLogout, "Force logout: device removed");
    } else if (type == "connection_confirmed") {
        // The email comes from the token record the client holds, not from the message.
        const std::string& email = client.token_record.user_email;
        console_line(fmt::format("✅ Backend confirmed connection ({})", email));
        entry(client, "info", fmt::format("Backend confirmed connection ({})", email));
    } else if (type == "error") {
        console_line("❌ Backend error event: " + raw());
    } else {
        console_line(fmt::format("❓ Unknown event: {} - data: {}", type, raw()));
    }
    // Every type not handled above, unknown ones included, keeps the session running.
    return {};
}

}  // namespace norvane::connection
