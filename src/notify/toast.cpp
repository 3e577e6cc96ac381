/*
 * Shows incoming calls as desktop notifications with Reject and Accept buttons, and turns clicks
 * on them back into app events. A process-wide factory makes the notifier. create_toast_notifier
 * reuses the notifier it made last, kept in latest_notifier under factory_mutex, and
 * withdraw_call_toast reaches that same notifier without needing a provider. show_toast finds the
 * header picture, builds the toast with build_call_toast, and gives it callbacks that end only
 * that call's ringing. It then makes room and shows, both under one lock. Button arguments of the
 * form action:id come back through on_toast_activated, which parses them and emits the accept or
 * reject event.
 */
#include "notify/toast.hpp"

#include <cstdint>
#include <mutex>
#include <system_error>

#include <boost/asio/post.hpp>

#include "core/console.hpp"
#include "core/utf8.hpp"
#include "notify/custom_window.hpp"
#include "notify/notify_log.hpp"
#include "runtime/runtime.hpp"

namespace norvane::notify {

namespace {

// Guards notifier_factory and latest_notifier; each reader copies them out under the lock and uses
// the copies after releasing it.
std::mutex factory_mutex;
// Empty until set_toast_notifier_factory runs; create_toast_notifier then fails with "no desktop
// notification service installed".
ToastNotifierFactory notifier_factory;
std::shared_ptr<ToastNotifier> latest_notifier;  // under factory_mutex

constexpr std::string_view kHeaderFile = "notification-header.png";

void toast_log(log::Level level, std::string_view text) { log_event(level, kTargetToast, text); }

// Call toasts never expire while their call rings, so a flood of calls must not pile them up:
// as with the call windows, beyond kMaxCallWindows the oldest one still shown gives way.
void make_room_for_call_toast(ToastNotifier& notifier, const std::string& tag) {
    // Every tag in the group that the notifier still counts as shown, oldest first, so front() is
    // always the one to give way.
    std::vector<std::string> shown = notifier.shown_tags(kToastGroup);
    std::erase(shown, tag);  // the same call again replaces its own toast
    // With kMaxCallWindows other toasts shown, the loop withdraws exactly one, leaving
    // kMaxCallWindows - 1 so the new toast brings the count back to the limit. A failed withdraw
    // is only logged, so the loop still ends because it counts its own copy.
    while (shown.size() >= kMaxCallWindows) {
        const std::string oldest = shown.front();
        shown.erase(shown.begin());
        const std::string text = "Too many call notifications shown (" + std::to_string(kMaxCallWindows) +
                                 "), the oldest gives way: " + oldest;
        console_line("⚠️  " + text);
        toast_log(log::Level::Warn, text);
        if (auto r = notifier.withdraw(kToastGroup, oldest); !r)
            toast_log(log::Level::Error, "Failed to withdraw desktop notification " + oldest + ": " + r.error());
    }
}

}  // namespace

// Replacing the factory drops the cached notifier under the same lock, so no later provider can
// get a notifier from the old factory.
void set_toast_notifier_factory(ToastNotifierFactory factory) {
    std::lock_guard lock(factory_mutex);
    notifier_factory = std::move(factory);
    latest_notifier.reset();  // the next call makes one from the new factory
}

// Reserves the input size; escapes only grow the output, for example "a<b" becomes "a&lt;b" (6
// bytes from 3).
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t':
            case '\n':
            case '\r': out += ch; break;
            default:
                // The cast matters where char is signed: UTF-8 bytes 0x80 and above would be
                // negative and fall below 0x20, so multibyte characters would turn into U+FFFD.
                // Only C0 controls other than tab, newline and CR are replaced.
                if (static_cast<unsigned char>(ch) < 0x20)
                    out += "\xEF\xBF\xBD";  // not allowed in XML, even escaped
                else
                    out += ch;
        }
    }
    return out;
}

Toast build_call_toast(const CallNotification& n, const std::optional<std::filesystem::path>& header_image) {
    Toast t;
    // A caller with no name shows the number as the title, so the title is never empty when from
    // is set.
    t.title = n.caller_name.empty() ? n.from : n.caller_name;
    t.body = n.from;
    t.image = header_image;
    // The arguments carry the full call id after the prefix; parse_toast_arguments later splits
    // them at the first colon, so an id that itself holds colons comes back whole.
    t.actions = {
        {"Reject", "Decline the call", "reject:" + n.id, "Critical"},
        {"Accept", "Answer the call", "accept:" + n.id, "Success"},
    };
    // Tag and group together identify the toast, so showing the same call again replaces it, and
    // withdraw(kToastGroup, id) finds it.
    t.tag = n.id;
    t.group = std::string(kToastGroup);
    t.long_duration = true;
    t.ringing_call = true;

    std::string x = R"(<toast useButtonStyle="True" duration="long"><visual><binding template="ToastGeneric">)";
    x += R"(<text id="1">)" + xml_escape(t.title) + "</text>";
    x += R"(<text id="2">)" + xml_escape(t.body) + "</text>";
    if (t.image) x += R"(<image src=")" + xml_escape("file://" + t.image->generic_string()) + R"(" placement="hero"/>)";
    x += "</binding></visual><actions>";
    for (const auto& a : t.actions) {
        x += R"(<action content=")" + xml_escape(a.content) + R"(" arguments=")" + xml_escape(a.arguments) +
             R"(" hint-buttonStyle=")" + a.button_style + R"(" hint-toolTip=")" + xml_escape(a.tooltip) + R"("/>)";
    }
    x += "</actions></toast>";
    t.xml = std::move(x);
    return t;
}

// Candidates are tried in order and the first file that exists decides the result. If that file
// cannot be canonicalized or gives a non-UTF-8 path, the search ends with no picture instead of
// trying the later candidates.
std::optional<std::filesystem::path> find_notification_header(const std::filesystem::path& resource_dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    // An empty resource folder would make the candidate a relative images/... path, which the
    // working-folder candidates below already cover.
    if (!resource_dir.empty()) candidates.push_back(resource_dir / "images" / kHeaderFile);
    candidates.push_back(fs::path("..") / "images" / kHeaderFile);
    candidates.push_back(fs::path("images") / kHeaderFile);

    for (const auto& path : candidates) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        toast_log(log::Level::Info, "🔍 Found notification header at: " + path.string());
        auto canonical = fs::canonical(fs::absolute(path, ec), ec);
        if (ec) {
            toast_log(log::Level::Warn, "❌ Failed to canonicalize " + path.string() + ": " + ec.message());
            return std::nullopt;
        }
        toast_log(log::Level::Info, "✅ Canonicalized to: " + canonical.string());
        if (!core::is_valid_utf8(canonical.string())) return std::nullopt;  // cannot be named in the toast
        return canonical;
    }
    toast_log(log::Level::Warn, "⚠️  Notification header not found. Tried paths:");
    for (const auto& path : candidates) toast_log(log::Level::Warn, "   - " + path.string());
    return std::nullopt;
}

// Splits at the first colon only: "accept:a:b" gives {"accept", "a:b"}, and ":x" gives an empty
// action that on_toast_activated rejects as unknown.
std::optional<ToastArguments> parse_toast_arguments(std::string_view arguments) {
    const auto colon = arguments.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return ToastArguments{std::string(arguments.substr(0, colon)), std::string(arguments.substr(colon + 1))};
}

void on_toast_activated(platform::AppHandle& app, const std::optional<std::string>& arguments,
                        const std::function<void()>& stop_ringtone) {
    toast_log(log::Level::Info, "🔔 Notification activated (button clicked)");
    // Ringing stops before the arguments are looked at, so a click on the body or an unknown
    // action also ends it.
    if (stop_ringtone) stop_ringtone();
    if (!arguments) return;
    toast_log(log::Level::Info, "  Button ID: " + *arguments);
    const auto parsed = parse_toast_arguments(*arguments);
    if (!parsed) return;  // a click on the body
    toast_log(log::Level::Info, "  Action: " + parsed->action + ", Call ID: " + parsed->call_id);

    std::string_view event;
    if (parsed->action == "accept")
        event = kAcceptEvent;
    else if (parsed->action == "reject")
        event = kRejectEvent;
    else {
        toast_log(log::Level::Warn, "  Unknown action: " + parsed->action);
        return;
    }
    // The payload is the call id as a JSON string. A failed emit is only logged; the ringing has
    // already been stopped.
    if (auto r = app.emit(event, nlohmann::json(parsed->call_id)); !r)
        toast_log(log::Level::Error, "  Failed to emit " + std::string(event) + " event: " + r.error());
    else
        toast_log(log::Level::Info, "  ✅ Emitted " + std::string(event) + " event for call " + parsed->call_id);
}

void on_toast_dismissed(const std::function<void()>& stop_ringtone) {
    toast_log(log::Level::Info, "🔔 Notification dismissed, stopping ringtone");
    if (stop_ringtone) stop_ringtone();
}

ToastNotificationProvider::ToastNotificationProvider(std::shared_ptr<platform::AppHandle> app,
                                                     std::shared_ptr<ToastNotifier> notifier, EndRinging end_ringing,
                                                     LateFailure late_failure)
    : app_(std::move(app)),
      notifier_(std::move(notifier)),
      end_ringing_(std::move(end_ringing)),
      late_failure_(std::move(late_failure)) {}

Result<std::string> ToastNotificationProvider::show_toast(const CallNotification& n) {
    const std::string tag = short_call_tag(n.id);
    toast_log(log::Level::Debug, std::string(kShowingToast) + tag);
    // A provider made without a notifier reports failure on each show, so the caller can fall back
    // to another provider.
    if (!notifier_) return fail("Toast notifier not initialized");
    toast_log(log::Level::Debug, "📋 Building toast with scenario=Default and styled action buttons");

    // The header search runs on every show, so a picture added or removed while the app runs is
    // picked up on the next call.
    const Toast toast = build_call_toast(n, find_notification_header(app_->resource_dir()));
    if (toast.image)
        toast_log(log::Level::Info,
                  "📷 Added notification header to notification: file://" + toast.image->generic_string());

    // The callbacks keep their own handle on the app: the toast outlives this provider.
    ToastCallbacks callbacks;
    // Acting on one call's toast ends that call's ringing only: another call may still ring.
    auto end_this_call = [end = end_ringing_, id = n.id] {
        // Captured by value together with the call id, so the callback still works after this
        // provider is gone.
        if (end) end(id);
    };
    callbacks.activated = [app = app_, end_this_call](std::optional<std::string> arguments) {
        on_toast_activated(*app, arguments, end_this_call);
    };
    callbacks.dismissed = [end_this_call] { on_toast_dismissed(end_this_call); };
    // A toast the server refuses after show returned is reported as the window road reports a
    // window that failed late: logged, and told to whoever asked, on a worker thread.
    callbacks.failed = [late = late_failure_](const std::string& error) {
        toast_log(log::Level::Error, "❌ Failed to show toast: " + error);
        // The notifier may run this callback on its own thread; posting to the runtime's io
        // context keeps the caller's handler off that thread.
        if (late)
            boost::asio::post(rt::io(), [late, text = std::string(kShowToastFailed) + error] { late(text); });
    };

    // One call's toast at a time makes room and shows, so two never take the same room.
    static std::mutex showing;
    // Function-static, so the lock is shared by every provider, not only this one.
    std::lock_guard lock(showing);
    make_room_for_call_toast(*notifier_, n.id);
    toast_log(log::Level::Debug, "📤 Calling toast.show()...");
    if (auto r = notifier_->show(toast, std::move(callbacks)); !r) {
        toast_log(log::Level::Error, "❌ Failed to show toast: " + r.error());
        return fail(std::string(kShowToastFailed) + r.error());
    }
    toast_log(log::Level::Info, std::string(kToastShown) + tag);
    // Returns the full call id, which dismiss_toast and withdraw_call_toast take as the tag.
    return n.id;
}

Result<> ToastNotificationProvider::dismiss_toast(std::string_view call_id) {
    toast_log(log::Level::Debug, std::string(kDismissingToast) + std::string(call_id));
    // Without a notifier nothing can be shown, so there is nothing to withdraw and this counts as
    // success.
    if (!notifier_) return {};
    return notifier_->withdraw(kToastGroup, call_id);
}

std::shared_ptr<ToastNotificationProvider> create_toast_notifier(std::shared_ptr<platform::AppHandle> app,
                                                                 LateFailure late_failure, EndRinging end_ringing) {
    ToastNotifierFactory factory;
    std::shared_ptr<ToastNotifier> notifier;
    {
        std::lock_guard lock(factory_mutex);
        // Copies are taken so that the factory call below, which can block, runs without holding
        // factory_mutex.
        factory = notifier_factory;
        notifier = latest_notifier;
    }
    // One notifier for the run: asking the server what it can do is a blocking call, made
    // once, not for every call. A server that was missing is asked again at the next call.
    if (notifier)
        return std::make_shared<ToastNotificationProvider>(std::move(app), std::move(notifier),
                                                           std::move(end_ringing), std::move(late_failure));
    Result<std::shared_ptr<ToastNotifier>> made =
        factory ? factory() : fail("no desktop notification service installed");
    // A factory that succeeds with a null pointer counts as a failure and is logged as "no
    // notifier". Nothing is cached, so the next call asks the factory again.
    if (made && *made) {
        notifier = std::move(*made);
        {
            std::lock_guard lock(factory_mutex);
            latest_notifier = notifier;
        }
        toast_log(log::Level::Info, kToastNotifierCreated);
    } else {
        toast_log(log::Level::Error,
                  std::string(kToastNotifierFailed) + (made ? std::string("no notifier") : made.error()));
    }
    // Returned even on failure; its is_available() then reports false.
    return std::make_shared<ToastNotificationProvider>(std::move(app), std::move(notifier), std::move(end_ringing),
                                                       std::move(late_failure));
}

void withdraw_call_toast(std::string_view call_id) {
    std::shared_ptr<ToastNotifier> notifier;
    {
        std::lock_guard lock(factory_mutex);
        // Holding its own copy keeps the notifier alive through withdraw even if the factory is
        // replaced at the same time.
        notifier = latest_notifier;
    }
    if (!notifier) return;
    toast_log(log::Level::Debug, std::string(kDismissingToast) + std::string(call_id));
    if (auto r = notifier->withdraw(kToastGroup, call_id); !r)
        toast_log(log::Level::Warn, "Failed to withdraw desktop notification: " + r.error());
}

}  // namespace norvane::notify
