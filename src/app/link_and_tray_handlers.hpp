#pragma once
// Handlers the set-up step installs: the tray's "Open phone" item and the deep-link event.

#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app {

// Console forms of an activation code and of a link that may carry one: the code is a one-time
// secret and never printed in clear. Every "code" value that the link reader would see (the
// same split of the query, keys decoded) is replaced whole by "****".
std::string masked_code(std::string_view code);
std::string redact_activation_codes(std::string_view link);

// Opens the stored Teams app address as it is (http, https and msteams addresses only).
rt::Task<void> tray_open_phone_task(std::shared_ptr<platform::AppHandle> app);

// The deep-link event "deep-link://new-url": payload a JSON array of URLs, the first used.
// Emits deep-link-activation and raises the main window when the link carries a code. A link
// naming another server than the current one is delivered all the same: the front end then
// fills in the form and waits for the user.
void handle_deep_link(platform::AppHandle& app, const nlohmann::json& payload);

// The activation links among a launch's arguments (the two schemes' prefixes, exact case).
std::vector<std::string> activation_link_arguments(const std::vector<std::string>& argv);

// The links the program was started with. An event sent before the page listens is lost, so
// they wait until the main page listens for deep-link-activation, then each goes through
// handle_deep_link once.
class LaunchLinks {
public:
    explicit LaunchLinks(std::vector<std::string> links) : links_(std::move(links)) {}
    void page_listens(platform::AppHandle& app, std::string_view window_label, std::string_view event);

private:
    std::mutex mutex_;
    std::vector<std::string> links_;
};

}  // namespace norvane::app
