/*
 * Tests the three connection listeners. FrontendEventListener turns state changes, errors and log
 * entries into named JSON events on the app handle, and also appends log entries to debug.log
 * under XDG_DATA_HOME. ConsoleListener prints one decorated line per report, to stdout for states
 * and logs and to stderr for errors. FanOutListener forwards each report to its members one after
 * another. Every listener method returns an rt::Task, which the tests drive to completion with
 * rt::block_on. The Listeners fixture supplies a temporary data home and a fresh FakeAppHandle
 * that records emitted events.
 */
#include "connection/connection_listeners.hpp"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace conn = norvane::connection;
namespace rt = norvane::rt;
using conn::ConnectionPhase;
using conn::LogLevel;
using ::testing::HasSubstr;

namespace {

// Only phase, attempt count and error are set; every other field keeps its default.
conn::ConnectionState state(ConnectionPhase phase, std::uint64_t attempts, std::optional<std::string> error) {
    conn::ConnectionState s;
    s.phase = phase;
    s.attempt_count = attempts;
    s.error = std::move(error);
    return s;
}

class Listeners : public ::testing::Test {
protected:
    norvane::test::TempDir tmp_;
    // Members initialize in declaration order, so tmp_ exists before its path is read here. On
    // teardown the variable is restored before the folder is removed.
    norvane::test::ScopedEnv data_home_{"XDG_DATA_HOME", tmp_.path().string()};
    std::shared_ptr<norvane::test::FakeAppHandle> app_ = std::make_shared<norvane::test::FakeAppHandle>();
};

// Connecting emits nothing. Connected and Disconnected carry fixed messages and drop the state's
// error, as the "old failure" row shows. Both failure phases carry the error text as the message.
// The expected payloads list keys alphabetically, which matches how nlohmann::json's default
// object orders them when dumped.
TEST_F(Listeners, FrontendStateEventsCarryPhaseCountAndMessage) {
    struct Row {
        conn::ConnectionState state;
        const char* event;  // nullptr: no event
        const char* payload;
    };
    const Row rows[] = {
        {state(ConnectionPhase::Connecting, 1, std::nullopt), nullptr, ""},
        {state(ConnectionPhase::Disconnected, 0, std::nullopt), "websocket-disconnected",
         R"({"attempt_count":0,"message":"WebSocket disconnected","phase":"Disconnected"})"},
        {state(ConnectionPhase::Connected, 2, "old failure"), "websocket-connected",
         R"({"attempt_count":2,"message":"WebSocket connected to ActionCable","phase":"Connected"})"},
        {state(ConnectionPhase::FailedWillRetry, 3, "Device is inactive on backend"), "websocket-disconnected",
         R"({"attempt_count":3,"message":"Device is inactive on backend","phase":"FailedWillRetry"})"},
        {state(ConnectionPhase::FailedTerminal, 4, "Token has expired"), "websocket-disconnected",
         R"({"attempt_count":4,"message":"Token has expired","phase":"FailedTerminal"})"},
    };
    conn::FrontendEventListener listener(app_);
    for (const auto& row : rows) {
        // Events are cleared per row, so each row checks only its own emission.
        app_->clear_events();
        rt::block_on(listener.on_state_change(row.state));
        auto events = app_->events();
        if (!row.event) {
            EXPECT_TRUE(events.empty()) << conn::phase_name(row.state.phase);
            continue;
        }
        // ASSERT ends the test at the first row that emits other than exactly one event, before
        // events[0] is indexed.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, row.event);
        EXPECT_EQ(events[0].payload.dump(), row.payload);
    }
}

TEST_F(Listeners, FrontendErrorsAndLogEntries) {
    conn::FrontendEventListener listener(app_);
    rt::block_on(listener.on_error("Network down", false));
    rt::block_on(listener.on_error("Token has expired", true));
    rt::block_on(listener.on_log(LogLevel::Success, "Connected"));
    auto events = app_->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "connection-retry-error");
    EXPECT_EQ(events[0].payload.dump(), R"({"message":"Network down","terminal":false})");
    EXPECT_EQ(events[1].name, "connection-terminal-error");
    EXPECT_EQ(events[1].payload.dump(), R"({"message":"Token has expired","terminal":true})");
    EXPECT_EQ(events[2].name, "debug-log");
    EXPECT_EQ(events[2].payload["type"], "success");
    EXPECT_EQ(events[2].payload["message"], "Connected");
    EXPECT_TRUE(std::filesystem::exists(tmp_ / "norvane" / "debug.log"));
}

TEST_F(Listeners, FrontendListenerIgnoresEmitFailuresButStillLogsToTheFile) {
    // Every emit now fails with "window gone". Neither call below may throw or abort, and the file
    // write must still happen.
    app_->set_failure("emit", "window gone");
    conn::FrontendEventListener listener(app_);
    rt::block_on(listener.on_log(LogLevel::Info, "still written"));
    rt::block_on(listener.on_error("x", false));
    std::ifstream in(tmp_ / "norvane" / "debug.log");
    std::string line;
    // Only the first line is read; it belongs to the on_log call, which is the only one expected
    // to write to the file here.
    std::getline(in, line);
    EXPECT_THAT(line, HasSubstr(R"("message":"still written")"));
}

// The phase decides the sign and wording. The attempt count appears only for Connecting, and the
// error text only for the two failure phases, with "Unknown error" when none is set. Disconnected
// ignores its error. State warning lines put two spaces after the sign, while log lines put one.
TEST(ConsoleListener, PrintsOneLinePerReport) {
    conn::ConsoleListener listener;
    struct Row {
        conn::ConnectionState state;
        std::string line;
    };
    const Row rows[] = {
        {state(ConnectionPhase::Disconnected, 0, "ignored"), "🔌 Disconnected\n"},
        {state(ConnectionPhase::Connecting, 12, std::nullopt), "🔌 Connecting (attempt #12)\n"},
        {state(ConnectionPhase::Connected, 1, std::nullopt), "✅ Connected\n"},
        {state(ConnectionPhase::FailedWillRetry, 3, "Device is inactive on backend"),
         "⚠️  Failed (will retry): Device is inactive on backend\n"},
        {state(ConnectionPhase::FailedWillRetry, 3, std::nullopt), "⚠️  Failed (will retry): Unknown error\n"},
        {state(ConnectionPhase::FailedTerminal, 3, std::nullopt), "❌ Failed (terminal): Unknown error\n"},
    };
    for (const auto& row : rows) {
        ::testing::internal::CaptureStdout();
        rt::block_on(listener.on_state_change(row.state));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.line);
    }

    const std::pair<LogLevel, std::string> logs[] = {
        {LogLevel::Info, "ℹ️ [INFO] Connection attempt #1 starting\n"},
        {LogLevel::Warning, "⚠️ [WARNING] Connection attempt #1 starting\n"},
        {LogLevel::Error, "❌ [ERROR] Connection attempt #1 starting\n"},
        {LogLevel::Success, "✅ [SUCCESS] Connection attempt #1 starting\n"},
    };
    // Each level maps to its own sign and an upper-case tag in brackets around the message.
    for (const auto& [level, line] : logs) {
        ::testing::internal::CaptureStdout();
        rt::block_on(listener.on_log(level, "Connection attempt #1 starting"));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
    }

    ::testing::internal::CaptureStderr();
    rt::block_on(listener.on_error("No network", false));
    rt::block_on(listener.on_error("Token has expired", true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "⚠️  Retryable error: No network\n❌ Terminal error: Token has expired\n");
}

// Records every call it gets, into a log shared with its siblings.
class Recorder final : public conn::ConnectionListener {
public:
    // All recorders push into one shared vector, so the order of their lines reveals the order in
    // which the fan-out ran them.
    Recorder(std::string name, std::shared_ptr<std::vector<std::string>> log)
        : name_(std::move(name)), log_(std::move(log)) {}
    rt::Task<void> on_state_change(const conn::ConnectionState& s) override {
        // The yield suspends before recording. If the fan-out started a member before the previous
        // one finished, the names could come out of order in the log.
        co_await rt::yield();  // each member is awaited before the next starts
        log_->push_back(name_ + " state " + std::string(conn::phase_name(s.phase)));
    }
    rt::Task<void> on_error(std::string e, bool terminal) override {
        co_await rt::yield();
        log_->push_back(name_ + " error " + e + (terminal ? " terminal" : ""));
    }
    rt::Task<void> on_log(LogLevel level, std::string m) override {
        co_await rt::yield();
        log_->push_back(name_ + " log " + std::string(conn::level_name(level)) + " " + m);
    }

private:
    std::string name_;
    std::shared_ptr<std::vector<std::string>> log_;
};

// The expected log holds both members per report, always a before b, with the reports in call
// order.
TEST(FanOutListener, CallsEveryMemberInOrder) {
    auto log = std::make_shared<std::vector<std::string>>();
    conn::FanOutListener fan({std::make_shared<Recorder>("a", log), std::make_shared<Recorder>("b", log)});
    rt::block_on(fan.on_state_change(state(ConnectionPhase::Connecting, 1, std::nullopt)));
    rt::block_on(fan.on_error("lost", true));
    rt::block_on(fan.on_log(LogLevel::Warning, "slow"));
    EXPECT_EQ(*log, (std::vector<std::string>{"a state Connecting", "b state Connecting", "a error lost terminal",
                                              "b error lost terminal", "a log warning slow", "b log warning slow"}));
    // An empty member list must still return a task that finishes.
    conn::FanOutListener empty({});
    rt::block_on(empty.on_log(LogLevel::Info, "nobody"));  // completes at once
}

}  // namespace
