#include <gtest/gtest.h>

#include "app/mainroad_fixture.hpp"
#include "app/shutdown.hpp"

#include <functional>
#include "connection/outgoing.hpp"
#include "core/device_identity.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Shutdown : public ShellFixture {
protected:
    void TearDown() override {
        connection::OUTGOING_SENDER.clear_if_holds(queue_.get());
        ShellFixture::TearDown();
    }
    // The data of the next frame queued on the live connection.
    std::optional<json> next_frame_data() {
        auto frame = queue_->try_receive();
        if (!frame) return std::nullopt;
        return json::parse(json::parse(frame->text).at("data").get<std::string>());
    }
    std::string device_id() { return secrets_->items.at("device_id"); }
    std::shared_ptr<connection::OutgoingQueue> queue_ = std::make_shared<connection::OutgoingQueue>();
};

TEST_F(Shutdown, LogoutTellsTheBackendClearsTheSignInAndKeepsRunning) {
    connection::OUTGOING_SENDER.store(queue_);
    store(sample_token("2030-01-01T00:00:00Z"));
    for (int round = 0; round < 2; ++round) {  // a second logout finds nothing to clear
        SCOPED_TRACE(round);
        app_->clear_events();
        auto r = call("logout");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(next_frame_data(), json({{"action", "desktop_disconnected"}, {"device_id", device_id()}}));
        EXPECT_FALSE(stored());
        EXPECT_FALSE(app_->exit_code());
        EXPECT_EQ(log_messages(),
                  (std::vector<std::string>{"info: User initiated logout",
                                            "info: User logged out - token cleared (app remains open)"}));
    }
}

TEST_F(Shutdown, LogoutEndsTheConnectionOfTheOldSignIn) {
    // Both entries (the window's command and the tray's item) end the running connection after
    // the farewell frame, stop a ringing call, close its window and report "disconnected";
    // a new activation or reconnect then starts a fresh connection.
    const std::function<Result<>()> entries[] = {
        [this]() -> Result<> {
            auto r = call("logout");
            if (!r) return fail(r.error());
            return {};
        },
        [this] { return rt::block_on(app::shutdown_application(app_, app::ShutdownKind::Logout, state_)); },
    };
    for (std::size_t entry = 0; entry < std::size(entries); ++entry) {
        SCOPED_TRACE(entry);
        connection::OUTGOING_SENDER.store(queue_);
        store(sample_token("2030-01-01T00:00:00Z"));
        ASSERT_TRUE(call("reconnect_websocket"));
        ASSERT_TRUE(runner_.wait_for_active(1));
        state_.is_connected->store(true);
        ASSERT_TRUE(app_->create_window({.label = "notification_call-1", .url = {}, .title = {}}));
        app_->clear_events();
        const int stops_before = stops_.load();

        ASSERT_TRUE(entries[entry]());
        EXPECT_EQ(next_frame_data(), json({{"action", "desktop_disconnected"}, {"device_id", device_id()}}));
        EXPECT_TRUE(runner_.wait_for_active(0, 1s)) << "the connection is still running";
        EXPECT_FALSE(running_task());
        EXPECT_FALSE(reconnecting());
        EXPECT_FALSE(state_.is_connected->load());
        EXPECT_GT(stops_.load(), stops_before);
        EXPECT_FALSE(app_->window_exists("notification_call-1"));
        EXPECT_EQ(app_->payloads("websocket-disconnected"),
                  (std::vector<json>{{{"attempt_count", 0}, {"message", "Logged out"}, {"phase", "Disconnected"}}}));
    }
    store(sample_token("2030-01-01T00:00:00Z"));
    ASSERT_TRUE(call("reconnect_websocket"));
    EXPECT_TRUE(runner_.wait_for_active(1));
}

TEST_F(Shutdown, ALogoutThatCouldNotClearTheSignInSaysSoAndStillEndsTheConnection) {
    connection::OUTGOING_SENDER.store(queue_);
    store(sample_token("2030-01-01T00:00:00Z"));
    ASSERT_TRUE(call("reconnect_websocket"));
    ASSERT_TRUE(runner_.wait_for_active(1));
    secrets_->remove_locked = true;
    auto r = call("logout");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to clear token: ")) << r.error();
    EXPECT_NE(r.error().find("Unlock the login keyring"), std::string::npos) << r.error();
    EXPECT_TRUE(stored());  // never "Token cleared" while it is still there
    EXPECT_TRUE(runner_.wait_for_active(0, 1s));
}

TEST_F(Shutdown, QuitTellsTheBackendKeepsTheSignInAndExitsWithZero) {
    connection::OUTGOING_SENDER.store(queue_);
    const auto token = sample_token("2030-01-01T00:00:00Z");
    store(token);
    (void)call("close_application");  // its answer may not arrive before the exit
    ASSERT_TRUE(app_->wait_for_exit());
    EXPECT_EQ(app_->exit_code(), 0);
    EXPECT_EQ(next_frame_data(), json({{"action", "desktop_quit"}, {"device_id", device_id()}}));
    EXPECT_EQ(stored(), token);
    EXPECT_EQ(log_messages(),
              std::vector<std::string>{"info: Application closed - session ended (token kept for restart)"});
}

TEST_F(Shutdown, QuitWithoutAConnectionOrDeviceIdentifierStillExits) {
    // No live connection: the frame is skipped. A closed queue: the send fails, quit goes on.
    queue_->close();
    connection::OUTGOING_SENDER.store(queue_);
    auto r = rt::block_on(app::shutdown_application(app_, app::ShutdownKind::Quit, state_));
    EXPECT_TRUE(r);
    EXPECT_EQ(app_->exit_code(), 0);

    // No device identifier to be had: nothing is sent, the program still ends.
    auto other = std::make_shared<FakeAppHandle>();
    secrets_->unavailable = true;
    EXPECT_FALSE(core::get_or_create_device_id());
    r = rt::block_on(app::shutdown_application(other, app::ShutdownKind::Quit, app::AppState::create()));
    EXPECT_TRUE(r);
    EXPECT_EQ(other->exit_code(), 0);
}

}  // namespace
}  // namespace norvane::test
