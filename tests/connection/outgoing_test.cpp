// Outgoing frames, the sender slot and the heartbeat task.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "connection/heartbeat.hpp"
#include "connection/outgoing.hpp"
#include "core/secret_store.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace norvane::connection {
namespace {

using namespace std::chrono_literals;

// The error text of a failed result; empty on success.
std::string error_of(const Result<void>& r) { return r ? std::string{} : r.error(); }

const std::string kChannelText = R"("identifier":"{\"channel\":\"NotificationsChannel\"}")";

// Keeps the process-wide slot to this test: installs a live queue (or none) and empties
// the slot afterwards.
struct LiveQueue {
    std::shared_ptr<OutgoingQueue> queue = std::make_shared<OutgoingQueue>();
    LiveQueue() { OUTGOING_SENDER.store(queue); }
    ~LiveQueue() { OUTGOING_SENDER.clear_if_holds(queue.get()); }
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (auto t = queue->try_receive()) out.push_back(t->text);
        return out;
    }
};

// A per-test config folder holding the device identifier (the secret store's fallback file).
struct DeviceIdStore {
    test::TempDir dir;
    std::string old;
    explicit DeviceIdStore(const char* device_id) {
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) old = v;
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        if (device_id) {
            EXPECT_TRUE(core::secret_store_set("device_id", device_id));
        }
    }
    ~DeviceIdStore() {
        if (old.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    }
};

TEST(OutgoingFrames, DeviceActionsAreExactFrames) {
    LiveQueue live;
    struct Case {
        std::string action;
        Result<void> (*send)(std::string_view);
    };
    for (const Case& c : {Case{"heartbeat", send_heartbeat}, Case{"desktop_disconnected", send_desktop_disconnected},
                          Case{"desktop_quit", send_desktop_quit}}) {
        ASSERT_TRUE(c.send("dev1")) << c.action;
        EXPECT_EQ(live.drain(),
                  std::vector<std::string>{R"({"command":"message",)" + kChannelText + R"(,"data":"{\"action\":\")" +
                                           c.action + R"(\",\"device_id\":\"dev1\"}"})"})
            << c.action;
    }
}

TEST(OutgoingFrames, RejectCarriesCallTwiceAndStoredDevice) {
    DeviceIdStore store("dev1");
    LiveQueue live;
    ASSERT_TRUE(send_reject_call("abc"));
    EXPECT_EQ(
        live.drain(),
        std::vector<std::string>{
            R"({"command":"message","identifier":"{\"channel\":\"NotificationsChannel\"}","data":"{\"action\":\"reject_call\",\"call_id\":\"abc\",\"device_id\":\"dev1\",\"server_call_id\":\"abc\"}"})"});

    // Quotation marks and backslashes are escaped once in the action and again in the frame.
    ASSERT_TRUE(send_reject_call(R"(a"b\c)"));
    auto frames = live.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find(R"(\"call_id\":\"a\\\"b\\\\c\")"), std::string::npos) << frames[0];
}

TEST(OutgoingFrames, RejectWithoutReadableDeviceIdStillGoesOut) {
    test::TempDir dir;
    std::ofstream(dir / "not-a-folder") << "x";
    DeviceIdStore store(nullptr);
    setenv("XDG_CONFIG_HOME", (dir / "not-a-folder").c_str(), 1);
    LiveQueue live;
    ASSERT_TRUE(send_reject_call("abc"));
    auto frames = live.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find(R"(\"device_id\":\"\")"), std::string::npos) << frames[0];
}

TEST(OutgoingFrames, OutcomesWithoutLiveSessionAndWithDeadQueue) {
    DeviceIdStore store("dev1");
    ASSERT_EQ(OUTGOING_SENDER.copy(), nullptr);
    EXPECT_EQ(error_of(send_heartbeat("dev1")), "WebSocket sender not available");
    EXPECT_EQ(error_of(send_reject_call("abc")), "WebSocket not connected");
    EXPECT_TRUE(send_desktop_disconnected("dev1"));
    EXPECT_TRUE(send_desktop_quit("dev1"));

    // A session that ended without emptying the slot leaves a closed queue behind.
    LiveQueue live;
    live.queue->close();
    EXPECT_EQ(error_of(send_heartbeat("dev1")), "Failed to send heartbeat message: channel closed");
    EXPECT_EQ(error_of(send_reject_call("abc")), "Failed to send reject message: channel closed");
    EXPECT_EQ(error_of(send_desktop_disconnected("dev1")),
              "Failed to send desktop_disconnected message: channel closed");
    EXPECT_EQ(error_of(send_desktop_quit("dev1")), "Failed to send desktop_quit message: channel closed");
}

// The session's writer awaits the queue: texts in order, the end when the queue closes; an
// aborted wait closes the queue, so later senders learn the session is gone.
TEST(OutgoingQueueWait, InOrderThenClosedOrAborted) {
    auto queue = std::make_shared<OutgoingQueue>();
    std::atomic<int> taken{0};
    std::vector<std::string> got;
    auto writer = rt::spawn([queue, &taken, &got]() -> rt::Task<void> {
        while (auto frame = co_await queue->receive()) {
            got.push_back(frame->text);
            ++taken;
        }
    });
    ASSERT_TRUE(queue->send("a"));
    ASSERT_TRUE(queue->send("b"));
    for (int i = 0; i < 2000 && taken < 2; ++i) std::this_thread::sleep_for(1ms);
    queue->close();
    ASSERT_TRUE(writer.wait_for(10s));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(queue->send("c"));

    auto open = std::make_shared<OutgoingQueue>();
    std::atomic<bool> started{false};
    auto waiting = rt::spawn([open, &started]() -> rt::Task<void> {
        started = true;
        (void)co_await open->receive();
    });
    for (int i = 0; i < 2000 && !started; ++i) std::this_thread::sleep_for(1ms);
    waiting.abort();
    ASSERT_TRUE(waiting.wait_for(10s));
    EXPECT_TRUE(open->is_closed());
    EXPECT_FALSE(open->send("d"));
}

TEST(OutgoingSlot, LateSessionNeverClearsItsSuccessor) {
    auto old_queue = std::make_shared<OutgoingQueue>();
    auto new_queue = std::make_shared<OutgoingQueue>();
    OUTGOING_SENDER.store(old_queue);
    OUTGOING_SENDER.store(new_queue);
    EXPECT_FALSE(OUTGOING_SENDER.clear_if_holds(old_queue.get()));
    EXPECT_EQ(OUTGOING_SENDER.copy(), new_queue);
    EXPECT_TRUE(OUTGOING_SENDER.clear_if_holds(new_queue.get()));
    EXPECT_EQ(OUTGOING_SENDER.copy(), nullptr);
}

TEST(Heartbeat, FirstBeatAtOnceThenOneInterval) {
    test::ScopedFakeClock clock;
    LiveQueue live;
    rt::TaskHandle task = rt::spawn(heartbeat_loop("dev1", std::chrono::seconds(15)));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(live.drain().size(), 1u);  // before any time has passed

    clock->advance(std::chrono::seconds(14));
    EXPECT_TRUE(live.drain().empty());
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // asleep again: the second beat went out
    EXPECT_EQ(live.drain().size(), 1u);

    // The slot's owner check: a later session's task is not stopped by an earlier one.
    HEARTBEAT_TASK.replace(task, 7);
    EXPECT_FALSE(HEARTBEAT_TASK.stop_if_owned(6));
    EXPECT_TRUE(HEARTBEAT_TASK.stop_if_owned(7));
    EXPECT_TRUE(task.wait_for(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace norvane::connection
