#pragma once
// Start-up of the program: the shared state, the application context, the desktop shell and
// the set-up step.

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/assets.hpp"
#include "app/commands.hpp"
#include "platform/app_handle.hpp"

namespace norvane::app {

// Runs the program with the given front end; returns the process exit code.
int run(int argc, char** argv, const AssetTableData& assets);

// What the desktop shell is built from: the front end and the pages' policy.
struct AppContext {
    explicit AppContext(const AssetTableData& data) : assets(data) {}
    EmbeddedAssetTable assets;
    std::string policy;
};
std::shared_ptr<const AppContext> build_context(const AssetTableData& assets);

// The one-time set-up; an error ends the start.
Result<> setup_app(std::shared_ptr<platform::AppHandle> app, AppState state,
                   std::shared_ptr<const CommandRegistry> registry);

// Show, restore and focus the main window; failures are ignored.
void show_main_window(platform::AppHandle& app);

// A later launch of the program handed its arguments to this one.
void on_second_instance(platform::AppHandle& app, const std::vector<std::string>& argv);

}  // namespace norvane::app
