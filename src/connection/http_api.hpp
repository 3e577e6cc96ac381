#pragma once
// The backend's HTTP API under "/api/v1/desktop": pairing a device with an activation code,
// the device's status and the token refresh. Each call makes one request on a fresh
// connection, prints its progress and maps the reply status to a record or a failure: what
// kind of answer it was (callers decide on that) and the text shown and logged. Nothing is
// stored and nothing is retried here.
//
// The URL is the backend address followed directly by the path: an address ending in "/"
// gives a doubled slash, as the backend has always seen it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/records/backend.hpp"
#include "core/records/device_info.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

// How a call to the backend failed.
enum class ApiFailure : std::uint8_t {
    Unreachable,   // no reply: name lookup, connection, TLS, time-out
    Unauthorized,  // 401: the token is no longer accepted
    Forbidden,     // 403
    NotFound,      // 404
    Refused,       // any other status outside 2xx
    BadReply,      // a reply whose body is not the expected record
};

struct ApiError {
    ApiFailure kind = ApiFailure::Unreachable;
    std::string text;  // what is shown and logged
    // The backend's own words within the text (its error message, or a 401's body); empty when
    // the text holds none. A backend may tell of a refused sign-in there on any status.
    std::string backend_message;
    bool operator==(const ApiError&) const = default;

    bool backend_says(std::string_view words) const { return backend_message.find(words) != std::string::npos; }
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

// POST <backend>/api/v1/desktop/activate with the code and the device description.
rt::Task<ApiResult<core::ActivateResponse>> request_activation(std::string backend_url, std::string code,
                                                            core::DeviceInfo device);

// GET <backend>/api/v1/desktop/me with the bearer token.
rt::Task<ApiResult<core::DeviceStatus>> fetch_device_status(std::string backend_url, std::string token);

// POST <backend>/api/v1/desktop/refresh_token with the bearer token and no body.
rt::Task<ApiResult<core::RefreshTokenResponse>> refresh_auth_token(std::string backend_url, std::string token);

}  // namespace norvane::connection
