#pragma once
// Bodies of the backend's HTTP replies as the fakes serve them: one place for their shape.

#include <string>

#include <nlohmann/json.hpp>

namespace norvane::test {

// GET /api/v1/desktop/me for an active device signed in as `user` until 2099.
inline std::string device_status_body(const nlohmann::json& user, const std::string& websocket_url,
                                      const std::string& device_name = "n") {
    return nlohmann::json{{"device_id", "d"},
                          {"device_name", device_name},
                          {"platform", "linux"},
                          {"app_version", "1.5.0"},
                          {"active", true},
                          {"last_seen_at", "2026-01-01T00:00:00Z"},
                          {"activated_at", "2026-01-01T00:00:00Z"},
                          {"token_expires_at", "2099-01-01T00:00:00Z"},
                          {"user", user},
                          {"websocket", {{"url", websocket_url}, {"channel", "NotificationsChannel"}}},
                          {"teams_app_url", nullptr}}
        .dump();
}

// POST /api/v1/desktop/activate accepted: a sign-in valid until 2099.
inline std::string activation_body(const std::string& token, const std::string& websocket_url,
                                   const nlohmann::json& user, const nlohmann::json& teams_app_url) {
    return nlohmann::json{{"token", token},
                          {"websocket_url", websocket_url},
                          {"user", user},
                          {"expires_at", "2099-01-01T00:00:00Z"},
                          {"teams_app_url", teams_app_url}}
        .dump();
}

}  // namespace norvane::test
