/*
 * Tests how show_notification chooses between the desktop toast notifier and the custom
 * notification window. A recording notifier is handed out through the toast notifier factory hook,
 * a fake app handle stands in for the windowing side, and a log capture checks the exact log
 * lines. The ProviderChoice fixture clears the factory after each test. The tests also cover how a
 * failed window creation is reported, and how a settings.json found through XDG_CONFIG_HOME sets
 * the scale and placement.
 */
#include "notify/notification.hpp"

#include <unistd.h>
#include <fstream>

#include <gtest/gtest.h>

#include "notify/custom_window.hpp"
#include "notify/log_capture.hpp"
#include "notify/toast.hpp"
#include "support/fake_app_handle.hpp"

namespace nn = norvane::notify;
using norvane::log::Level;
using FakeApp = norvane::test::FakeAppHandle;
using nn::testing::LogCapture;

namespace {

// Only the label is set; every other field keeps its default.
norvane::platform::WindowSpec window_named(std::string label) {
    norvane::platform::WindowSpec spec;
    spec.label = std::move(label);
    return spec;
}

// Keeps a copy of each toast it is asked to show, so a test can check what reached the desktop
// path; withdraw and shown_tags do nothing.
struct RecordingNotifier : nn::ToastNotifier {
    std::vector<nn::Toast> shown;
    norvane::Result<> show(const nn::Toast& toast, nn::ToastCallbacks) override {
        shown.push_back(toast);
        return {};
    }
    norvane::Result<> withdraw(std::string_view, std::string_view) override { return {}; }
    std::vector<std::string> shown_tags(std::string_view) override { return {}; }
};

// Builds a settings reader in which only the native switch is set and everything else stays at its
// default.
nn::SettingsReader native(bool on) {
    return [on] {
        nn::NotifySettings s;
        s.use_native_notifications = on;
        return s;
    };
}

// The fourth field is the call id that show_notification returns and that names the window: "c:1"
// gives "notification_c_1" in the first test.
nn::CallNotificationData call(std::string id) { return {"Ann", "+1", "+2", std::move(id), {}, {}, {}, {}, {}}; }

class ProviderChoice : public ::testing::Test {
protected:
    // Without this reset, a later test that installs no factory would still get this fixture's
    // lambda, which captures `this`.
    void TearDown() override { nn::set_toast_notifier_factory(nullptr); }

    // Installs a factory that hands out `notifier` (or fails when it is null).
    void install(std::shared_ptr<RecordingNotifier> notifier) {
        // Counts each call so tests can prove the factory was skipped. A null notifier makes it
        // fail, standing in for a desktop without a usable notification server.
        nn::set_toast_notifier_factory([this, notifier]() -> norvane::Result<std::shared_ptr<nn::ToastNotifier>> {
            ++factory_calls_;
            if (!notifier) return norvane::fail("no notification server with actions");
            return notifier;
        });
    }
    int factory_calls_ = 0;
    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

}  // namespace

TEST_F(ProviderChoice, NativeOffUsesTheWindowWithoutTryingTheNotifier) {
    auto notifier = std::make_shared<RecordingNotifier>();
    install(notifier);
    LogCapture log;
    auto shown = nn::show_notification(call("c:1"), app_, native(false));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "c:1");
    EXPECT_EQ(factory_calls_, 0);
    EXPECT_TRUE(app_->window_exists("notification_c_1"));
    EXPECT_TRUE(log.has(Level::Debug, "Native notifications disabled, using custom window provider"));
    EXPECT_TRUE(log.has(Level::Info, "Using notification provider: Custom Window (native_enabled=false)"));
    EXPECT_TRUE(log.has(Level::Info, "Notification shown successfully: call-c:1 (provider=Custom Window)"));
}

TEST_F(ProviderChoice, NativeOnUsesTheDesktopNotification) {
    auto notifier = std::make_shared<RecordingNotifier>();
    install(notifier);
    LogCapture log;
    ::testing::internal::CaptureStdout();
    auto shown = nn::show_notification(call("c2"), app_, native(true));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "c2");
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].tag, "c2");
    // A successful toast must leave no window behind.
    EXPECT_TRUE(app_->window_labels().empty());

    EXPECT_EQ(out,
              "🔔 Native notifications ENABLED in settings, checking platform availability...\n"
              "🪟 Creating desktop notification provider\n"
              "✅ Desktop notifications available\n");
    EXPECT_TRUE(log.has(Level::Debug, "Creating desktop notification provider"));
    EXPECT_TRUE(log.has(Level::Info, "Desktop notifications available"));
    EXPECT_TRUE(log.has(Level::Info, "Using notification provider: Desktop Notification (native_enabled=true)"));
    EXPECT_TRUE(log.has(Level::Info, "Notification shown successfully: call-c2 (provider=Desktop Notification)"));
}

TEST_F(ProviderChoice, NativeUnavailableFallsBackToTheWindow) {
    // Covers both ways the desktop path can be missing: a factory that fails, and no factory at
    // all. Both must end on the custom window with the same final two factory log lines.
    for (bool installed : {true, false}) {
        if (installed)
            install(nullptr);
        else
            nn::set_toast_notifier_factory(nullptr);
        // A fresh app and capture on each pass, so the second pass cannot match the first pass's
        // log lines.
        auto app = std::make_shared<FakeApp>();
        LogCapture log;
        auto provider = nn::create_notification_provider(app, true);
        EXPECT_EQ(provider->name(), "Custom Window");

        std::vector<std::string> tail;
        // Only the factory's target is kept, because other targets may log in between and would
        // break the check on the last two lines.
        for (const auto& e : log.events())
            if (e.target == "norvane::notifications::factory") tail.push_back(e.text);
        ASSERT_GE(tail.size(), 2u);
        EXPECT_EQ(tail[tail.size() - 2], "Desktop notifications unavailable, falling back to custom window");
        EXPECT_EQ(tail.back(), "Using custom window notification provider");
        EXPECT_TRUE(log.has(Level::Warn, "Desktop notifications unavailable, falling back to custom window"));
    }
}

TEST_F(ProviderChoice, ProviderErrorIsPrefixedAndNamesTheProvider) {
    // "dup" maps to this label, so creating the notification window fails. The cause is then
    // prefixed once in the returned error and logged at Error with the provider name appended.
    app_->add_window(window_named("notification_dup"));  // the label is already in use
    LogCapture log;
    auto shown = nn::show_notification(call("dup"), app_, native(false));
    ASSERT_FALSE(shown);
    const std::string cause =
        "Failed to create notification window: a window labelled \"notification_dup\" already exists";
    EXPECT_EQ(shown.error(), "Failed to show notification: " + cause);
    EXPECT_TRUE(log.has(Level::Error, "Failed to show notification: " + cause + " (provider=Custom Window)"));
}

TEST(SettingsFile, DecidesPlacementAndScaleAndFallsBackToDefaults) {
    namespace fs = std::filesystem;
    // The per-process folder keeps parallel runs apart. Pointing XDG_CONFIG_HOME at it makes the
    // code read root/norvane/settings.json.
    const fs::path root = fs::temp_directory_path() / ("notify-settings-" + std::to_string(::getpid()));
    fs::create_directories(root / "norvane");
    // Kept so the variable can be restored, or unset if it was absent, once the cases are done.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);

    struct Case {
        std::string file;
        std::string id;
        double width;
        nn::Position at;
    };
    // Base size is 500 wide. Scale 1.5 gives 750, and top_left sits 20 px in from the corner.
    // top_right at scale 1 gives x = 1920 - 500 - 20 = 1400. The truncated JSON falls back to the
    // defaults: scale 1 and the bottom-right spot.
    const Case cases[] = {
        {R"({"notification_position": "top_left", "notification_scale": 1.5})", "s1", 750, {20, 20}},
        {R"({"notification_position": "top_right", "use_native_notifications": false})", "s2", 500, {1400, 20}},
        {R"({"notification_position": )", "s3", 500, {1400, 920}},  // unreadable: defaults
    };
    for (const auto& c : cases) {
        // The temporary stream is flushed and closed at the end of the statement, before
        // show_notification reads the file. Each case overwrites the previous one.
        std::ofstream(root / "norvane" / "settings.json") << c.file;
        auto app = std::make_shared<FakeApp>();
        // No reader is passed, so the settings come from the file just written.
        auto shown = nn::show_notification(call(c.id), app);
        ASSERT_TRUE(shown) << shown.error();
        const auto w = *app->window("notification_" + c.id);
        EXPECT_DOUBLE_EQ(w.spec.width, c.width) << c.file;
        EXPECT_EQ((nn::Position{w.x, w.y}), c.at) << c.file;
    }

    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
}
