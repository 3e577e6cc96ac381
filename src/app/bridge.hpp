#pragma once
// Routes one page call: the access check, then the framework operations ("plugin:...")
// or the program's own commands. Every outcome reaches the page as a value or an error text.

#include <atomic>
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

private:
    CommandResult framework_operation(const std::string& cmd, const nlohmann::json& args);

    std::shared_ptr<const CommandRegistry> registry_;
    CommandContext context_;
    std::atomic<std::uint64_t> next_listener_{1};
};

}  // namespace norvane::app
