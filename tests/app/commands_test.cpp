/*
 * Tests of the command table, the Bridge that routes page calls by window and command name, the
 * argument readers, and the tray commands. Harness connects a fake app handle, a fresh AppState
 * and the full registry to a Bridge. Its call sends one request through bridge.handle and waits up
 * to 20 seconds for the callback. FakeTray records the icon file and the tooltip it is given, so
 * tests can see what a tray command did and whether its body ran at all.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/bridge.hpp"
#include "app/commands.hpp"
#include "platform/tray.hpp"
#include "support/fake_app_handle.hpp"

namespace norvane::app {
namespace {

using nlohmann::json;

// The menu and event hooks do nothing. tip starts with the disconnected text, so a tooltip that is
// left unchanged shows that a command body never ran.
class FakeTray : public platform::TrayIcon {
public:
    std::string id() const override { return "main-tray"; }
    platform::Result<> set_menu(const std::vector<platform::TrayMenuItem>&) override { return {}; }
    void on_menu_event(std::function<void(const std::string&)>) override {}
    void on_icon_event(std::function<void(const platform::TrayEvent&)>) override {}
    platform::Result<> set_icon_from_file(const std::filesystem::path& file) override {
        icon = file;
        return {};
    }
    platform::Result<> set_tooltip(std::string_view text) override {
        tip = text;
        return {};
    }
    std::string tooltip() const override { return tip; }
    bool shown() const override { return true; }
    std::filesystem::path icon;
    std::string tip = "Norvane - Disconnected";
};

struct Harness {
    std::shared_ptr<test::FakeAppHandle> app = std::make_shared<test::FakeAppHandle>();
    AppState state = AppState::create();
    std::shared_ptr<const CommandRegistry> registry = std::make_shared<const CommandRegistry>(make_command_registry());
    Bridge bridge{registry, CommandContext{state, app}};

    // Sends one page call and waits for its answer.
    CommandResult call(const std::string& cmd, json args = json::object(), const std::string& window = "main") {
        // The promise is shared with the callback, so it stays alive even if call stops waiting
        // and returns "no answer" first.
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto fut = promise->get_future();
        bridge.handle(window, true, cmd, std::move(args),
                      [promise](CommandResult r) { promise->set_value(std::move(r)); });
        if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("no answer");
        return fut.get();
    }
    std::shared_ptr<FakeTray> install_tray() {
        auto tray = std::make_shared<FakeTray>();
        // The tray is stored in the state's tray_icon slot while its async mutex is held; block_on
        // runs this to completion, so later commands find the tray already set.
        rt::block_on([](AppState s, std::shared_ptr<FakeTray> t) -> rt::Task<void> {
            auto guard = co_await s.tray_icon->mutex.lock();
            s.tray_icon->value = t;
        }(state, tray));
        return tray;
    }
};

// Every name of the table has a body; names outside it can get none.
TEST(CommandTable, EveryNameHasABody) {
    auto registry = make_command_registry();
    for (auto name : command_names) {
        SCOPED_TRACE(std::string(name));
        EXPECT_NE(registry.find(name), nullptr);
    }
    // The set is the same size as the list, so no command name appears twice.
    EXPECT_EQ(std::set<std::string_view>(command_names.begin(), command_names.end()).size(), command_names.size());
    auto body = [](CommandContext, CommandCall) -> rt::Task<CommandResult> { co_return nullptr; };
    // set refuses a name that is not in the table and leaves it unbound; it also refuses a null
    // body and keeps the existing one.
    EXPECT_FALSE(registry.set("get_setting", body));
    EXPECT_EQ(registry.find("get_setting"), nullptr);
    EXPECT_FALSE(registry.set("get_settings", nullptr));
    EXPECT_NE(registry.find("get_settings"), nullptr);
}

// Names must match exactly: a change of case or an empty name gives "not found". Notification
// windows reach the program's own commands, but "plugin:" operations outside the main window, and
// some inside it, are refused by the ACL.
TEST(CommandBridge, UnknownNamesAndRefusedOperations) {
    Harness h;
    struct Case {
        std::string cmd, window, error;
    } cases[] = {
        {"get_setting", "main", "Command get_setting not found"},
        {"GET_SETTINGS", "notification_x", "Command GET_SETTINGS not found"},
        {"", "main", "Command  not found"},
        // notification windows reach the program's own commands (here: their argument check)
        {"reject_call", "notification_x",
         "invalid args `callId` for command `reject_call`: command reject_call missing required key callId"},
        {"accept_call", "notification_x",
         "invalid args `callId` for command `accept_call`: command accept_call missing required key callId"},
        // framework operations outside the main window
        {"plugin:event|listen", "notification_x", "Command plugin:event|listen not allowed by ACL"},
        {"plugin:window|maximize", "main", "Command plugin:window|maximize not allowed by ACL"},
        // granted operations the pages never use are carried out by nothing
        {"plugin:window|show", "main", "Command plugin:window|show not found"},
        {"plugin:event|emit", "main", "Command plugin:event|emit not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto r = h.call(c.cmd, json::object(), c.window);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // In the main window, listen returns an unsigned id, and unlisten accepts that same id and
    // answers null.
    auto listened = h.call("plugin:event|listen", {{"event", "debug-log"}});
    ASSERT_TRUE(listened) << listened.error();
    EXPECT_TRUE(listened->is_number_unsigned());
    auto unlistened = h.call("plugin:event|unlisten", {{"event", "debug-log"}, {"id", *listened}});
    ASSERT_TRUE(unlistened) << unlistened.error();
    EXPECT_TRUE(unlistened->is_null());
}

// A missing key, a null value and a key in a different case are all reported as missing; a value
// of the wrong type names the type that was found.
TEST(CommandBridge, ArgumentErrorsNameTheKeyAndTheCommand) {
    Harness h;
    auto tray = h.install_tray();
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {json::object(),
         "invalid args `tooltip` for command `update_tray_tooltip`: command update_tray_tooltip missing required key "
         "tooltip"},
        {{{"tooltip", nullptr}},
         "invalid args `tooltip` for command `update_tray_tooltip`: command update_tray_tooltip missing required key "
         "tooltip"},
        {{{"Tooltip", "x"}},
         "invalid args `tooltip` for command `update_tray_tooltip`: command update_tray_tooltip missing required key "
         "tooltip"},
        {{{"tooltip", 5}}, "invalid args `tooltip` for command `update_tray_tooltip`: expected a string, found number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = h.call("update_tray_tooltip", c.args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(tray->tip, "Norvane - Disconnected");  // the body never ran

    // Extra keys are ignored once the required key reads correctly.
    auto ok = h.call("update_tray_tooltip", {{"tooltip", "Busy"}, {"extra", true}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->is_null());
    EXPECT_EQ(tray->tip, "Busy");
}

TEST(CommandArgs, ReadingRules) {
    // A null or absent optional string reads as nullopt, but a value of the wrong type is an
    // error. arg_value refuses null, and any read fails when the arguments are not an object.
    CommandCall call{
        "test_ringtone", {{"volume", 0.5}, {"ringtonePath", nullptr}, {"deviceId", 3}, {"name", "x"}}, "main"};
    EXPECT_EQ(arg_number(call, "volume").value(), 0.5);
    EXPECT_EQ(arg_optional_string(call, "ringtonePath").value(), std::nullopt);
    EXPECT_EQ(arg_optional_string(call, "absent").value(), std::nullopt);
    EXPECT_FALSE(arg_optional_string(call, "deviceId"));
    EXPECT_EQ(arg_string(call, "name").value(), "x");
    EXPECT_FALSE(arg_number(call, "name"));
    EXPECT_FALSE(arg_value(call, "ringtonePath"));
    CommandCall not_object{"x", json::array({1}), "main"};
    EXPECT_FALSE(arg_string(not_object, "a"));
}

TEST(TrayCommands, IconAndTooltip) {
    Harness h;
    // Before install_tray, tray commands fail with "Tray icon not initialized".
    auto r = h.call("update_tray_tooltip", {{"tooltip", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Tray icon not initialized");

    auto tray = h.install_tray();
    h.app->set_resource_dir("/opt/norvane/resources");
    // The icon name becomes resources/icons/<name>-48.png under the resource folder.
    ASSERT_TRUE(h.call("update_tray_icon", {{"iconName", "tray-connected"}}));
    EXPECT_EQ(tray->icon, std::filesystem::path("/opt/norvane/resources/icons/tray-connected-48.png"));
    // Names with slashes, dots, capitals, underscores or spaces, and the empty name, are refused
    // with the icon-file error, and the last icon that was set stays in place.
    for (const char* bad : {"../../secret", "a/b", "", "Tray-Connected", "tray_connected", "tray connected"}) {
        SCOPED_TRACE(bad);
        auto refused = h.call("update_tray_icon", {{"iconName", bad}});
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("Failed to open icon file: ")) << refused.error();
    }
    EXPECT_EQ(tray->icon, std::filesystem::path("/opt/norvane/resources/icons/tray-connected-48.png"));
}

}  // namespace
}  // namespace norvane::app
