/*
 * Declares the request and reply records of the activation, token refresh, device status and error
 * calls, together with the functions that read and write them. Each record lists its JSON keys in
 * json_record() by pairing a key name with a member pointer. Nested records (UserInfo in
 * ActivateResponse; DeviceStatusUser and WebSocketInfo in DeviceStatus) describe themselves the
 * same way, so a reader or writer of the outer record reaches them through their own
 * json_record(). Every record except ActivationRequest defines a memberwise operator==.
 */
#pragma once
// Records exchanged with the backend's HTTP API. Readers take a whole reply body and follow
// the strict record rules of core/json/record.hpp; writers give compact JSON in key order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/records/device_info.hpp"
#include "core/result.hpp"

namespace norvane::core {

// Body of the activation request: the code in front of the device description.
struct ActivationRequest {
    // The field order in json_record() below is the key order of serialize_activation_request's
    // output, with code first.
    std::string code;
    std::string device_id;
    std::string device_name;
    std::string machine_id;
    std::string platform;
    std::string app_version;

    // Takes the code by value and moves it into the record; the device fields are copied from
    // `device`.
    static ActivationRequest from(std::string code, const DeviceInfo& device);

    static constexpr auto json_record() {
        using json::field;
        using R = ActivationRequest;
        // The record name given here is the name the json helpers use for this record.
        return json::record("ActivationRequest", field("code", &R::code), field("device_id", &R::device_id),
                            field("device_name", &R::device_name), field("machine_id", &R::machine_id),
                            field("platform", &R::platform), field("app_version", &R::app_version));
    }
};

struct UserInfo {
    // A 64-bit signed integer, so server ids beyond the 32-bit range fit; 0 in a
    // default-constructed record.
    std::int64_t id = 0;
    std::string name;
    std::string email;

    // Memberwise: two users are equal only when id, name and email all match.
    bool operator==(const UserInfo&) const = default;

    static constexpr auto json_record() {
        using json::field;
        return json::record("UserInfo", field("id", &UserInfo::id), field("name", &UserInfo::name),
                            field("email", &UserInfo::email));
    }
};

// Same shape as UserInfo, kept apart because only this one is written back.
struct DeviceStatusUser {
    // Same member types and keys as UserInfo, but a separate type with its own record name.
    std::int64_t id = 0;
    std::string name;
    std::string email;

    bool operator==(const DeviceStatusUser&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = DeviceStatusUser;
        return json::record("DeviceStatusUser", field("id", &R::id), field("name", &R::name),
                            field("email", &R::email));
    }
};

struct WebSocketInfo {
    // Nested under the "websocket" key of DeviceStatus.
    std::string url;
    std::string channel;

    bool operator==(const WebSocketInfo&) const = default;

    static constexpr auto json_record() {
        using json::field;
        return json::record("WebSocketInfo", field("url", &WebSocketInfo::url),
                            field("channel", &WebSocketInfo::channel));
    }
};

struct ActivateResponse {
    std::string token;
    // A plain string in the activation reply; DeviceStatus carries the same kind of data as a
    // nested WebSocketInfo.
    std::string websocket_url;
    // Read and written through UserInfo's own json_record().
    UserInfo user;
    std::string expires_at;  // kept as sent; interpreted by the token expiry rules
    // The only optional member here, so this record can hold a reply without a value for it.
    std::optional<std::string> teams_app_url;

    bool operator==(const ActivateResponse&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = ActivateResponse;
        return json::record("ActivateResponse", field("token", &R::token), field("websocket_url", &R::websocket_url),
                            field("user", &R::user), field("expires_at", &R::expires_at),
                            field("teams_app_url", &R::teams_app_url));
    }
};

struct RefreshTokenResponse {
    // The replacement token and its expiry, kept as text like expires_at in ActivateResponse.
    std::string token;
    std::string expires_at;

    bool operator==(const RefreshTokenResponse&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = RefreshTokenResponse;
        return json::record("RefreshTokenResponse", field("token", &R::token), field("expires_at", &R::expires_at));
    }
};

struct ErrorResponse {
    // The server's message; debug_text escapes it for the console.
    std::string error;

    bool operator==(const ErrorResponse&) const = default;

    static constexpr auto json_record() {
        return json::record("ErrorResponse", json::field("error", &ErrorResponse::error));
    }
};

struct DeviceStatus {
    std::string device_id;
    std::string device_name;
    std::string platform;
    std::string app_version;
    // False in a default-constructed record.
    bool active = false;
    std::string last_seen_at;
    std::string activated_at;
    // Expiry of the device's token, kept as the text the server sent.
    std::string token_expires_at;
    // Uses DeviceStatusUser rather than UserInfo, so this member is written through that type's
    // record.
    DeviceStatusUser user;
    WebSocketInfo websocket;
    // Optional, as in ActivateResponse.
    std::optional<std::string> teams_app_url;

    bool operator==(const DeviceStatus&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = DeviceStatus;
        return json::record("DeviceStatus", field("device_id", &R::device_id), field("device_name", &R::device_name),
                            field("platform", &R::platform), field("app_version", &R::app_version),
                            field("active", &R::active), field("last_seen_at", &R::last_seen_at),
                            field("activated_at", &R::activated_at), field("token_expires_at", &R::token_expires_at),
                            field("user", &R::user), field("websocket", &R::websocket),
                            field("teams_app_url", &R::teams_app_url));
    }
};

// Each reader hands the whole body to json::read_text and returns the record or the error text it
// gives.
Result<ActivateResponse> read_activate_response(std::string_view body);
Result<RefreshTokenResponse> read_refresh_token_response(std::string_view body);
Result<DeviceStatus> read_device_status(std::string_view body);
Result<ErrorResponse> read_error_response(std::string_view body);

// Each writer returns the JSON text json::write makes from the record's json_record().
std::string serialize_activation_request(const ActivationRequest& request);
std::string serialize_device_info(const DeviceInfo& info);
std::string serialize_device_status(const DeviceStatus& status);

// Console form of an error body: ErrorResponse { error: "message" }
std::string debug_text(const ErrorResponse& response);

}  // namespace norvane::core
