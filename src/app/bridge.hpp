#pragma once
// Routes one page call: the access check, then the framework operations ("plugin:...")
// or the program's own commands. Every outcome reaches the page as a value or an error text.

#include <atomic>
#include <functional>
#include <memory>

#include "app/acl.hpp"
#include "app/commands.hpp"

namespace norvane::app {

class Bridge {
public:
    Bridge(std::shared_ptr<const CommandRegistry> registry, CommandContext context)
        : registry_(std::move(registry)), context_(std::move(context)) {}

    // Called on the main thread; `reply` is called once, on any thread.
    void handle(const std::string& window_label, bool local_page, std::string cmd, nlohmann::json args,
                CommandReply reply);

    // Told (on the main thread, after the page has its listener id) whenever a page starts
    // listening for an app event. Set before the first page call.
    using ListenHook = std::function<void(const std::string& window_label, const std::string& event)>;
    void on_listen(ListenHook hook) { on_listen_ = std::move(hook); }

private:
    CommandResult framework_operation(const std::string& cmd, const nlohmann::json& args);

    std::shared_ptr<const CommandRegistry> registry_;
    CommandContext context_;
    std::atomic<std::uint64_t> next_listener_{1};
    ListenHook on_listen_;
};

}  // namespace norvane::app
