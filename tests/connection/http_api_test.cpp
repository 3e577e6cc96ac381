/*
 * Tests for the three backend calls, request_activation, fetch_device_status and
 * refresh_auth_token, against a local HTTP server that replies from fixed routes or from a handler
 * set per test. A parameterised suite maps reply statuses to each call's failure text; the other
 * tests check the failure kind and the backend's words, decoded records, the exact requests sent,
 * console lines, transport and time-out failures, abort and TLS verification. Each call is a task
 * run to its result by rt::block_on, with stdout captured so the printed lines can be checked.
 */
#include "connection/http_api.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection/http_client.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_ca.hpp"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace conn = norvane::connection;
namespace rt = norvane::rt;
using norvane::test::FakeHttpServer;
using norvane::test::FakeReply;

namespace {

// Distinctive text lets tests search error messages and confirm the token is not echoed.
const std::string kToken = "tok-SECRET-1234567890";

// A complete device-status reply; fetch_device_status reads it as a record with active true.
const std::string kDeviceStatusJson = R"({"device_id":"dev-1","device_name":"desk","platform":"linux",
  "app_version":"1.5.0","active":true,"last_seen_at":"2026-01-01T00:00:00Z","activated_at":"2025-12-01T00:00:00Z",
  "token_expires_at":"2026-02-01T00:00:00Z","user":{"id":7,"name":"Ann","email":"ann@example.org"},
  "websocket":{"url":"wss://cable.example/cable","channel":"NotificationsChannel"}})";

// An activation reply without the optional app URL, which therefore reads as nullopt.
const std::string kActivateJson = R"({"token":"t-1","websocket_url":"wss://cable.example/cable",
  "user":{"id":7,"name":"Ann","email":"ann@example.org"},"expires_at":"2026-02-01T00:00:00Z"})";

// In order device_id, device_name, machine_id, platform and app_version, as the activation body
// check below confirms.
norvane::core::DeviceInfo device() { return {"dev-1", "desk", "machine-9", "linux", "1.5.0"}; }

// A reply the server holds without ever answering, used for the time-out and abort tests.
FakeReply hang() {
    FakeReply reply;
    reply.never_answer = true;
    return reply;
}

// Runs the call and returns its failure text ("" on success) and what it printed.
template <typename Call>
std::pair<std::string, std::string> run(Call call) {
    ::testing::internal::CaptureStdout();
    auto result = rt::block_on(call());
    std::string out = ::testing::internal::GetCapturedStdout();
    // Only the failure text is kept; the failure kind is tested separately.
    return {result ? std::string() : result.error().text, out};
}

// One reply and the failure text expected from each of the three calls when it is returned.
struct StatusRow {
    unsigned status;
    std::string body;
    std::string content_type;
    std::string activation_error;
    std::string device_status_error;
    std::string refresh_error;
};

// e.g. Status401_json, Status401_empty: the case's name in test listings and CTest.
std::string row_name(const StatusRow& row) {
    // Rows sharing a status must differ in subtype, since test names must be unique: the two 500
    // rows become Status500_plain and Status500_json.
    const auto slash = row.content_type.find('/');
    return "Status" + std::to_string(row.status) + "_" +
           (slash == std::string::npos ? std::string("empty") : row.content_type.substr(slash + 1));
}
// Lets the test framework print a failing row by that name instead of its raw bytes.
void PrintTo(const StatusRow& row, std::ostream* os) { *os << row_name(row); }

class HttpApiStatus : public ::testing::TestWithParam<StatusRow> {};

TEST_P(HttpApiStatus, MapsTheReplyStatusOfEachCall) {
    const auto& row = GetParam();
    FakeHttpServer server;
    server.set_handler([&](const auto&) { return FakeReply{row.status, row.body, row.content_type}; });
    const auto base = server.base_url();

    // The same reply answers every request, so each call sees the row's status.
    auto [activation, out1] = run([&] { return conn::request_activation(base, "ABCD1234", device()); });
    EXPECT_EQ(activation, row.activation_error);
    auto [status, out2] = run([&] { return conn::fetch_device_status(base, kToken); });
    EXPECT_EQ(status, row.device_status_error);
    auto [refresh, out3] = run([&] { return conn::refresh_auth_token(base, kToken); });
    EXPECT_EQ(refresh, row.refresh_error);
    // Only the device-status output is checked for the printed status line.
    EXPECT_THAT(out2, HasSubstr("📡 Response status: " + std::to_string(row.status)));
}

// 401 and 403 read differently per call: device status quotes the raw body on 401, while refresh
// reports only the code. Other statuses use the JSON error field or, without one, "HTTP" and the
// code.
INSTANTIATE_TEST_SUITE_P(
    Rows, HttpApiStatus,
    ::testing::Values(StatusRow{401, R"({"error":"Invalid code"})", "application/json",
                                "Activation failed: Invalid code",
                                R"(Token expired or invalid - Backend response: {"error":"Invalid code"})",
                                "Token expired or unauthorized (401)"},
                      StatusRow{401, "", "", "Activation failed: HTTP 401",
                                "Token expired or invalid - Backend response: ", "Token expired or unauthorized (401)"},
                      StatusRow{403, R"({"error":"nope"})", "application/json", "Activation failed: nope",
                                "Not authorized - invalid client type", "Token expired or unauthorized (403)"},
                      StatusRow{404, R"({"error":"gone"})", "application/json", "Activation failed: gone",
                                "Device not found - may have been disconnected remotely", "Token refresh failed: gone"},
                      StatusRow{500, "Internal error", "text/plain", "Activation failed: HTTP 500",
                                "Failed to get device status: HTTP 500", "Token refresh failed: HTTP 500"},
                      StatusRow{500, R"({"error":"maintenance"})", "application/json", "Activation failed: maintenance",
                                "Failed to get device status: maintenance", "Token refresh failed: maintenance"},
                      StatusRow{502, "<html><body>Bad gateway</body></html>", "text/html",
                                "Activation failed: HTTP 502", "Failed to get device status: HTTP 502",
                                "Token refresh failed: HTTP 502"},
                      // A redirect is not followed: it is just another failed status.
                      StatusRow{302, "", "", "Activation failed: HTTP 302", "Failed to get device status: HTTP 302",
                                "Token refresh failed: HTTP 302"}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return row_name(info.param); });

// Callers decide on the kind of failure and the backend's own words, never on the text.
TEST(HttpApi, EachFailureSaysWhatKindOfAnswerItWas) {
    using conn::ApiFailure;
    // Device status keeps the raw body as the backend's words on 401 but none on 403 or 404, while
    // refresh keeps the error field on 404 and 500. A 200 with a non-JSON body is BadReply for
    // both.
    struct Row {
        unsigned status;
        std::string body;
        ApiFailure kind;
        std::string status_words, refresh_words;  // the backend's words per call
    } rows[] = {
        {401, R"({"error":"revoked"})", ApiFailure::Unauthorized, R"({"error":"revoked"})", ""},
        {403, R"({"error":"nope"})", ApiFailure::Forbidden, "", ""},
        {404, R"({"error":"gone"})", ApiFailure::NotFound, "", "gone"},
        {500, R"({"error":"maintenance"})", ApiFailure::Refused, "maintenance", "maintenance"},
        {200, "not json", ApiFailure::BadReply, "", ""},
    };
    FakeHttpServer server;
    for (const auto& row : rows) {
        // Tags any failure in the loop with the row's status.
        SCOPED_TRACE(row.status);
        server.set_handler([&](const auto&) { return FakeReply{row.status, row.body}; });
        ::testing::internal::CaptureStdout();
        auto status = rt::block_on(conn::fetch_device_status(server.base_url(), kToken));
        auto refresh = rt::block_on(conn::refresh_auth_token(server.base_url(), kToken));
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(status);
        ASSERT_FALSE(refresh);
        EXPECT_EQ(status.error().kind, row.kind);
        EXPECT_EQ(status.error().backend_message, row.status_words);
        // The refresh reads a 401 or 403 the same way whatever the body says.
        EXPECT_EQ(refresh.error().kind, row.kind);
        EXPECT_EQ(refresh.error().backend_message, row.refresh_words);
    }
    std::string gone;
    {
        // The server lives only inside the block, leaving an address where nothing listens.
        FakeHttpServer closed;
        gone = closed.base_url();
    }
    ::testing::internal::CaptureStdout();
    auto unreachable = rt::block_on(conn::fetch_device_status(gone, kToken));
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(unreachable);
    // An unreachable backend has no words of its own.
    EXPECT_EQ(unreachable.error().kind, ApiFailure::Unreachable);
    EXPECT_EQ(unreachable.error().backend_message, "");
}

TEST(HttpApi, SuccessfulRepliesAreReadAsRecords) {
    FakeHttpServer server;
    server.route("POST", "/api/v1/desktop/activate", {200, kActivateJson});
    server.route("GET", "/api/v1/desktop/me", {200, kDeviceStatusJson});
    // Refresh answers 201, so a success status other than 200 is also read as a record.
    server.route("POST", "/api/v1/desktop/refresh_token",
                 {201, R"({"token":"t-2","expires_at":"2026-03-01T00:00:00Z"})"});
    const auto base = server.base_url();

    ::testing::internal::CaptureStdout();
    auto activation = rt::block_on(conn::request_activation(base, "ABCD1234", device()));
    auto status = rt::block_on(conn::fetch_device_status(base, kToken));
    auto refresh = rt::block_on(conn::refresh_auth_token(base, kToken));
    std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(activation) << activation.error().text;
    EXPECT_EQ(activation->token, "t-1");
    // The optional app URL is absent from kActivateJson.
    EXPECT_EQ(activation->teams_app_url, std::nullopt);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_TRUE(status->active);
    ASSERT_TRUE(refresh) << refresh.error().text;
    EXPECT_EQ(refresh->token, "t-2");

    EXPECT_THAT(out,
                HasSubstr("Activating device with backend: " + base + "/api/v1/desktop/activate\nDevice ID: dev-1\n"));
    // An absent optional field is printed as None.
    EXPECT_THAT(out, HasSubstr("  - User: Ann (ann@example.org)\n  - Teams App URL: None\n"));
    EXPECT_THAT(out, HasSubstr("📡 Response status: 200 OK\n✅ Device status retrieved: active=true, "
                               "expires_at=2026-02-01T00:00:00Z\n"));
    EXPECT_THAT(out, HasSubstr("✅ Token refreshed, new expiry: 2026-03-01T00:00:00Z\n"));
}

TEST(HttpApi, RequestsCarryTheExpectedMethodPathHeadersAndBody) {
    FakeHttpServer server;
    // Every request gets a 500; only the requests themselves are checked.
    server.set_handler([](const auto&) { return FakeReply{500, ""}; });
    const auto base = server.base_url();
    ::testing::internal::CaptureStdout();
    (void)rt::block_on(conn::request_activation(base + "/", "ABCD1234", device()));
    (void)rt::block_on(conn::fetch_device_status(base, kToken));
    (void)rt::block_on(conn::refresh_auth_token(base + "/", kToken));
    ::testing::internal::GetCapturedStdout();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    EXPECT_EQ(requests[0].method, "POST");
    // The base with a trailing slash plus the path gives the double slash: base + "/" +
    // "/api/v1/desktop/activate".
    EXPECT_EQ(requests[0].target, "//api/v1/desktop/activate");  // trailing slash kept as given
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Activation sends no bearer header; the code travels in its body.
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    // Keys appear in a fixed order, code first, then the device fields.
    EXPECT_EQ(requests[0].body, R"({"code":"ABCD1234","device_id":"dev-1","device_name":"desk",)"
                                R"("machine_id":"machine-9","platform":"linux","app_version":"1.5.0"})");

    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/api/v1/desktop/me");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + kToken);
    // The host header carries the port next to 127.0.0.1.
    EXPECT_EQ(requests[1].header("host"), host);

    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, "//api/v1/desktop/refresh_token");
    EXPECT_EQ(requests[2].header("authorization"), "Bearer " + kToken);
    // Refresh posts an empty body and relies on the bearer header.
    EXPECT_EQ(requests[2].body, "");
}

TEST(HttpApi, ConsoleLinesOfFailuresAndOptionalFields) {
    FakeHttpServer server;
    server.route("GET", "/api/v1/desktop/me", {500, "oops", "text/plain"});
    server.route("POST", "/api/v1/desktop/refresh_token", {401, ""});
    std::string with_teams = kActivateJson;
    // Inserts the optional field before the closing brace; its value holds an escaped quote to
    // test how it is printed.
    with_teams.insert(with_teams.rfind('}'), R"(,"teams_app_url":"https://teams.example/a\"b")");
    server.route("POST", "/api/v1/desktop/activate", {200, with_teams});
    const auto base = server.base_url();

    auto [status_error, status_out] = run([&] { return conn::fetch_device_status(base, kToken); });
    // A non-JSON 500 body is reported as an error record whose text is HTTP 500.
    EXPECT_THAT(status_out, HasSubstr("📡 Response status: 500 Internal Server Error\n"
                                      "❌ Error response: ErrorResponse { error: \"HTTP 500\" }\n"));
    auto [refresh_error, refresh_out] = run([&] { return conn::refresh_auth_token(base, kToken); });
    EXPECT_THAT(refresh_out, HasSubstr("❌ 401 Response: \n"));
    EXPECT_THAT(refresh_error, HasSubstr("expired"));
    EXPECT_THAT(refresh_error, HasSubstr("unauthorized"));
    auto [activation_error, activation_out] = run([&] { return conn::request_activation(base, "X", device()); });
    EXPECT_EQ(activation_error, "");
    // The printed value is quoted and its inner quote escaped again.
    EXPECT_THAT(activation_out, HasSubstr("  - Teams App URL: Some(\"https://teams.example/a\\\"b\")\n"));
}

TEST(HttpApi, UnreadableSuccessBodiesFailWithoutASuccessLine) {
    FakeHttpServer server;
    // A reply missing expires_at fails to decode.
    server.route("POST", "/api/v1/desktop/refresh_token", {200, R"({"token":"t-2"})"});  // no expires_at
    server.route("GET", "/api/v1/desktop/me", {200, "not json"});
    // A 204 with an empty body has a success status but nothing to decode.
    server.route("POST", "/api/v1/desktop/activate", {204, ""});
    const auto base = server.base_url();
    auto [refresh_error, refresh_out] = run([&] { return conn::refresh_auth_token(base, kToken); });
    EXPECT_THAT(refresh_error, StartsWith("error decoding response body"));
    // A decode failure prints no success line.
    EXPECT_THAT(refresh_out, Not(HasSubstr("✅")));
    auto [status_error, status_out] = run([&] { return conn::fetch_device_status(base, kToken); });
    EXPECT_THAT(status_error, StartsWith("error decoding response body"));
    EXPECT_THAT(status_out, Not(HasSubstr("✅")));
    auto [activation_error, activation_out] = run([&] { return conn::request_activation(base, "X", device()); });
    EXPECT_THAT(activation_error, StartsWith("error decoding response body"));
}

// Restores the default time-outs after a test that shortens them.
struct ShortTimeouts {
    explicit ShortTimeouts(std::chrono::milliseconds total) {
        // The same bound serves for connecting and for the whole request.
        conn::set_http_timeouts({.connect = total, .total = total});
    }
    // Runs at scope end even when an ASSERT returns from the test early.
    ~ShortTimeouts() { conn::set_http_timeouts({}); }
};

TEST(HttpApi, TransportFailuresNameTheAddressButNeverTheToken) {
    std::string closed_base;
    {
        FakeHttpServer gone;
        closed_base = gone.base_url();
    }  // nothing listens on that port any more
    // The refused-connection text names the full request URL.
    auto [refused, out] = run([&] { return conn::fetch_device_status(closed_base, kToken); });
    EXPECT_THAT(refused, StartsWith("Request to " + closed_base + "/api/v1/desktop/me failed: "));
    EXPECT_THAT(refused, Not(HasSubstr(kToken)));

    auto [plain, out2] = run([&] { return conn::refresh_auth_token("http://backend.example", kToken); });
    EXPECT_THAT(plain, HasSubstr("over plain http"));
    EXPECT_THAT(plain, Not(HasSubstr(kToken)));
}

TEST(HttpApi, AServerThatNeverAnswersIsCutOff) {
    // 300 ms for connecting and for the whole request, so the held request ends quickly.
    ShortTimeouts timeouts(300ms);
    FakeHttpServer server;
    server.set_handler([](const auto&) { return hang(); });
    auto [error, out] = run([&] { return conn::fetch_device_status(server.base_url(), kToken); });
    EXPECT_THAT(error, HasSubstr("timed out"));
    EXPECT_THAT(error, Not(HasSubstr(kToken)));
    // No status line is printed because no reply arrived.
    EXPECT_THAT(out, Not(HasSubstr("📡")));
}

TEST(HttpApi, AbortedCallEndsAtOnceAndRunsNoFurtherStep) {
    FakeHttpServer server;
    server.set_handler([](const auto&) { return hang(); });
    norvane::test::FakeAppHandle app;
    auto task = rt::spawn([&]() -> rt::Task<void> {
        auto r = co_await conn::fetch_device_status(server.base_url(), kToken);
        (void)app.emit("after-call", r ? "ok" : r.error().text);
    });
    // Abort only once the request has reached the server, so the call is in flight.
    ASSERT_TRUE(server.wait_for_requests(1));
    task.abort();
    ASSERT_TRUE(task.wait_for(10s));  // well before the 30 s request time-out
    // The step after co_await never ran, so nothing was emitted.
    EXPECT_TRUE(app.events().empty());
}

TEST(HttpApi, HttpsVerifiesTheServerAgainstTheTrustedCa) {
    norvane::test::TestCa ca;
    // Points the client's trust store at the test CA for the length of this test.
    norvane::test::ScopedEnv trust("SSL_CERT_FILE", ca.ca_file().string());
    FakeHttpServer good({.tls = ca.issue({"localhost"}, {"127.0.0.1"})});
    good.route("GET", "/api/v1/desktop/me", {200, kDeviceStatusJson});

    auto [by_name, out1] = run([&] { return conn::fetch_device_status(good.base_url("localhost"), kToken); });
    EXPECT_EQ(by_name, "");
    auto [by_ip, out2] = run([&] { return conn::fetch_device_status(good.base_url("127.0.0.1"), kToken); });
    EXPECT_EQ(by_ip, "");
    // The host header keeps the name used in the URL.
    EXPECT_EQ(good.requests().at(0).header("host"), "localhost:" + std::to_string(good.port()));

    FakeHttpServer wrong_name({.tls = ca.issue({"other.example"}, {})});
    auto [mismatch, out3] = run([&] { return conn::fetch_device_status(wrong_name.base_url("localhost"), kToken); });
    EXPECT_THAT(mismatch, HasSubstr("hostname mismatch"));
    EXPECT_TRUE(wrong_name.requests().empty());  // the token never left the client

    // A second CA the client does not trust signs a matching name, so verification fails on the
    // issuer instead.
    norvane::test::TestCa stranger;
    FakeHttpServer untrusted({.tls = stranger.issue({"localhost"}, {})});
    auto [unknown, out4] = run([&] { return conn::fetch_device_status(untrusted.base_url("localhost"), kToken); });
    EXPECT_THAT(unknown, HasSubstr("certificate verify failed"));
    EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
