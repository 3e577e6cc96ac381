/*
 * Builds each desktop API request, sends it with send_http_request and turns the reply into a
 * record or an ApiError. A transport error always becomes Unreachable. Otherwise a per-call result
 * function reads the status. On 2xx, read_record parses the body, and a missing or wrong body
 * becomes BadReply. Other statuses map to Unauthorized, Forbidden, NotFound or Refused, with a
 * text built from the backend's error body. The three calls differ in what they log and in which
 * failures carry the backend's words in backend_message.
 */
#include "connection/http_api.hpp"

#include "connection/http_client.hpp"
#include "core/console.hpp"

namespace norvane::connection {

namespace {

constexpr const char* kPrefix = "/api/v1/desktop";

// Any 2xx counts, so 201 or 204 also go on to record reading.
bool is_success(unsigned status) { return status >= 200 && status <= 299; }

std::unexpected<ApiError> api_fail(ApiFailure kind, std::string text, std::string backend_message = {}) {
    return std::unexpected(ApiError{kind, std::move(text), std::move(backend_message)});
}

// Only 401, 403 and 404 have kinds of their own; 302 or 500, for example, become Refused.
ApiFailure failure_of_status(unsigned status) {
    switch (status) {
        case 401: return ApiFailure::Unauthorized;
        case 403: return ApiFailure::Forbidden;
        case 404: return ApiFailure::NotFound;
        default: return ApiFailure::Refused;
    }
}

// The reply read as a record; an unreadable body or a body that is not the record fails.
template <typename Record, typename Reader>
ApiResult<Record> read_record(const HttpResponse& response, Reader reader) {
    // A body that failed to arrive after the headers is reported with the transport's reason.
    if (!response.body) return api_fail(ApiFailure::BadReply, "error decoding response body: " + response.body_error);
    auto record = reader(*response.body);
    if (!record) return api_fail(ApiFailure::BadReply, "error decoding response body: " + record.error());
    return std::move(*record);
}

// The reply read as an ErrorResponse, or one saying "HTTP <code>".
core::ErrorResponse error_body(const HttpResponse& response) {
    if (response.body) {
        if (auto e = core::read_error_response(*response.body)) return *e;
    }
    // Used when the body is missing or is not an ErrorResponse; a 502 with an HTML page gives the
    // message "HTTP 502".
    return core::ErrorResponse{"HTTP " + std::to_string(response.status)};
}

// The fallback applies only to an unread body; a body that was read but is empty stays empty text.
std::string body_text(const HttpResponse& response) { return response_text(response).value_or("No response body"); }

// A request with the bearer token and no body.
HttpRequest bearer_request(std::string method, std::string url, const std::string& token) {
    return HttpRequest{.method = std::move(method),
                       .url = std::move(url),
                       .headers = {{"Authorization", "Bearer " + token}},
                       .body = std::nullopt};
}

// Debug form of an optional text: None, or Some("...") with the usual escapes.
std::string debug_optional(const std::optional<std::string>& value) {
    // Example: the text a"b gives Some("a\"b"), provided debug_text writes exactly head, quoted
    // text, tail.
    if (!value) return "None";
    // The record's own debug form quotes and escapes the text; take the quoted part of it.
    std::string record = core::debug_text(core::ErrorResponse{*value});
    // 23 characters cut from the front and 2 from the end; this only works while debug_text keeps
    // this layout.
    constexpr std::string_view head = "ErrorResponse { error: ";
    constexpr std::string_view tail = " }";
    return "Some(" + record.substr(head.size(), record.size() - head.size() - tail.size()) + ")";
}

// Status handling of each call, apart from the sending so it reads straight down.
ApiResult<core::ActivateResponse> activation_result(const HttpResponse& response) {
    if (!is_success(response.status)) {
        std::string message = error_body(response).error;
        // The backend's message goes into both the shown text and backend_message, so callers can
        // test it with backend_says.
        return api_fail(failure_of_status(response.status), "Activation failed: " + message, message);
    }
    auto record = read_record<core::ActivateResponse>(response, core::read_activate_response);
    // A BadReply is passed on without the debug lines.
    if (!record) return record;
    console_line("📋 DEBUG: Activation response received");
    console_line("  - WebSocket URL: " + record->websocket_url);
    console_line("  - User: " + record->user.name + " (" + record->user.email + ")");
    console_line("  - Teams App URL: " + debug_optional(record->teams_app_url));
    return record;
}

ApiResult<core::DeviceStatus> device_status_result(const HttpResponse& response) {
    const unsigned status = response.status;
    console_line("📡 Response status: " + std::to_string(status) + " " + response.reason);
    if (is_success(status)) {
        auto record = read_record<core::DeviceStatus>(response, core::read_device_status);
        if (!record) return record;
        console_line(std::string("✅ Device status retrieved: active=") + (record->active ? "true" : "false") +
                     ", expires_at=" + record->token_expires_at);
        return record;
    }
    switch (status) {
        case 401: {
            std::string text = body_text(response);
            console_line("❌ 401 Response body: " + text);
            // Only the 401 keeps the raw body as backend_message. The 403 and 404 texts are fixed
            // and carry no backend words, though their bodies are still logged.
            return api_fail(ApiFailure::Unauthorized, "Token expired or invalid - Backend response: " + text, text);
        }
        case 403:
            console_line("❌ 403 Response body: " + body_text(response));
            return api_fail(ApiFailure::Forbidden, "Not authorized - invalid client type");
        case 404:
            console_line("❌ 404 Response body: " + body_text(response));
            return api_fail(ApiFailure::NotFound, "Device not found - may have been disconnected remotely");
        default: {
            // Any other status takes the error body's message, or "HTTP <code>".
            auto error = error_body(response);
            console_line("❌ Error response: " + core::debug_text(error));
            return api_fail(ApiFailure::Refused, "Failed to get device status: " + error.error, error.error);
        }
    }
}

ApiResult<core::RefreshTokenResponse> refresh_result(const HttpResponse& response) {
    const unsigned status = response.status;
    if (is_success(status)) {
        auto record = read_record<core::RefreshTokenResponse>(response, core::read_refresh_token_response);
        if (!record) return record;
        console_line("✅ Token refreshed, new expiry: " + record->expires_at);
        return record;
    }
    // 401 and 403 share one text but keep separate kinds, and neither carries a backend message.
    if (status == 401 || status == 403) {
        console_line("❌ " + std::to_string(status) + " Response: " + body_text(response));
        return api_fail(status == 401 ? ApiFailure::Unauthorized : ApiFailure::Forbidden,
                        "Token expired or unauthorized (" + std::to_string(status) + ")");
    }
    // Every other failing status, 404 included, reports the body's error message.
    std::string message = error_body(response).error;
    return api_fail(failure_of_status(status), "Token refresh failed: " + message, message);
}

}  // namespace

rt::Task<ApiResult<core::ActivateResponse>> request_activation(std::string backend_url, std::string code,
                                                            core::DeviceInfo device) {
    const std::string url = backend_url + kPrefix + "/activate";
    console_line("Activating device with backend: " + url);
    console_line("Device ID: " + device.device_id);
    // The activation request is the only one that sends JSON and no bearer token.
    HttpRequest request{.method = "POST",
                        .url = url,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = core::serialize_activation_request(core::ActivationRequest::from(code, device))};
    auto response = co_await send_http_request(std::move(request));
    // Lookup, connect, TLS and time-out failures all arrive here as one error text.
    if (!response) co_return api_fail(ApiFailure::Unreachable, response.error());
    co_return activation_result(*response);
}

rt::Task<ApiResult<core::DeviceStatus>> fetch_device_status(std::string backend_url, std::string token) {
    const std::string url = backend_url + kPrefix + "/me";
    console_line("🔍 Checking device status: " + url);
    // The token goes only in the Authorization header, which the client keeps out of its error
    // texts.
    auto response = co_await send_http_request(bearer_request("GET", url, token));
    if (!response) co_return api_fail(ApiFailure::Unreachable, response.error());
    co_return device_status_result(*response);
}

rt::Task<ApiResult<core::RefreshTokenResponse>> refresh_auth_token(std::string backend_url, std::string token) {
    const std::string url = backend_url + kPrefix + "/refresh_token";
    console_line("🔄 Refreshing token: " + url);
    auto response = co_await send_http_request(bearer_request("POST", url, token));
    if (!response) co_return api_fail(ApiFailure::Unreachable, response.error());
    co_return refresh_result(*response);
}

}  // namespace norvane::connection
