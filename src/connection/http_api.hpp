#pragma once
// The backend's HTTP API under "/api/v1/desktop": pairing a device with an activation code,
// the device's status and the token refresh. Each call makes one request on a fresh
// connection, prints its progress and maps the reply status to a record or a failure text.
// Callers classify failures by these texts ("Not authorized", "expired", "unauthorized"),
// so they are kept exactly. Nothing is stored and nothing is retried here.
//
// The URL is the backend address followed directly by the path: an address ending in "/"
// gives a doubled slash, as the backend has always seen it.

#include <string>

#include "core/records/backend.hpp"
#include "core/records/device_info.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

// POST <backend>/api/v1/desktop/activate with the code and the device description.
rt::Task<Result<core::ActivateResponse>> request_activation(std::string backend_url, std::string code,
                                                            core::DeviceInfo device);

// GET <backend>/api/v1/desktop/me with the bearer token.
rt::Task<Result<core::DeviceStatus>> fetch_device_status(std::string backend_url, std::string token);

// POST <backend>/api/v1/desktop/refresh_token with the bearer token and no body.
rt::Task<Result<core::RefreshTokenResponse>> refresh_auth_token(std::string backend_url, std::string token);

}  // namespace norvane::connection
