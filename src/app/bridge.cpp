#include "app/bridge.hpp"

namespace norvane::app {

void Bridge::handle(const std::string& window_label, bool local_page, std::string cmd, nlohmann::json args,
                    CommandReply reply) {
    if (auto allowed = check_access(cmd, CallOrigin{window_label, local_page}); !allowed) {
        reply(fail(allowed.error()));
        return;
    }
    if (cmd.starts_with("plugin:")) {
        reply(framework_operation(window_label, cmd, args));
        return;
    }
    CommandCall call{cmd, args.is_object() ? std::move(args) : nlohmann::json::object(), window_label};
    if (!command_dispatcher(*registry_, context_, std::move(call), reply))
        reply(fail("Command " + cmd + " not found"));
}

CommandResult Bridge::framework_operation(const std::string& window_label, const std::string& cmd,
                                          const nlohmann::json& args) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
        return std::nullopt;
    };
    auto& app = *context_.app;
    auto done = [](platform::Result<> r) -> CommandResult {
        if (!r) return fail(r.error());
        return nullptr;
    };
    if (cmd == "plugin:event|listen") {
        if (!text("event")) return fail("invalid args `event` for command `listen`: missing required key event");
        // Events reach the main page by name; the page keeps its own handlers.
        return next_listener_.fetch_add(1);
    }
    if (cmd == "plugin:event|unlisten") return nullptr;
    if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
        auto event = text("event");
        if (!event) return fail("invalid args `event` for command `emit`: missing required key event");
        return done(app.emit(*event, args.value("payload", nlohmann::json())));
    }
    if (cmd == "plugin:window|show") return done(app.window_show(window_label));
    if (cmd == "plugin:window|hide") return done(app.window_hide(window_label));
    if (cmd == "plugin:window|set_focus") return done(app.window_set_focus(window_label));
    if (cmd == "plugin:window|close") return done(app.window_close(window_label));
    return fail(cmd + " is not available yet");
}

}  // namespace norvane::app
