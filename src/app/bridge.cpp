#include "app/bridge.hpp"

namespace norvane::app {

void Bridge::handle(const std::string& window_label, bool local_page, std::string cmd, nlohmann::json args,
                    CommandReply reply) {
    if (auto allowed = check_access(cmd, CallOrigin{window_label, local_page}); !allowed) {
        reply(fail(allowed.error()));
        return;
    }
    if (cmd.starts_with("plugin:")) {
        auto result = framework_operation(cmd, args);
        const bool listening = result && cmd == "plugin:event|listen";
        reply(std::move(result));
        if (listening && on_listen_) on_listen_(window_label, args["event"].get<std::string>());
        return;
    }
    CommandCall call{cmd, args.is_object() ? std::move(args) : nlohmann::json::object(), window_label};
    if (!command_dispatcher(*registry_, context_, std::move(call), reply)) reply(fail("Command " + cmd + " not found"));
}

CommandResult Bridge::framework_operation(const std::string& cmd, const nlohmann::json& args) {
    // Of the granted operations the pages use only app-event listeners; events reach the main
    // page by name and the page keeps its own handlers, so a listener is just a fresh id.
    if (cmd == "plugin:event|listen") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return fail("invalid args `event` for command `listen`: missing required key event");
        return next_listener_.fetch_add(1);
    }
    if (cmd == "plugin:event|unlisten") return nullptr;
    return fail("Command " + cmd + " not found");
}

}  // namespace norvane::app
