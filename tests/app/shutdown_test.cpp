#include <gtest/gtest.h>

#include "app/mainroad_fixture.hpp"
#include "app/shutdown.hpp"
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
        return json::parse(json::parse(*frame).at("data").get<std::string>());
    }
    std::string device_id() { return secrets_->items.at("device_id"); }
    std::shared_ptr<connection::OutgoingQueue> queue_ = std::make_shared<connection::OutgoingQueue>();
};

TEST_F(Shutdown, LogoutTellsTheBackendClearsTheSignInAndKeepsRunning) {
    connection::OUTGOING_SENDER.store(queue_);
    store(sample_token("2030-01-01T00:00:00Z"));
    for (int round = 0; round < 2; ++round) {   // a second logout finds nothing to clear
        SCOPED_TRACE(round);
        app_->clear_events();
        auto r = call("logout");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(next_frame_data(), json({{"action", "desktop_disconnected"}, {"device_id", device_id()}}));
        EXPECT_FALSE(stored());
        EXPECT_FALSE(app_->exit_code());
        EXPECT_EQ(log_messages(), (std::vector<std::string>{"info: User initiated logout",
                                                            "info: User logged out - token cleared (app remains open)"}));
    }
}

TEST_F(Shutdown, QuitTellsTheBackendKeepsTheSignInAndExitsWithZero) {
    connection::OUTGOING_SENDER.store(queue_);
    const auto token = sample_token("2030-01-01T00:00:00Z");
    store(token);
    (void)call("close_application");   // its answer may not arrive before the exit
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
    auto r = rt::block_on(app::shutdown_application(app_, app::ShutdownKind::Quit));
    EXPECT_TRUE(r);
    EXPECT_EQ(app_->exit_code(), 0);

    // No device identifier to be had: nothing is sent, the program still ends.
    auto other = std::make_shared<FakeAppHandle>();
    secrets_->unavailable = true;
    EXPECT_FALSE(core::get_or_create_device_id());
    r = rt::block_on(app::shutdown_application(other, app::ShutdownKind::Quit));
    EXPECT_TRUE(r);
    EXPECT_EQ(other->exit_code(), 0);
}

}  // namespace
}  // namespace norvane::test
