/*
 * Builds the activation request from a device description, reads reply bodies into the records of
 * backend.hpp and writes records back as JSON, each through one call to the json helpers.
 * debug_text gives an error body a console form with control characters escaped.
 */
#include "core/records/backend.hpp"

#include <fmt/format.h>

namespace norvane::core {

// The code comes first, then the five device fields in the order ActivationRequest declares them.
ActivationRequest ActivationRequest::from(std::string code, const DeviceInfo& device) {
    return ActivationRequest{std::move(code),   device.device_id, device.device_name,
                             device.machine_id, device.platform,  device.app_version};
}

Result<ActivateResponse> read_activate_response(std::string_view body) {
    return json::read_text<ActivateResponse>(body);
}

Result<RefreshTokenResponse> read_refresh_token_response(std::string_view body) {
    return json::read_text<RefreshTokenResponse>(body);
}

Result<DeviceStatus> read_device_status(std::string_view body) { return json::read_text<DeviceStatus>(body); }

Result<ErrorResponse> read_error_response(std::string_view body) { return json::read_text<ErrorResponse>(body); }

std::string serialize_activation_request(const ActivationRequest& request) { return json::write(request); }

std::string serialize_device_info(const DeviceInfo& info) { return json::write(info); }

std::string serialize_device_status(const DeviceStatus& status) { return json::write(status); }

std::string debug_text(const ErrorResponse& response) {
    std::string quoted = "\"";
    for (unsigned char c : response.error) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            case '\0': quoted += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    quoted += fmt::format("\\u{{{:x}}}", c);
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    quoted += '"';
    return fmt::format("ErrorResponse {{ error: {} }}", quoted);
}

}  // namespace norvane::core
