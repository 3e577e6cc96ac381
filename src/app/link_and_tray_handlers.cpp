/*
 * Holds the console redaction of activation codes, the tray's "Open phone" task and deep-link
 * handling. It also keeps links from the launch arguments waiting until the main page listens. A
 * link goes from the arguments to LaunchLinks, then to handle_deep_link, to read_activation_link
 * and on to the deep-link-activation event. Each console line that shows a link or code passes
 * through the redaction helpers first.
 */
#include "app/link_and_tray_handlers.hpp"

#include "app/deep_links.hpp"
#include "app/open_url.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"
#include "core/urls.hpp"

namespace norvane::app {

std::string masked_code(std::string_view code) {
    // Short codes show nothing: "abcd" gives "****", while "abcdef" gives "ab****".
    if (code.size() <= 4) return "****";
    return std::string(code.substr(0, 2)) + "****";
}

std::string redact_activation_codes(std::string_view link) {
    // The query as the link reader splits it: from the first "?" to the fragment's "#".
    const std::size_t fragment = link.find('#');
    const std::size_t question = link.find('?');
    if (question == std::string_view::npos || question > fragment) return std::string(link);
    const std::size_t query_end = fragment == std::string_view::npos ? link.size() : fragment;
    const std::string_view query = link.substr(question + 1, query_end - question - 1);
    std::string out;
    std::size_t pos = 0;  // copied up to here
    for (const auto& param : core::query_params(query)) {
        // Other keys and empty values are skipped, so "code=" stays as it is.
        if (param.key != "code" || param.encoded_value.empty()) continue;
        const auto value = static_cast<std::size_t>(param.encoded_value.data() - link.data());
        out.append(link.substr(pos, value - pos)).append("****");
        pos = value + param.encoded_value.size();
    }
    out.append(link.substr(pos));
    return out;
}

rt::Task<void> tray_open_phone_task(std::shared_ptr<platform::AppHandle> app) {
    auto loaded = core::load_auth_token();
    // "No token stored" and "read failed" are logged separately; neither opens anything.
    if (loaded && !*loaded) {
        console_error("⚠️  No token stored");
        co_return;
    }
    if (!loaded) {
        console_error("❌ Failed to get token: " + loaded.error());
        co_return;
    }
    const auto& address = (*loaded)->teams_app_url;
    if (!address) {
        console_error("⚠️  No Teams app URL configured");
        co_return;
    }
    console_line("🔗 Opening Teams app: " + *address);
    // The same scheme check as the open_url command applies, so a stored address of another scheme
    // is refused here too.
    if (auto r = open_url_checked(*app, *address); r)
        console_line("✅ Teams app opened successfully");
    else
        console_error("❌ Failed to open Teams app: " + r.error());
}

void handle_deep_link(platform::AppHandle& app, const nlohmann::json& payload) {
    // Payloads that are not a non-empty array with a string first are dropped without a log line.
    if (!payload.is_array() || payload.empty() || !payload[0].is_string()) return;
    const auto url = payload[0].get<std::string>();
    console_line("🔗 Deep link opened: " + redact_activation_codes(url));
    auto link = read_activation_link(url);
    if (!link) return;
    console_line("📋 Activation code from deep link: " + masked_code(link->code));
    if (link->server) console_line("🌐 Server URL from deep link: " + *link->server);
    if (auto r = app.emit("deep-link-activation", activation_payload(*link)); r)
        console_line("✅ Emitted deep-link-activation event to frontend");
    else
        console_error("Failed to emit deep-link-activation event: " + r.error());
    // The main window is raised only when the link carried a code, and only if that window exists.
    if (app.window_exists("main")) {
        (void)app.window_show("main");
        (void)app.window_set_focus("main");
    }
}

std::vector<std::string> activation_link_arguments(const std::vector<std::string>& argv) {
    std::vector<std::string> links;
    for (const auto& arg : argv)
        if (arg.starts_with("halvex://") || arg.starts_with("halvexdesktopclient://")) links.push_back(arg);
    return links;
}

void LaunchLinks::page_listens(platform::AppHandle& app, std::string_view window_label, std::string_view event) {
    // Other windows and events leave the stored links waiting.
    if (window_label != "main" || event != "deep-link-activation") return;
    std::vector<std::string> links;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list under the lock, so each link is handled once even if the page
        // listens again. The handling itself runs outside the lock.
        links.swap(links_);
    }
    for (const auto& link : links) {
        console_line("🔗 Deep link from the launch arguments: " + redact_activation_codes(link));
        handle_deep_link(app, nlohmann::json::array({link}));
    }
}

}  // namespace norvane::app
