#include "notify/custom_window.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/console.hpp"
#include "core/decimal.hpp"
#include "notify/notify_log.hpp"
#include "runtime/runtime.hpp"

namespace norvane::notify {

namespace {

constexpr std::int32_t kMargin = 20;
constexpr std::int32_t kStackGap = 10;  // between stacked call windows

std::string encode(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string step_failure_text(const platform::WindowStepError& e) {
    switch (e.step) {
        case platform::WindowStep::create: return "Failed to create notification window: " + e.text;
        case platform::WindowStep::work_area: return "Failed to get monitor: " + e.text;
        case platform::WindowStep::no_monitor: return e.text;
        case platform::WindowStep::outer_size: return "Failed to get window size: " + e.text;
        case platform::WindowStep::move: return "Failed to set position: " + e.text;
        case platform::WindowStep::show: return "Failed to show window: " + e.text;
        case platform::WindowStep::focus: return "Failed to focus window: " + e.text;
    }
    return e.text;
}

// The outcome of a window built in a main-loop turn that may come after the caller has
// returned: known by then, the caller returns it; known later, a failure is handed to a
// worker thread (or only logged when nobody asked).
class PendingOutcome {
public:
    void settle(Result<std::string> result, const LateFailure& late) {
        {
            std::lock_guard lock(mutex_);
            if (!caller_returned_) {
                result_ = std::move(result);
                return;
            }
        }
        if (result) return;
        if (late) {
            boost::asio::post(rt::io(), [late, error = result.error()] { late(error); });
        } else {
            console_error("❌ " + result.error());
            log_event(log::Level::Error, kTargetCustomWindow, result.error());
        }
    }
    // What the caller returns: the outcome when known, else `label` as on its way.
    Result<std::string> caller_returns(const std::string& label) {
        std::lock_guard lock(mutex_);
        caller_returned_ = true;
        return result_ ? std::move(*result_) : Result<std::string>(label);
    }

private:
    std::mutex mutex_;
    bool caller_returned_ = false;
    std::optional<Result<std::string>> result_;
};

}  // namespace

float clamp_notification_scale(float scale) { return std::clamp(scale, 0.5f, 2.0f); }

std::string notification_query(const NotificationWindowRequest& r, float scale) {
    std::string q = "?caller_name=" + encode(r.caller_name) + "&from=" + encode(r.from) + "&to=" + encode(r.to) +
                    "&call_id=" + encode(r.call_id);
    const std::pair<const char*, const std::optional<std::string>*> optional_fields[] = {
        {"&action_url=", &r.action_url},     {"&email=", &r.email},           {"&company=", &r.company},
        {"&contact_type=", &r.contact_type}, {"&avatar_url=", &r.avatar_url},
    };
    for (const auto& [key, value] : optional_fields)
        if (value->has_value()) q += key + encode(**value);
    q += "&scale=" + core::shortest_decimal(scale);
    return q;
}

Position notification_window_position(const platform::Rect& area, const platform::Size& outer,
                                      std::string_view position, std::size_t slot) {
    // Wrapping 32-bit arithmetic, as the window system's coordinates are.
    auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    const std::int64_t shift = static_cast<std::int64_t>(std::min<std::size_t>(slot, kMaxCallWindows)) *
                               (std::int64_t{outer.height} + kStackGap);
    const std::int32_t left = i32(std::int64_t{area.x} + kMargin);
    const std::int32_t top = i32(std::int64_t{area.y} + kMargin + shift);
    const std::int32_t right = i32(std::int64_t{area.x} + area.width - outer.width - kMargin);
    const std::int32_t bottom = i32(std::int64_t{area.y} + area.height - outer.height - kMargin - shift);
    if (position == "top_left") return {left, top};
    if (position == "top_right") return {right, top};
    if (position == "bottom_left") return {left, bottom};
    return {right, bottom};
}

std::size_t call_window_capacity(const platform::Rect& area, const platform::Size& outer) {
    const std::int64_t usable = std::int64_t{area.height} - 2 * kMargin + kStackGap;
    const std::int64_t step = std::int64_t{outer.height} + kStackGap;
    if (step <= 0 || usable < step) return 1;
    return static_cast<std::size_t>(std::min<std::int64_t>(usable / step, kMaxCallWindows));
}

void CallWindowStack::close_oldest_beyond(platform::AppHandle& app, const std::string& label, std::size_t capacity) {
    if (app_ != &app) {  // another program handle (tests)
        entries_.clear();
        last_capacity_ = 0;
    }
    app_ = &app;
    std::erase_if(entries_, [&](const Entry& e) { return e.label == label || !app.window_exists(e.label); });
    while (entries_.size() >= capacity) {
        const Entry oldest = entries_.front();
        entries_.erase(entries_.begin());
        const std::string text =
            "Too many call windows open (" + std::to_string(capacity) + "), the oldest gives way: " + oldest.label;
        console_line("⚠️  " + text);
        log_event(log::Level::Warn, kTargetCustomWindow, text);
        if (auto closed = app.window_close(oldest.label); !closed)
            log_event(log::Level::Error, kTargetCustomWindow,
                      "Failed to close notification window " + oldest.label + ": " + closed.error());
    }
}

void CallWindowStack::make_room_ahead(platform::AppHandle& app, const std::string& label) {
    std::lock_guard lock(mutex_);
    if (app_ == &app && last_capacity_ > 0) close_oldest_beyond(app, label, last_capacity_);
}

std::size_t CallWindowStack::make_room(platform::AppHandle& app, const std::string& label, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    capacity = std::clamp<std::size_t>(capacity, 1, kMaxCallWindows);
    close_oldest_beyond(app, label, capacity);
    last_capacity_ = capacity;
    auto free_slot = [&]() -> std::optional<std::size_t> {
        for (std::size_t slot = 0; slot < capacity; ++slot)
            if (std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.slot == slot; }))
                return slot;
        return std::nullopt;
    };
    // Fewer entries than slots, so one is free.
    const std::size_t slot = free_slot().value_or(0);
    entries_.push_back({label, slot});
    return slot;
}

CallWindowStack& program_call_windows() {
    static CallWindowStack stack;
    return stack;
}

Result<std::string> show_notification_window(const NotificationWindowRequest& request, const SettingsReader& settings) {
    platform::AppHandle* app = request.app;
    CallWindowStack* stack = request.stack ? request.stack : &program_call_windows();
    const NotifySettings chosen = settings();
    const float scale = clamp_notification_scale(chosen.notification_scale);
    const std::string query = notification_query(request, scale);
    console_line("🔗 Notification query string: " + query);

    platform::WindowSpec spec;
    spec.label = notification_window_label(request.call_id);
    // The call view's own entry page: a call window runs none of the main window's start-up.
    spec.url = "/notification.html" + query;
    spec.title = "Incoming Call";
    spec.width = kCallWindowWidth * static_cast<double>(scale);
    spec.height = kCallWindowHeight * static_cast<double>(scale);
    spec.resizable = false;
    spec.visible = false;  // shown only once it has been placed
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.focused = true;
    spec.skip_taskbar = true;
    // A window kept ready loaded its theme earlier: it gets the one of this call.
    spec.ready_page_detail = {{"theme", chosen.theme}};
    const std::string label = spec.label;
    const std::string position = request.apply_position ? chosen.notification_position : std::string("bottom_right");

    // The slot is chosen in the same main-loop turn that places the window, so two calls
    // never pick the same one.
    auto place = [app, stack, label, position](const platform::Rect& area, const platform::Size& outer) {
        const std::size_t slot = stack->make_room(*app, label, call_window_capacity(area, outer));
        const Position at = notification_window_position(area, outer, position, slot);
        return platform::Point{at.x, at.y};
    };
    auto outcome = std::make_shared<PendingOutcome>();
    auto done = [outcome, label, late = request.late_failure](std::expected<void, platform::WindowStepError> r) {
        if (!r) {
            outcome->settle(fail(step_failure_text(r.error())), late);
            return;
        }
        console_line("📱 Notification window created: " + label);
        outcome->settle(label, late);
    };
    // A window giving way to this call is handed back in the same turn, just before this one is
    // built, so this call takes its kept page. Decided any earlier (calls come faster than the
    // main loop places them), the stack looks less full than it is: the call gets a fresh web
    // view and a kept page is thrown away, which under a flood costs memory with every call.
    app->in_window_turn([app, stack, label, spec = std::move(spec), place = std::move(place),
                         done = std::move(done)]() mutable {
        stack->make_room_ahead(*app, label);
        app->show_placed_window(std::move(spec), std::move(place), std::move(done));
    });
    return outcome->caller_returns(label);
}

CustomWindowProvider::CustomWindowProvider(std::shared_ptr<platform::AppHandle> app, SettingsReader settings,
                                           LateFailure late_failure)
    : app_(std::move(app)), settings_(std::move(settings)), late_failure_(std::move(late_failure)) {}

Result<std::string> CustomWindowProvider::show_custom_window_notification(const CallNotification& n) {
    const std::string tag = short_call_tag(n.id);
    log_event(log::Level::Debug, kTargetCustomWindow, "Showing custom window notification for call: " + tag);
    NotificationWindowRequest request{n.caller_name, n.from,    std::string{},  n.id,         n.action_url,
                                      n.email,       n.company, n.contact_type, n.avatar_url, app_.get(),
                                      true,          nullptr,   late_failure_};
    auto label = show_notification_window(request, settings_);
    if (!label) return fail(label.error());
    log_event(log::Level::Info, kTargetCustomWindow, "Custom window notification shown successfully for call: " + tag);
    return n.id;
}

Result<> CustomWindowProvider::dismiss_custom_window_notification(std::string_view call_id) {
    log_event(log::Level::Debug, kTargetCustomWindow, "Dismissing custom window notification: " + std::string(call_id));
    const std::string label = notification_window_label(call_id);
    if (!app_->window_exists(label)) return {};
    if (auto r = app_->window_close(label); !r) return fail("Failed to close window: " + r.error());
    return {};
}

}  // namespace norvane::notify
