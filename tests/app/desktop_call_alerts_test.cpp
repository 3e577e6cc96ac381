// The desktop call alerts: what the engine's call seam does with windows, and that a call
// window is handed to the main loop in one turn without the caller waiting for it.
#include "app/desktop_call_alerts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/deferred_turns.hpp"
#include "support/fake_app_handle.hpp"

namespace norvane::app {
namespace {

using test::FakeAppHandle;

using test::DeferredTurns;

connection::CallNotificationData call(std::string id) {
    connection::CallNotificationData c;
    c.caller_name = "Ann";
    c.from = "+1";
    c.call_id = std::move(id);
    return c;
}

TEST(DesktopCallAlerts, CloseCallClosesOnlyThatCallsWindow) {
    auto app = std::make_shared<FakeAppHandle>();
    auto alerts = make_call_alerts(app);
    platform::WindowSpec spec;
    spec.label = "notification_c_1";
    app->add_window(spec);
    spec.label = "notification_other";
    app->add_window(spec);

    alerts->close_call("c/1");
    EXPECT_FALSE(app->window_exists("notification_c_1"));
    EXPECT_TRUE(app->window_exists("notification_other"));

    alerts->close_call("gone");  // nothing open for it: nothing closed
    EXPECT_EQ(app->window_calls(), std::vector<std::string>{"window_close notification_c_1"});
}

TEST(DesktopCallAlerts, TestWindowCloserClosesQuietlyOrSaysSo) {
    auto app = std::make_shared<FakeAppHandle>();
    auto alerts = make_call_alerts(app);

    testing::internal::CaptureStdout();
    alerts->close_test_window("test_notification");  // already gone: nothing to say
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    platform::WindowSpec spec;
    spec.label = "notification_test_notification";
    app->add_window(spec);
    testing::internal::CaptureStdout();
    alerts->close_test_window("test_notification");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("✅ Closed test notification window after 20 seconds"),
              std::string::npos);
    EXPECT_FALSE(app->window_exists("notification_test_notification"));
}

TEST(DesktopCallAlerts, ShowPlacesAndSizesFromTheSettingsHandedIn) {
    auto app = std::make_shared<FakeAppHandle>();
    auto alerts = make_call_alerts(app);
    core::Settings settings = core::default_settings();
    settings.notification_position = "top_left";
    settings.notification_scale = 1.5f;
    auto shown = alerts->show_notification(call("s1"), settings, {});
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "s1");
    const auto w = app->window("notification_s1");
    ASSERT_TRUE(w);
    EXPECT_DOUBLE_EQ(w->spec.width, 750);
    EXPECT_EQ(w->x, 20);
    EXPECT_EQ(w->y, 20);
    EXPECT_TRUE(w->visible);
}

TEST(DesktopCallAlerts, CallWindowIsBuiltInOneLaterTurnAndALateFailureIsReported) {
    auto app = std::make_shared<DeferredTurns>();
    auto alerts = make_call_alerts(app);
    const core::Settings settings = core::default_settings();
    std::promise<std::pair<std::string, std::thread::id>> late;
    auto report = [&late](const std::string& error) { late.set_value({error, std::this_thread::get_id()}); };

    // The caller returns before the main loop has done anything.
    auto shown = alerts->show_notification(call("c1"), settings, report);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_TRUE(app->window_calls().empty());
    // One turn creates, places, shows and focuses the window.
    EXPECT_EQ(app->run_turns(), 1u);
    EXPECT_EQ(
        app->window_calls(),
        (std::vector<std::string>{"create_window notification_c1", "window_monitor_work_area notification_c1",
                                  "window_outer_size notification_c1", "window_set_position notification_c1 1400 920",
                                  "window_show notification_c1", "window_set_focus notification_c1"}));
    EXPECT_TRUE(app->window("notification_c1")->visible);

    // The same call again: its label is taken. The failure only shows in the turn, after the
    // caller has returned, and reaches the reporter on a worker thread, worded as at once.
    ASSERT_TRUE(alerts->show_notification(call("c1"), settings, report));
    EXPECT_EQ(app->run_turns(), 1u);
    auto reported = late.get_future();
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [error, thread] = reported.get();
    EXPECT_EQ(error.rfind("Failed to show notification: Failed to create notification window: ", 0), 0u) << error;
    EXPECT_NE(thread, std::this_thread::get_id());
}

// Calls arriving faster than the main loop places them (a flood): when a call's turn comes the
// stack may be full although it was not when the call arrived. The oldest window must still
// give way before the new one is built, so the new call takes the page the old one leaves
// instead of a fresh web view (one per call, each leaving memory behind).
TEST(DesktopCallAlerts, UnderAFloodTheOldestGivesWayBeforeTheNextWindowIsBuilt) {
    auto app = std::make_shared<DeferredTurns>();
    auto alerts = make_call_alerts(app);
    const core::Settings settings = core::default_settings();
    constexpr int kCalls = 9;
    for (int i = 1; i <= kCalls; ++i) ASSERT_TRUE(alerts->show_notification(call("f" + std::to_string(i)), settings, {}));
    EXPECT_TRUE(app->window_calls().empty());  // nothing placed yet: every call came first
    EXPECT_EQ(app->run_turns(), std::size_t(kCalls));

    std::vector<std::string> order;  // creates and closes only, in call order
    for (const auto& c : app->window_calls())
        if (c.starts_with("create_window ") || c.starts_with("window_close ")) order.push_back(c);
    std::vector<std::string> expected;
    for (int i = 1; i <= kCalls; ++i) {
        if (i > 4) expected.push_back("window_close notification_f" + std::to_string(i - 4));
        expected.push_back("create_window notification_f" + std::to_string(i));
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(app->window_labels().size(), 4u);
}

}  // namespace
}  // namespace norvane::app
