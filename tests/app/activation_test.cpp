/*
 * Drives the activate_device command through ShellFixture against a fake HTTP backend. It checks
 * what a successful activation stores and starts, and that every failure leaves the previous
 * sign-in, backend address and reconnect status untouched. It also checks that the running
 * connection task is aborted before the request goes out, and which backend addresses are
 * accepted. Each test calls commands with call(), then inspects stored(), the runs recorded by
 * runner_, running_task() and log_messages().
 */
#include <gtest/gtest.h>

#include "app/activation.hpp"
#include "app/mainroad_fixture.hpp"
#include "core/settings.hpp"
#include "support/fake_http_server.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A successful reply with a wss WebSocket address; its token, user fields and expiry become the
// stored AuthToken.
constexpr const char* kReply =
    R"({"token":"new-bearer","websocket_url":"wss://cable.example/cable","user":{"id":42,"name":"Bob","email":"bob@example.com"},"expires_at":"2030-01-01T00:00:00Z"})";

class Activation : public ShellFixture {
protected:
    // Arguments under the exact keys code and backend_url; the last test shows that another
    // spelling of a key is refused.
    json args(std::string backend) { return {{"code", "ABCD1234"}, {"backend_url", std::move(backend)}}; }
    FakeHttpServer backend_;
};

TEST_F(Activation, SuccessStoresTheSignInAndStartsAConnection) {
    backend_.route("POST", "//api/v1/desktop/activate", FakeReply{201, kReply});
    const std::string url = backend_.base_url() + "/";  // trailing slash kept as given

    auto r = call("activate_device", args(url));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Device activated successfully for Bob");

    ASSERT_EQ(backend_.requests().size(), 1u);
    const auto body = json::parse(backend_.requests()[0].body);
    EXPECT_EQ(body.at("code"), "ABCD1234");
    EXPECT_EQ(body.at("platform"), "linux");
    // The activation request carries no authorization header, since there is no sign-in yet to
    // send.
    EXPECT_FALSE(backend_.requests()[0].header("authorization"));

    auto token = stored();
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, (core::AuthToken{"new-bearer", "wss://cable.example/cable", 42, "Bob", "bob@example.com",
                                       "2030-01-01T00:00:00Z", std::nullopt}));
    // The backend setting is saved exactly as passed, trailing slash included.
    EXPECT_EQ(core::backend_url_setting(), url);
    EXPECT_EQ(log_messages(), std::vector<std::string>{"info: Device activated for Bob"});

    // The new connection run receives the new token and the device_id sent in the request body.
    // While that run is held, the status reports reconnecting. It clears once release(0) lets the
    // task finish.
    ASSERT_TRUE(runner_.wait_for_runs(1));
    EXPECT_EQ(runner_.runs()[0].token, *token);
    EXPECT_EQ(runner_.runs()[0].device_id, body.at("device_id"));
    EXPECT_TRUE(reconnecting());
    runner_.release(0);
    auto task = running_task();
    ASSERT_TRUE(task && task->wait_for(10s));
    EXPECT_FALSE(reconnecting());
}

TEST_F(Activation, BackendFailuresKeepThePreviousSignIn) {
    // A reply's status, body and content type, and the prefix the error must start with; the
    // decode row checks only the prefix because decoder detail follows it.
    struct Case {
        unsigned status;
        std::string body, content_type, error;
    } cases[] = {
        {401, R"({"error":"Invalid activation code"})", "application/json",
         "Activation failed: Invalid activation code"},
        {422, R"({"message":"no error key"})", "application/json", "Activation failed: HTTP 422"},
        {502, "<html>Bad gateway</html>", "text/html", "Activation failed: HTTP 502"},
        {200, R"({"token":"t"})", "application/json", "Activation failed: error decoding response body: "},
        // A reply whose WebSocket address would carry the token in clear is not stored.
        {200,
         R"({"token":"new-bearer","websocket_url":"ws://cable.example/cable","user":{"id":42,"name":"Bob","email":"b@x"},"expires_at":"2030-01-01T00:00:00Z"})",
         "application/json",
         "Activation failed: the backend gave an unusable WebSocket address: Refusing an unencrypted WebSocket "
         "address for cable.example: the sign-in is only sent over wss"},
        {200,
         R"({"token":"new-bearer","websocket_url":"http://10.0.0.1/cable","user":{"id":42,"name":"Bob","email":"b@x"},"expires_at":"2030-01-01T00:00:00Z"})",
         "application/json", "Activation failed: the backend gave an unusable WebSocket address: Refusing"},
    };
    // A previous sign-in and address are stored first, so each failing row can show they survive.
    const auto previous = sample_token("2030-01-01T00:00:00Z");
    store(previous);
    ASSERT_TRUE(core::set_backend_url("https://previous.example"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each row replaces the route, so the request meets only that row's reply.
        backend_.route("POST", "/api/v1/desktop/activate", FakeReply{c.status, c.body, c.content_type});
        auto r = call("activate_device", args(backend_.base_url()));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_EQ(stored(), previous);
        EXPECT_EQ(core::backend_url_setting(), "https://previous.example");
        // Nothing runs after a failed activation, so the status does not claim a reconnect.
        EXPECT_FALSE(reconnecting());
    }
    // Across all six failing rows no connection run was started and nothing was logged.
    EXPECT_TRUE(runner_.runs().empty());
    EXPECT_TRUE(log_messages().empty());
}

TEST_F(Activation, ActivationAbortsTheRunningTaskBeforeTheRequestEvenWhenItFails) {
    store(sample_token("2030-01-01T00:00:00Z"));
    ASSERT_TRUE(call("reconnect_websocket"));
    ASSERT_TRUE(runner_.wait_for_runs(1));
    auto old = running_task();
    ASSERT_TRUE(old);

    // The backend answers only once the old task is gone.
    std::atomic<bool> aborted_first{false};
    // The handler runs when the request arrives, so reading is_aborted() there proves the old task
    // was aborted before the request was sent.
    backend_.set_handler([&](const RecordedRequest&) {
        aborted_first = old->is_aborted();
        return FakeReply{403, R"({"error":"Code expired"})"};
    });
    auto r = call("activate_device", args(backend_.base_url()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Activation failed: Code expired");
    EXPECT_TRUE(aborted_first);
    EXPECT_TRUE(old->wait_for(10s));
    // After the failed activation no task is left running, and the runner reports zero active
    // runs.
    EXPECT_FALSE(running_task());
    EXPECT_TRUE(runner_.wait_for_active(0));
}

TEST_F(Activation, OnlyHttpsOrLoopbackAddressesAreUsed) {
    struct Case {
        std::string url;
        bool accepted;
    } cases[] = {
        {"https://api.example.com", true}, {"http://127.0.0.1:1", true},      {"http://localhost:1", true},
        {"http://[::1]:1", true},          {"http://api.example.com", false}, {"http://127.0.0.1.example.com", false},
        {"ftp://api.example.com", false},  {"api.example.com", false},        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(app::check_backend_address(c.url).has_value(), c.accepted);
    }

    // A refused address changes nothing: the running connection stays.
    store(sample_token("2030-01-01T00:00:00Z"));
    ASSERT_TRUE(call("reconnect_websocket"));
    ASSERT_TRUE(runner_.wait_for_runs(1));
    // The refused address fails before the running task is touched, so that task stays unaborted;
    // release(0) then lets it end.
    auto r = call("activate_device", args("http://api.example.com"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Activation failed: the backend address must be an https address; plain http is accepted "
              "only for this computer (localhost, 127.0.0.1 or [::1]), not for api.example.com");
    auto task = running_task();
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->is_aborted());
    runner_.release(0);
}

TEST_F(Activation, ArgumentsAreReadByTheirExactKeys) {
    // backendUrl in camel case does not count as backend_url, so the call fails on the missing key
    // before any request is sent.
    auto r = call("activate_device", {{"code", "ABCD1234"}, {"backendUrl", backend_.base_url()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `backend_url` for command `activate_device`: command activate_device missing "
              "required key backend_url");
    EXPECT_TRUE(backend_.requests().empty());
}

}  // namespace
}  // namespace norvane::test
