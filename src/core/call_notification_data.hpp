#pragma once
// One incoming call as the engine hands it to whatever rings and shows it. Kept here, below
// both the engine (connection) and the call windows (notify), so neither includes the other.

#include <optional>
#include <string>

namespace norvane::core {

struct CallNotificationData {
    std::string caller_name;  // may be empty
    std::string from;
    std::string to;
    std::string call_id;
    std::optional<std::string> action_url;
    std::optional<std::string> email;
    std::optional<std::string> company;
    std::optional<std::string> contact_type;
    std::optional<std::string> avatar_url;
};

}  // namespace norvane::core
