#pragma once
// Calls commands the way a page does (through the dispatcher) against a recording AppHandle,
// with the user's folders in a fresh temporary folder.

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace norvane::app::testing {

// Points HOME and the XDG folders at a temporary folder for the test's lifetime.
class UserFolders {
public:
    UserFolders() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        set("HOME", dir_ / "home");
        set("XDG_CONFIG_HOME", dir_ / "config");
        set("XDG_DATA_HOME", dir_ / "data");
        set("XDG_CACHE_HOME", dir_ / "cache");
    }
    ~UserFolders() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path config() const { return dir_ / "config"; }
    std::filesystem::path data() const { return dir_ / "data"; }

private:
    static void set(const char* name, const std::filesystem::path& p) {
        std::filesystem::create_directories(p);
        ::setenv(name, p.c_str(), 1);
    }
    test::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct CommandHarness {
    UserFolders folders;
    std::shared_ptr<test::FakeAppHandle> app = std::make_shared<test::FakeAppHandle>();
    CommandRegistry registry = make_command_registry();

    // Invoked from the page of window `window`.
    CommandResult call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                       std::string window = "main") {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto answer = promise->get_future();
        CommandCall c{name, std::move(args), std::move(window)};
        if (!command_dispatcher(registry, CommandContext{AppState::create(), app}, std::move(c),
                                [promise](CommandResult r) { promise->set_value(std::move(r)); }))
            return fail("Command " + name + " not found");
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
        return answer.get();
    }

    // The messages of the log entries written so far.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        for (const auto& entry : app->payloads("debug-log")) out.push_back(entry.value("message", ""));
        return out;
    }
};

}  // namespace norvane::app::testing
