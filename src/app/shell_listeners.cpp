/*
 * Serves two entry points from the desktop shell, the tray's open-phone item and incoming deep
 * links. Activation codes are masked wherever they reach the console.
 */
#include "app/shell_listeners.hpp"

#include <boost/url/pct_string_view.hpp>

#include "app/deep_links.hpp"
#include "app/open_url.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"

namespace norvane::app {
namespace {

// The link reader decodes query keys, so "c%6Fde" names the code as well as "code".
bool is_code_key(std::string_view key) {
    // Text with broken percent escapes yields no view, so it never counts as the code key.
    auto pct = boost::urls::make_pct_string_view(key);
    return pct && pct->decode() == "code";
}

}  // namespace

std::string masked_code(std::string_view code) {
    // Short codes are hidden entirely; longer ones keep two characters, so "AB12345" logs as
    // "AB****".
    if (code.size() <= 4) return "****";
    return std::string(code.substr(0, 2)) + "****";
}

std::string redact_activation_codes(std::string_view text) {
    std::string out;
    size_t pos = 0;   // copied up to here
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a query key: it follows "?" or "&".
        if (text[i] != '?' && text[i] != '&') continue;
        const size_t key = i + 1;
        // The key ends at the first separator, and only when that separator is "=" does the key
        // carry a value.
        const size_t eq = text.find_first_of("=&#\" \t\n,]", key);
        if (eq == std::string_view::npos || text[eq] != '=' || !is_code_key(text.substr(key, eq - key))) continue;
        const size_t value = eq + 1;
        size_t end = text.find_first_of("&#\" \t\n,]", value);
        if (end == std::string_view::npos) end = text.size();
        out.append(text.substr(pos, value - pos)).append("****");
        pos = end;
        // Set one before the value's end so the loop's increment lands on the separator, which may
        // itself start the next key.
        i = end - 1;
    }
    out.append(text.substr(pos));
    return out;
}

rt::Task<void> tray_open_phone_task(std::shared_ptr<platform::AppHandle> app) {
    auto loaded = core::load_auth_token();
    // A readable store that holds no sign-in is reported apart from a failed read.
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
    if (auto r = open_url_checked(*app, *address); r)
        console_line("✅ Teams app opened successfully");
    else
        console_error("❌ Failed to open Teams app: " + r.error());
}

void handle_deep_link(platform::AppHandle& app, const nlohmann::json& payload) {
    // Any payload other than an array whose first element is a string is dropped without a log
    // line.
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
    if (app.window_exists("main")) {
        (void)app.window_show("main");
        (void)app.window_set_focus("main");
    }
}

}  // namespace norvane::app
